// The probe (MorvaskCheck_ORA --probe) against the stand-in: a sound server
// of the current release and one of 11.2 hold every semantic; a server
// whose mark by address changes no row, and one that refuses the row count
// array its release promises, each get the FEHLER line that names it. The
// probe never commits: the table, the export file and the protocol stay.
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "FakeOciFixture.h"
#include "OraTestDatabase.h"
#include "kit/Installation.h"

namespace {

struct ProbeCase {
  const char* name;
  std::string script;  // what the server does beyond its table
  int exit_code;
  std::vector<std::string> lines;  // the start of lines the output must hold
};

void PrintTo(const ProbeCase& c, std::ostream* os) { *os << c.name; }

// The stand-in's table, probed by the check beside the Morvask_ORA this
// program is built for (the Linux one, or the Windows one under Wine).
std::unique_ptr<TestDatabase> MakeProbedDatabase(const std::string& run_dir) {
  return std::make_unique<OraTestDatabase>(run_dir, MORVASK_ORA_EXECUTABLE, MORVASK_FAKE_OCI_PATH);
}

class OraProbeTest : public FakeOciRecording, public ::testing::WithParamInterface<ProbeCase> {
 protected:
  void SetUp() override {
    FakeOciRecording::SetUp();
    static_cast<OraTestDatabase&>(*inst.db).Activate();
  }
  Installation inst{MakeProbedDatabase};
};

TEST_P(OraProbeTest, LinesExitAndNothingChanged) {
  const ProbeCase& c = GetParam();
  inst.WriteSettings();
  Booking old;
  old.idn = "1002";
  old.ukz = "4";
  old.dat = "2020-01-02 08:00:00";
  inst.Insert({Booking{}, old});
  WriteFile(inst.export_file, "0999,T1,20261130,080000,1,TERM1,L1,K,,,,,204,,01,DTA,\n");
  WriteFile(inst.log_path, "frueherer Lauf\n");
  Script(c.script);
  const auto table = [&] { return inst.db->Query("SELECT * FROM Zkr321Bew ORDER BY BewIDN"); };
  const auto rows_before = table();

  std::string check = inst.db->Executable();
  check.replace(check.rfind("Morvask_ORA"), 11, "MorvaskCheck_ORA");
  ProcessOptions options;
  options.cwd = inst.run_dir;
  const ProcessResult r = RunProcess(check, {"--probe", "Velunaris.ini", "../export"}, options);

  EXPECT_EQ(r.exit_code, c.exit_code) << r.out;
  for (const std::string& line : c.lines) {
    EXPECT_NE(r.out.find("\n" + line), std::string::npos) << line << "\n" << r.out;
  }
  // Oracle's client replaces a character Windows-1252 lacks without saying so.
  EXPECT_EQ(r.out.find("und wird gemeldet"), std::string::npos) << r.out;
  int commits = 0;
  for (const Call& call : Calls()) commits += call.name == "Commit" ? 1 : 0;
  EXPECT_EQ(commits, 0);
  EXPECT_EQ(Calls("Logon").size(), 1u);
  EXPECT_EQ(table(), rows_before);
  EXPECT_EQ(inst.ExportFile(), "0999,T1,20261130,080000,1,TERM1,L1,K,,,,,204,,01,DTA,\n");
  EXPECT_EQ(ReadFile(inst.log_path), "frueherer Lauf\n");
}

const std::string kSoundCursor =
    "OK      Probe Buchungscursor: liefert die 5 Probebuchungen einmal und in Schluesselfolge, "
    "die ohne BewIDN nicht; 1 offene Buchung der Anlage gelesen und nicht markiert";
const std::string kSoundTexts =
    "OK      Probe Zeichensatz: ein Zeichen aus Windows-1252 kommt als sein Byte, eines "
    "ausserhalb als 0xBF";
const std::string kSoundPurge =
    "OK      Probe Loeschen alter Buchungen: nimmt die markierte Buchung mit altem BewDat";
const std::string kSoundWitness = "OK      Probe Festschreibungszeuge: Zeuge ora2: (";
const std::string kSoundRollback =
    "OK      Probe Rollback: zurueckgerollt, keine Probebuchung geblieben, nichts festgeschrieben";

const ProbeCase kProbeCases[] = {
    {"Release19",
     "",
     0,
     {"OK      Probe Server: Oracle Database 19.0 (stand-in) (19.0); alles geschieht in einer "
      "Transaktion, die am Ende zurueckgerollt wird",
      "OK      Probe Einfuegen: 6 Probebuchungen eingefuegt: Zwillinge mit einem Schluessel, "
      "Zeichen ausserhalb Windows-1252, leere Schluesselspalten, ohne BewIDN, volle Breite "
      "(BewIDN 50, BewSto 8, BewLfn 3 Zeichen (laut Katalog))",
      kSoundCursor, kSoundTexts,
      "OK      Probe Markieren: jede der 5 Markierungen traf genau ihre Zeile und blieb (im Array "
      "von bis zu 256 bei ihren Adressen (ROWID), mit einer Zeilenzahl je Buchung)",
      kSoundPurge, kSoundWitness, kSoundRollback}},
    {"Release112",
     "release\t11.2\n",
     0,
     {"OK      Probe Server: Oracle Database 11.2 (stand-in) (11.2)", kSoundCursor, kSoundTexts,
      "OK      Probe Markieren: jede der 5 Markierungen traf genau ihre Zeile und blieb (im Array "
      "bei ihren Adressen (ROWID), ohne Zeilenzahlen: jede einzeln nachgezaehlt)",
      kSoundPurge, kSoundWitness, kSoundRollback}},
    {"MarkByAddressChangesNoRow",
     "unchanged\t" + std::string(kMarkByAddressSent) + "\n",
     1,
     {"FEHLER  Probe Markieren: Markierung traf keine Zeile: Zwilling (heute); Zwilling (alt); "
      "Zeichen ausserhalb Windows-1252; leere Schluesselspalten; volle Breite (im Array von bis "
      "zu 256 bei ihren Adressen (ROWID), mit einer Zeilenzahl je Buchung); ein Lauf naehme "
      "ihre Zeilen zurueck, die Buchungen kaemen nie an -> Trigger, Richtlinien (VPD/RLS) und "
      "Sichten auf der Tabelle pruefen",
      kSoundRollback}},
    {"RowCountsMissingThoughTheReleasePromisesThem",
     "norowcounts\n",
     1,
     {"FEHLER  Probe Zeilenzahlen: der Server gab fuer die Markierungen im Array keine Zeilenzahl "
      "je Buchung, obwohl sein Release (Oracle Database 19.0 (stand-in) (19.0)) sie verspricht",
      "OK      Probe Markieren: jede der 5 Markierungen traf genau ihre Zeile und blieb (im Array "
      "bei ihren Adressen (ROWID), ohne Zeilenzahlen: jede einzeln nachgezaehlt)",
      kSoundRollback}},
};

INSTANTIATE_TEST_SUITE_P(Probe, OraProbeTest, ::testing::ValuesIn(kProbeCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

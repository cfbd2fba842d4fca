// The audit of what readers took, through the real executables: runs with
// takes between them stand exactly once; a line deleted, a line doubled, a
// booking marked by hand and one made pending again are each named; a
// purged booking's lines and a booking marked before the period are not
// judged. The audit changes neither the table nor a file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "kit/Installation.h"

namespace {

class AuditTest : public ::testing::TestWithParam<Backend> {
 protected:
  void SetUp() override {
    if (const std::string why = inst.db->Unavailable(); !why.empty()) GTEST_SKIP() << why;
    inst.WriteSettings();
    std::filesystem::create_directories(inst.root + "/inst/inbox");
  }

  // The tool beside the run executable: morvask-audit_<DB>, or a tool's own name.
  std::string Beside(const std::string& name) const {
    std::string program = inst.db->Executable();
    const size_t slash = program.rfind('/');
    const std::string own = program.substr(slash + 1);
    std::string tool = name;
    if (name == "morvask-audit")
      tool += own.substr(own.find('_'));
    else if (inst.OnWindows())
      tool += ".exe";
    return program.substr(0, slash + 1) + tool;
  }

  ProcessResult Audit(const std::vector<std::string>& args) {
    ProcessOptions options;
    options.cwd = inst.run_dir;
    ProcessResult r = RunProcess(Beside("morvask-audit"), args, options);
    if (inst.OnWindows()) r.out = FromTextMode(r.out);
    return r;
  }

  // Inserts the bookings, runs once and, when taken is given, takes the
  // export file to ../inbox/<taken>, as a reader does.
  void RunAndTake(const std::vector<Booking>& bookings, const std::string& taken = "") {
    inst.Insert(bookings);
    const ProcessResult run = inst.Run({"Velunaris.ini", "../export"});
    ASSERT_EQ(run.exit_code, 1) << run.out << inst.Protocol();
    if (taken.empty()) return;
    ProcessOptions options;
    options.cwd = inst.run_dir;
    const ProcessResult take =
        RunProcess(Beside("morvask-take"), {"../export", "../inbox/" + taken}, options);
    ASSERT_EQ(take.exit_code, 0) << take.out;
  }

  std::string Inbox(const std::string& name) const { return inst.root + "/inst/inbox/" + name; }

  void Exec(const std::string& sql) { ASSERT_TRUE(inst.db->Exec(sql)) << inst.db->LastError(); }

  Installation inst{GetParam().make};
};

Booking B(const std::string& idn, const std::string& era = "200") {
  Booking b;
  b.idn = idn;
  b.era = era;
  return b;
}

// The key fields a booking's line starts with.
std::string Key(const std::string& idn) { return idn + ",T1,20261201,073105,1"; }

// The times the tests mark bookings with by hand.
constexpr char kHandMark[] = "2030-01-02 03:04:05";
constexpr char kEarlyMark[] = "2001-01-01 00:00:00";

// The output's lines, a run's mark time masked (not the times set by hand).
std::vector<std::string> Said(const std::string& out) {
  static const std::regex kMarkTime(
      "markiert am (?!2030-01-02|2001-01-01)\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d");
  std::vector<std::string> lines;
  std::istringstream in(std::regex_replace(out, kMarkTime, "markiert am <ZEIT>"));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string Summary(int marked, int no_line, int once, int missing, int doubled, int pending,
                    int not_judged, int twins, int lines, int files) {
  auto n = [](int v) { return std::to_string(v); };
  return "Zusammenfassung: " + n(marked) + " im Zeitraum markiert (davon " + n(no_line) +
         " ohne Zeile nach Code-Filter), " + n(once) + " genau einmal, " + n(missing) +
         " ohne Zeile, " + n(doubled) + " Zeilen doppelt, " + n(pending) +
         " Zeilen zu offenen Buchungen, 0 Zeilen unerwartet, 0 Zeilen unlesbar, " + n(not_judged) +
         " Zeilen nicht beurteilbar, " + n(twins) + " Zwillingsgruppen; " + n(lines) +
         " Zeilen in " + n(files) + " Dateien";
}

const char* kAllRows = "SELECT BewIDN, BewUkz, BewUdt, BewEra FROM Zkr321Bew ORDER BY BewIDN";

TEST_P(AuditTest, RunsWithTakesBetweenStandExactlyOnce) {
  // 1002's code (DTA 205) is handed over without a line; 1006 stays pending.
  RunAndTake({B("1001"), B("1002", "205"), B("1007")}, "t1.dat");
  RunAndTake({B("1003"), B("1004")}, "t2.dat");
  RunAndTake({B("1005")});
  inst.Insert({B("1006")});
  const auto table = inst.db->Query(kAllRows);
  const std::string t1 = ReadFile(Inbox("t1.dat")), t2 = ReadFile(Inbox("t2.dat"));
  const std::string left = inst.ExportFile(), protocol = inst.Protocol();

  const ProcessResult r =
      Audit({"Velunaris.ini", "../inbox/t1.dat", "../inbox/t2.dat", "../export/BEWDATA.dat"});

  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(Said(r.out), std::vector<std::string>{Summary(6, 1, 5, 0, 0, 0, 0, 0, 5, 3)});
  EXPECT_EQ(inst.db->Query(kAllRows), table) << "the audit changed the table";
  EXPECT_EQ(ReadFile(Inbox("t1.dat")), t1);
  EXPECT_EQ(ReadFile(Inbox("t2.dat")), t2);
  EXPECT_EQ(inst.ExportFile(), left);
  EXPECT_EQ(inst.Protocol(), protocol) << "the audit writes no protocol";

  // Without the file the last run wrote, its booking has no line.
  const ProcessResult without = Audit({"Velunaris.ini", "../inbox/t1.dat", "../inbox/t2.dat"});
  EXPECT_EQ(without.exit_code, 1) << without.out;
  EXPECT_EQ(Said(without.out), (std::vector<std::string>{"FEHLT      Buchung " + Key("1005") +
                                                             ": markiert am <ZEIT>, keine Zeile",
                                                         Summary(6, 1, 4, 1, 0, 0, 0, 0, 4, 2)}));
}

TEST_P(AuditTest, EachBrokenBookingIsNamed) {
  RunAndTake({B("1001"), B("1002", "205"), B("1007")}, "t1.dat");
  RunAndTake({B("1003"), B("1004"), B("1006")}, "t2.dat");
  // A line deleted from a taken file: 1001's, the first.
  const std::string t1 = ReadFile(Inbox("t1.dat"));
  WriteFile(Inbox("t1.dat"), t1.substr(t1.find('\n') + 1));
  // A line doubled: 1003's, the first of t2, once more at its end.
  const std::string t2 = ReadFile(Inbox("t2.dat"));
  WriteFile(Inbox("t2.dat"), t2 + t2.substr(0, t2.find('\n') + 1));
  // A booking marked by hand, never handed over; one made pending again.
  inst.Insert({B("1005")});
  Exec("UPDATE Zkr321Bew SET BewUkz=4, BewUdt='" + std::string(kHandMark) +
       "' WHERE BewIDN='1005'");
  Exec("UPDATE Zkr321Bew SET BewUkz=NULL WHERE BewIDN='1006'");

  const ProcessResult r = Audit({"Velunaris.ini", "../inbox/t1.dat", "../inbox/t2.dat"});

  EXPECT_EQ(r.exit_code, 1) << r.out;
  EXPECT_EQ(
      Said(r.out),
      (std::vector<std::string>{
          "FEHLT      Buchung " + Key("1001") + ": markiert am <ZEIT>, keine Zeile",
          "DOPPELT    Buchung " + Key("1003") +
              ": 2 Zeilen fuer 1 Buchung: ../inbox/t2.dat:1, ../inbox/t2.dat:4",
          "FEHLT      Buchung " + Key("1005") + ": markiert am " + kHandMark + ", keine Zeile",
          "OFFEN      Buchung " + Key("1006") +
              ": noch nicht uebergeben, aber 1 Zeile: ../inbox/t2.dat:3",
          Summary(6, 1, 3, 2, 1, 1, 0, 0, 5, 2)}));
}

// The run purges what it marks when the booking is older than three months:
// its line stays in the taken file, its row is gone. Lines of such a
// booking are counted, not judged; a booking marked before the period is
// not judged either, and is once the period includes it.
TEST_P(AuditTest, PurgedAndEarlierBookingsAreNotJudged) {
  Booking old = B("1001");
  old.dat = kEarlyMark;
  RunAndTake({old, B("1002")}, "t1.dat");
  ASSERT_EQ(inst.db->Query("SELECT count(*) FROM Zkr321Bew WHERE BewIDN='1001'"),
            (std::vector<std::vector<std::string>>{{"0"}}));
  const std::string t1 = ReadFile(Inbox("t1.dat"));
  WriteFile(Inbox("t1.dat"), t1 + t1.substr(0, t1.find('\n') + 1));
  inst.Insert({B("1003")});
  Exec("UPDATE Zkr321Bew SET BewUkz=4, BewUdt='" + std::string(kEarlyMark) +
       "' WHERE BewIDN='1003'");

  const ProcessResult r = Audit({"Velunaris.ini", "--since", "2020-01-01", "../inbox/t1.dat"});

  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(Said(r.out),
            (std::vector<std::string>{
                "HINWEIS    Buchung " + Key("1001") +
                    ": 2 Zeilen, Buchung nicht mehr in der Tabelle: doppelt oder Zwillinge, nicht "
                    "beurteilbar: ../inbox/t1.dat:1, ../inbox/t1.dat:3",
                Summary(1, 0, 1, 0, 0, 0, 2, 0, 3, 1)}));

  const ProcessResult whole = Audit({"Velunaris.ini", "../inbox/t1.dat"});
  EXPECT_EQ(whole.exit_code, 1) << whole.out;
  EXPECT_EQ(Said(whole.out)[1],
            "FEHLT      Buchung " + Key("1003") + ": markiert am " + kEarlyMark + ", keine Zeile");
}

TEST_P(AuditTest, UsageAndUnreadableFile) {
  for (const std::vector<std::string>& args : {std::vector<std::string>{},
                                               {"Velunaris.ini"},
                                               {"Velunaris.ini", "--since", "gestern", "x"}}) {
    EXPECT_EQ(Audit(args).exit_code, 2);
  }
  WriteFile(Inbox("t.dat"), "");
  const ProcessResult twice = Audit({"Velunaris.ini", "../inbox/t.dat", "../inbox/../inbox/t.dat"});
  EXPECT_EQ(twice.exit_code, 2);
  EXPECT_EQ(twice.out, "Datei doppelt angegeben: ../inbox/../inbox/t.dat\n");
  const ProcessResult missing = Audit({"Velunaris.ini", "../inbox/none.dat"});
  EXPECT_EQ(missing.exit_code, 3) << missing.out;
  EXPECT_EQ(missing.out.rfind("Datei kann nicht gelesen werden: ../inbox/none.dat", 0), 0u)
      << missing.out;
  const ProcessResult no_settings = Audit({"none.ini", "../inbox/none.dat"});
  EXPECT_EQ(no_settings.exit_code, 5) << no_settings.out;
}

// The target folder's file is read under the run lock: held by a run, or
// holding the lines of a run that died, it is not judged (exit 4), and the
// audit waits for neither longer than a take does. Linux's flock and
// attributes; the lock is the export layer's, whatever the backend.
TEST(AuditExportFileTest, HeldOrWithADeadRunsLinesNotJudged) {
  Installation inst(MakeSqliteTestDatabase);
  inst.WriteSettings();
  inst.Insert({B("1001")});
  ASSERT_EQ(inst.Run({"Velunaris.ini", "../export"}).exit_code, 1);
  ProcessOptions options;
  options.cwd = inst.run_dir;
  const std::vector<std::string> args = {"Velunaris.ini", "../export/BEWDATA.dat"};
  const std::string audit = MORVASK_BIN_DIR "/morvask-audit_SQLITE";
  ASSERT_EQ(RunProcess(audit, args, options).exit_code, 0);

  {
    const int fd = ::open(inst.export_file.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);  // as a run holds it
    const ProcessResult held = RunProcess(audit, args, options);
    ::close(fd);
    EXPECT_EQ(held.exit_code, 4);
    EXPECT_EQ(held.out,
              "Zieldatei wird von einem Lauf gehalten, nicht geprueft: ../export/BEWDATA.dat\n");
  }

  const std::string record = "morvask-run 1 0 0 0 writing";
  ASSERT_EQ(
      ::setxattr(inst.export_file.c_str(), "user.morvask.run", record.data(), record.size(), 0), 0);
  const ProcessResult dead = RunProcess(audit, args, options);
  EXPECT_EQ(dead.exit_code, 4);
  EXPECT_EQ(dead.out.rfind("Zieldatei enthaelt Zeilen eines abgebrochenen Laufs", 0), 0u)
      << dead.out;
}

INSTANTIATE_TEST_SUITE_P(Backends, AuditTest, ::testing::ValuesIn(AllBackends()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

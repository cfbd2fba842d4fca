// Whole runs through the real executable, written once and run on every
// backend: exit code, export file, protocol log, console and table afterwards.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <set>

#include "kit/ExpectedLines.h"
#include "kit/ExpectedProtocol.h"
#include "kit/Installation.h"

namespace {

const std::string kUsage =
    "Befehlsformat: \nMorvask_<DB>.EXE <Velunaris.ini> <ZielPfad>\n\n"
    "DB           : Datenbanksystem, zB. Oracle\n"
    "Velunaris.ini: Name und Pfad der Velunaris.ini-Datei\n"
    "Zielpfad     : Pfad der Uebergabedatei\n\n";

// One booking that is handed over ("200" from DTA becomes "204").
Booking Exported() { return Booking{}; }
const std::string kExportedLine = "1001,T1,20261201,073105,1,TERM1,L1,K,,,,,204,,01,DTA,\n";
const std::string kExportedProtocol = "1001,20261201,073105,TERM1,L1,K, 1, DTA\n";
const std::string kExportedConsole = "ID: 1001, Buchung vom 20261201 073105  uebergeben\n";

class RunTest : public ::testing::TestWithParam<Backend> {
 protected:
  void SetUp() override {
    if (const std::string why = inst.db->Unavailable(); !why.empty()) GTEST_SKIP() << why;
  }
  Installation inst{GetParam().make};
};

// The command line: where the export file goes, whether the run talks.
struct CommandLineCase {
  const char* name;
  std::vector<std::string> args;
  const char* export_dir;  // relative to the run folder; nullptr: none written
  bool verbose;
};

void PrintTo(const CommandLineCase& c, std::ostream* os) { *os << c.name; }

class CommandLineTest : public ::testing::TestWithParam<std::tuple<Backend, CommandLineCase>> {};

TEST_P(CommandLineTest, ExportPathAndSwitch) {
  const auto& [backend, c] = GetParam();
  Installation inst(backend.make);
  if (const std::string why = inst.db->Unavailable(); !why.empty()) GTEST_SKIP() << why;
  inst.WriteSettings();
  inst.Insert({Exported()});
  std::filesystem::create_directories(inst.run_dir + "/../Mixed");

  const ProcessResult r = inst.Run(c.args);

  ASSERT_EQ(r.exit_code, 1) << r.out;
  const std::string export_file = inst.run_dir + "/" + c.export_dir + "/BEWDATA.dat";
  EXPECT_EQ(ReadFile(export_file), kExportedLine);
  EXPECT_EQ(inst.Protocol(), kStart + kTransferDate + kExportedProtocol + CountLine(1) + kEnd);
  const std::string console = "Uebergabe am <DATE> gestartet\n\n" + kExportedConsole +
                              "\nAnzahl uebergebener Buchungen : 1";
  EXPECT_EQ(MaskDates(r.out), c.verbose ? console : "");
  EXPECT_TRUE(inst.Pending().empty());
}

const CommandLineCase kCommandLines[] = {
    {"OnlySettings", {"Velunaris.ini"}, ".", false},
    {"LowerCaseSwitch", {"Velunaris.ini", "/d"}, ".", true},
    {"DirectoryThenSwitch", {"Velunaris.ini", "../export", "/D"}, "../export", true},
    {"SwitchThenDirectory", {"Velunaris.ini", "/D", "../export"}, ".", true},
    {"DirectoryKeepsItsLetters", {"Velunaris.ini", "../Mixed"}, "../Mixed", false},
    {"DirectoryWithSlash", {"Velunaris.ini", "../export/"}, "../export", false},
    {"ExtraArgumentsIgnored", {"Velunaris.ini", "../export", "x", "/d"}, "../export", true},
};

TEST_P(RunTest, NoArgumentPrintsUsage) {
  const ProcessResult r = inst.Run({});
  EXPECT_EQ(r.exit_code, 98);
  EXPECT_EQ(r.out, kUsage);
  EXPECT_FALSE(FileExists(inst.log_path));
}

// A settings file that is not a regular file is refused at once: a FIFO
// without a writer would hold the run in its open forever.
TEST_P(RunTest, MissingSettingsFile) {
  std::filesystem::create_directory(inst.run_dir + "/folder.ini");
  std::vector<std::vector<std::string>> cases = {
      {"missing.ini", "../export"}, {"/D"}, {"folder.ini"}};
  // Wine's view of a FIFO is not the platform layer's: Linux only.
  if (!inst.OnWindows()) {
    ASSERT_EQ(::mkfifo((inst.run_dir + "/fifo.ini").c_str(), 0600), 0);
    cases.push_back({"fifo.ini", "../export"});
  }
  ProcessOptions bounded;
  bounded.kill_after_ms = 20000;  // a run that waits in the open fails the case, never hangs it
  for (const std::vector<std::string>& args : cases) {
    SCOPED_TRACE(args[0]);
    std::filesystem::remove(inst.log_path);
    const ProcessResult r = inst.Run(args, bounded);
    EXPECT_EQ(r.exit_code, 97);
    EXPECT_EQ(r.out, "Velunaris.Ini-Datei nicht gefunden");
    EXPECT_EQ(inst.Protocol(), kStart +
                                   "Velunaris.Ini-Datei nicht gefunden\n"
                                   "Verbinden mit Datenbank fehlgeschlagen\n");
  }
  EXPECT_FALSE(FileExists(inst.export_file));
}

// On POSIX the run ends with 96, since an exit code there holds 8 bits and a
// negative status could read as 1, and the protocol keeps the status. On
// Windows an exit code holds the status itself, and the run ends with it,
// with the protocol's two lines alone (Wine hands its parent the low 8 bits).
TEST_P(RunTest, LoginFailureEndsWithItsCodeAndHidesThePassword) {
  const std::string password = "Geheim!Pa55wort";
  inst.WriteSettings(inst.db->Login(), password, "no-such-database");
  const ProcessResult r = inst.Run({"Velunaris.ini", "../export", "/D"});

  ASSERT_EQ(r.out.rfind("Datenbankverbindung fehlgeschlagen, Fehler: -", 0), 0u) << r.out;
  const std::string status = r.out.substr(44, r.out.size() - 45);  // "-N" before "\n"
  if (inst.OnWindows()) {
    EXPECT_EQ(r.exit_code, static_cast<int>(static_cast<uint32_t>(std::stoi(status)) & 0xFF));
    EXPECT_NE(r.exit_code, 96);
    EXPECT_EQ(inst.Protocol(), kStart + "Verbinden mit Datenbank fehlgeschlagen\n");
  } else {
    EXPECT_EQ(r.exit_code, 96);
    EXPECT_EQ(inst.Protocol(), kStart + "Datenbankverbindung fehlgeschlagen, Fehler: " + status +
                                   "\nVerbinden mit Datenbank fehlgeschlagen\n");
  }
  EXPECT_EQ(r.out.find(password), std::string::npos);
  EXPECT_EQ(ReadFile(inst.log_path).find(password), std::string::npos);
  EXPECT_FALSE(FileExists(inst.export_file));
}

TEST_P(RunTest, ExportDirectoryMissing) {
  inst.WriteSettings();
  inst.Insert({Exported()});
  const ProcessResult r = inst.Run({"Velunaris.ini", "../nowhere", "/D"});

  EXPECT_EQ(r.exit_code, 90);
  EXPECT_EQ(inst.Protocol(),
            kStart + kTransferDate + "Zieldatei auf Server kann nicht erzeugt werden\n\n");
  EXPECT_EQ(MaskDates(r.out),
            "Uebergabe am <DATE> gestartet\n\n"
            "Zieldatei auf Server kann nicht erzeugt werden\n");
  EXPECT_EQ(inst.Pending(), std::vector<std::string>{"1001"});
}

// The file exists and opens, but the line feed that must end its foreign last
// line cannot be written (here the file may not grow): the run says so, names
// the file, ends with 90 and leaves file and bookings as they were.
TEST_P(RunTest, LineFeedThatCannotBeWrittenEndsWith90AndSaysWhy) {
  if (inst.OnWindows()) GTEST_SKIP() << "no file-size limit for a process under Wine";
  inst.WriteSettings();
  inst.Insert({Exported()});
  std::string earlier(1 << 20, 'x');  // larger than the database's own files
  WriteFile(inst.export_file, earlier);
  ProcessOptions limited;
  limited.file_size_limit = static_cast<long>(earlier.size());

  const ProcessResult r = inst.Run({"Velunaris.ini", "../export", "/D"}, limited);

  EXPECT_EQ(r.exit_code, 90);
  EXPECT_EQ(inst.Protocol(), kStart + kTransferDate +
                                 "Zeilenende nach der letzten Zeile der Zieldatei konnte nicht "
                                 "geschrieben werden\n"
                                 "Zieldatei: ../export/BEWDATA.dat\n");
  EXPECT_EQ(MaskDates(r.out),
            "Uebergabe am <DATE> gestartet\n\n"
            "Zeilenende nach der letzten Zeile der Zieldatei konnte nicht "
            "geschrieben werden\n"
            "Zieldatei: ../export/BEWDATA.dat\n");
  EXPECT_EQ(inst.ExportFile(), earlier);
  EXPECT_EQ(inst.Pending(), std::vector<std::string>{"1001"});
}

// A target folder whose file system keeps no extended attribute (ramfs;
// FAT and some network shares are alike): the run works as before and says
// once in the protocol that it leaves no record; without /D the console stays
// empty, as on every run that succeeds.
TEST_P(RunTest, FolderWithoutRunRecordsIsSaidInTheProtocolOnly) {
  if (inst.OnWindows()) GTEST_SKIP() << "the Windows record is a stream, not an attribute";
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a ramfs needs root";
  if (::system(("mount -t ramfs morvask-test '" + inst.export_dir + "' 2>/dev/null").c_str()) != 0)
    GTEST_SKIP() << "cannot mount a ramfs here";
  struct Unmount {
    std::string dir;
    ~Unmount() { (void)::system(("umount '" + dir + "'").c_str()); }
  } unmount{inst.export_dir};
  inst.WriteSettings();
  inst.Insert({Exported()});

  const ProcessResult r = inst.Run({"Velunaris.ini", "../export"});

  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(inst.Protocol(), kStart + kTransferDate +
                                 "Kein Laufvermerk an der Zieldatei m\xF6glich, Zeilen eines "
                                 "abgebrochenen Laufs werden nicht zur\xFC"
                                 "ckgenommen\n" +
                                 kExportedProtocol + CountLine(1) + kEnd);
  EXPECT_EQ(inst.ExportFile(), kExportedLine);
}

// An export file that takes appended lines but no run record (append-only,
// chattr +a: the attribute is refused with EPERM) is handled as a folder
// without records: every booking is handed over, the protocol says once, just
// before the first booking's entry (after the line feed that ends a foreign
// last line, when there is one), that no record is kept, and the next run
// does the same.
TEST_P(RunTest, AppendOnlyExportFileTakesTheLinesWithoutARunRecord) {
  if (inst.OnWindows()) GTEST_SKIP() << "chattr is Linux's";
  const std::string no_record =
      "Kein Laufvermerk an der Zieldatei m\xF6glich, Zeilen eines abgebrochenen Laufs werden "
      "nicht zur\xFC"
      "ckgenommen\n";
  const struct {
    const char* name;
    std::string before;  // the file before the first run
    std::string said;    // what the first run says before its first booking's entry
  } starts[] = {
      {"after a line", "0999,T1\n", no_record},
      {"after a foreign tail", "OK",
       no_record + "Letzte Zeile der Zieldatei ohne Zeilenende, Zeilenende angef\xFC"
                   "gt\n"},
  };
  for (const auto& start : starts) {
    SCOPED_TRACE(start.name);
    Installation one(GetParam().make);
    one.WriteSettings();
    Booking second = Exported();
    second.idn = "1002";
    one.Insert({Exported(), second});
    WriteFile(one.export_file, start.before);
    // Lifted again whatever happens, so that the folder can be removed.
    struct AppendOnly {
      std::string path;
      ~AppendOnly() { (void)::system(("chattr -a '" + path + "' 2>/dev/null").c_str()); }
    } append_only{one.export_file};
    if (::system(("chattr +a '" + one.export_file + "' 2>/dev/null").c_str()) != 0) {
      GTEST_SKIP() << "chattr +a is refused here (not root, or not on this file system)";
    }

    const ProcessResult r = one.Run({"Velunaris.ini", "../export"});

    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    const std::string first = start.before + (start.before.ends_with("\n") ? "" : "\n") +
                              kExportedLine + "1002" + kExportedLine.substr(4);
    EXPECT_EQ(one.ExportFile(), first);
    const std::string first_protocol = kStart + kTransferDate + start.said + kExportedProtocol +
                                       "1002" + kExportedProtocol.substr(4) + CountLine(2) + kEnd;
    EXPECT_EQ(one.Protocol(), first_protocol);
    EXPECT_TRUE(one.Pending().empty());

    Booking third = Exported();
    third.idn = "1003";
    one.Insert({third});
    EXPECT_EQ(one.Run({"Velunaris.ini", "../export"}).exit_code, 1);
    EXPECT_EQ(one.ExportFile(), first + "1003" + kExportedLine.substr(4));
    EXPECT_EQ(one.Protocol(), first_protocol + kStart + kTransferDate + no_record + "1003" +
                                  kExportedProtocol.substr(4) + CountLine(1) + kEnd);
    EXPECT_TRUE(one.Pending().empty());
  }
}

TEST_P(RunTest, NoPendingBookings) {
  inst.WriteSettings();
  Booking done = Exported();
  done.ukz = "4";
  inst.Insert({done});
  const ProcessResult r = inst.Run({"Velunaris.ini", "../export"});

  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(FileExists(inst.export_file));
  EXPECT_EQ(inst.ExportFile(), "");
  EXPECT_EQ(inst.Protocol(), kStart + kTransferDate + CountLine(0) + kEnd);
  EXPECT_EQ(r.out, "");
}

TEST_P(RunTest, MixOfExportedAndFilteredBookings) {
  inst.WriteSettings();
  Booking filtered = Exported();  // DTA 205: not handed over, still marked
  filtered.idn = "1002";
  filtered.src = "dta";
  filtered.era = "205";
  Booking p40 = Exported();  // 40P, BewBer 1: "100"; values with commas pass unchanged
  p40.idn = "1003";
  p40.src = "40P";
  p40.ber = "1";
  p40.kst = "K,1";
  Booking other = Exported();  // unknown source: "204"; trailing blanks trimmed
  other.idn = "1004";
  other.src = "xy";
  other.sto = "S   ";
  other.era = "999";
  Booking transferred = Exported();  // already handed over: not read again
  transferred.idn = "0999";
  transferred.ukz = "4";
  Booking old = transferred;  // transferred long ago: purged
  old.idn = "0998";
  old.dat = "2020-01-15 08:00:00";
  inst.Insert({other, p40, filtered, Exported(), transferred, old});

  const ProcessResult r = inst.Run({"Velunaris.ini", "../export", "/D"});

  EXPECT_EQ(r.exit_code, 1) << r.out;
  EXPECT_EQ(inst.ExportFile(), kExportedLine +
                                   "1003,T1,20261201,073105,1,TERM1,L1,K,K,1,,,1,100,,01,40P,\n"
                                   "1004,S,20261201,073105,1,TERM1,L1,K,,,,,204,,01,xy,\n");
  EXPECT_EQ(inst.Protocol(), kStart + kTransferDate + kExportedProtocol +
                                 "1003,20261201,073105,TERM1,L1,K, 1, 40P\n"
                                 "1004,20261201,073105,TERM1,L1,K, 1, xy\n" +
                                 CountLine(3) + kEnd);
  EXPECT_EQ(MaskDates(r.out), "Uebergabe am <DATE> gestartet\n\n" + kExportedConsole +
                                  "ID: 1003, Buchung vom 20261201 073105  uebergeben\n"
                                  "ID: 1004, Buchung vom 20261201 073105  uebergeben\n"
                                  "\nAnzahl uebergebener Buchungen : 3");
  EXPECT_TRUE(inst.Pending().empty());
  const auto rows = inst.db->Query(
      "SELECT BewIDN, BewUkz, CASE WHEN BewUdt IS NULL THEN 0 ELSE 1 END FROM Zkr321Bew "
      "ORDER BY BewIDN");
  const std::vector<std::vector<std::string>> expected = {{"0999", "4", "0"},
                                                          {"1001", "4", "1"},
                                                          {"1002", "4", "1"},
                                                          {"1003", "4", "1"},
                                                          {"1004", "4", "1"}};
  EXPECT_EQ(rows, expected);

  // A second run finds nothing more to hand over.
  const std::string after_first = inst.ExportFile();
  const ProcessResult again = inst.Run({"Velunaris.ini", "../export"});
  EXPECT_EQ(again.exit_code, 1);
  EXPECT_EQ(inst.ExportFile(), after_first);
}

// Rows whose key the fetch cannot hand back as stored: a NULL key column, a
// key text with trailing blanks or with a tab before them. Each is exported
// once and marked in the same run; the next run has nothing to hand over.
TEST_P(RunTest, EveryDeliveredBookingIsMarkedWhateverItsStoredKey) {
  inst.WriteSettings();
  std::vector<Booking> rows(6, Exported());
  rows[0].idn = "2001", rows[0].dtm = kNull;
  rows[1].idn = "2002", rows[1].uhr = kNull;
  rows[2].idn = "2003", rows[2].sto = kNull;
  rows[3].idn = "2004", rows[3].lfn = kNull;
  rows[4].idn = "2005  ";
  rows[5].idn = "2006", rows[5].sto = "T1\t  ", rows[5].lfn = "7\t ";
  inst.Insert(rows);

  const ProcessResult r = inst.Run({"Velunaris.ini", "../export"});

  EXPECT_EQ(r.exit_code, 1) << r.out;
  std::vector<std::string> ids;
  const std::string exported = inst.ExportFile();
  for (size_t at = 0; at < exported.size();) {
    const size_t end = exported.find('\n', at);
    ids.push_back(exported.substr(at, exported.find(',', at) - at));
    at = end == std::string::npos ? exported.size() : end + 1;
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"2001", "2002", "2003", "2004", "2005", "2006"}));
  EXPECT_EQ(inst.Protocol().find("SQL_MarkTranfer"), std::string::npos) << inst.Protocol();
  EXPECT_TRUE(inst.Pending().empty());

  const ProcessResult again = inst.Run({"Velunaris.ini", "../export"});
  EXPECT_EQ(again.exit_code, 1) << again.out;
  EXPECT_EQ(inst.ExportFile(), exported);
}

// Values holding a line feed, a carriage return or (SQLite) a NUL, between
// ordinary bookings: each booking is handed over once, on one line, with
// those bytes as blanks, and the protocol and the console name it once;
// the ordinary lines keep their bytes, and every row is marked, the key
// with the NUL and the one with the line feed too.
TEST_P(RunTest, LineBreaksAndNulInValuesBecomeBlanksAndAreNamed) {
  inst.WriteSettings();
  struct Case {
    const char* idn;
    std::string Booking::*field;
    std::string value;     // as stored
    std::string exported;  // the booking's line
  } cases[] = {
      {"2001", &Booking::res, "a\nb", "2001,T1,20261201,073105,1,TERM1,L1,K,,,,,204,,01,DTA,a b\n"},
      {"2002", &Booking::kst, "x\r\ny",
       "2002,T1,20261201,073105,1,TERM1,L1,K,x  y,,,,204,,01,DTA,\n"},
      {"2003", &Booking::sto, "T\r1", "2003,T 1,20261201,073105,1,TERM1,L1,K,,,,,204,,01,DTA,\n"},
      {"2004\n5", &Booking::idn, "2004\n5",
       "2004 5,T1,20261201,073105,1,TERM1,L1,K,,,,,204,,01,DTA,\n"},
  };
  const bool sqlite = inst.db->Name().starts_with("SQLite");
  Booking before = Exported(), after = Exported();
  before.idn = "1000";
  after.idn = "9000";
  std::vector<Booking> rows{before, after};
  for (const Case& c : cases) {
    Booking b = Exported();
    b.idn = c.idn;
    b.*c.field = c.value;
    rows.push_back(b);
  }
  Booking nul = Exported();
  nul.idn = "3000";
  if (sqlite) rows.push_back(nul);
  inst.Insert(rows);
  // A NUL inside a text: SQLite keeps it, the other databases refuse it.
  if (sqlite) {
    ASSERT_TRUE(
        inst.db->Exec("UPDATE Zkr321Bew SET BewIDN = '3000' || char(0) || ' 0007',"
                      " BewRes = 'r' || char(0) || 's' WHERE BewIDN = '3000'"))
        << inst.db->LastError();
  }

  const ProcessResult r = inst.Run({"Velunaris.ini", "../export", "/D"});

  EXPECT_EQ(r.exit_code, 1) << r.out;
  const std::string note = ": Zeilenumbruch oder NUL in einem Wert durch Leerzeichen ersetzt\n";
  const std::string ordinary = kExportedLine.substr(4);
  std::string file = "1000" + ordinary;
  std::string protocol = kStart + kTransferDate + "1000" + kExportedProtocol.substr(4);
  std::string console = kConsoleStart + "ID: 1000" + kExportedConsole.substr(8);
  auto add = [&](const std::string& idn, const std::string& line) {
    file += line;
    protocol += idn + kExportedProtocol.substr(4) + "Buchung " + idn + note;
    console += "ID: " + idn + kExportedConsole.substr(8) + "Buchung " + idn + note;
  };
  for (const Case& c : cases) add(c.exported.substr(0, c.exported.find(',')), c.exported);
  if (sqlite) add("3000  0007", "3000  0007" + ordinary.substr(0, ordinary.size() - 1) + "r s\n");
  file += "9000" + ordinary;
  protocol += "9000" + kExportedProtocol.substr(4);
  console += "ID: 9000" + kExportedConsole.substr(8);
  const int n = sqlite ? 7 : 6;
  EXPECT_EQ(inst.ExportFile(), file);
  EXPECT_EQ(inst.Protocol(), protocol + CountLine(n) + kEnd);
  EXPECT_EQ(MaskDates(r.out), console + "\nAnzahl uebergebener Buchungen : " + std::to_string(n));
  EXPECT_TRUE(inst.Pending().empty());

  const ProcessResult again = inst.Run({"Velunaris.ini", "../export"});
  EXPECT_EQ(again.exit_code, 1) << again.out;
  EXPECT_EQ(inst.ExportFile(), file);
}

// Values no field can hold as stored (SQLite, on both declarations), between
// ordinary bookings: a date strftime cannot read (a year past 9999, a text)
// leaves its field empty, a value longer than its field is cut to it, and
// the protocol and the console name the booking once for each, after its
// line; a date whose text is cut is named for the date alone. A NULL or
// empty date, and trailing blanks that do not fit, are nothing to name.
// Every booking is handed over once and marked.
TEST_P(RunTest, UnreadableDatesAndValuesCutToTheirFieldAreNamed) {
  if (!inst.db->Name().starts_with("SQLite")) GTEST_SKIP() << "SQLite's stored texts";
  inst.WriteSettings();
  const std::string dtm = Exported().dtm, uhr = Exported().uhr, year_10000 = "10000-12-01 07:30:00";
  struct Case {
    const char* idn;
    std::string dtm, uhr, sto, res;           // as stored
    std::string date_time, sto_out, res_out;  // fields 3 and 4, 2, 17
    bool cut, unreadable;                     // named for
  } cases[] = {
      {"2001", year_10000, uhr, "T1", kNull, ",073105", "T1", "", false, true},
      {"2002", dtm, "kein Datum", "T1", kNull, "20261201,", "T1", "", false, true},
      {"2003", year_10000, "Mittag", "T1", kNull, ",", "T1", "", false, true},
      {"2004", dtm, uhr, "T1", std::string(40, 'r'), "20261201,073105", "T1", std::string(30, 'r'),
       true, false},
      {"2005", year_10000, uhr, "T1", std::string(31, 'r'), ",073105", "T1", std::string(30, 'r'),
       true, true},
      {"2006", dtm, uhr, "T1" + std::string(20, ' '), kNull, "20261201,073105", "T1", "", false,
       false},
      {"2007", kNull, "", "T1", kNull, ",", "T1", "", false, false},
  };
  Booking before = Exported(), after = Exported();
  before.idn = "1000";
  after.idn = "9000";
  std::vector<Booking> rows{before, after};
  for (const Case& c : cases) {
    Booking b = Exported();
    b.idn = c.idn, b.dtm = c.dtm, b.uhr = c.uhr, b.sto = c.sto, b.res = c.res;
    rows.push_back(b);
  }
  inst.Insert(rows);

  const ProcessResult r = inst.Run({"Velunaris.ini", "../export", "/D"});

  EXPECT_EQ(r.exit_code, 1) << r.out;
  const std::string ordinary = kExportedLine.substr(4);
  std::string file = "1000" + ordinary;
  std::string protocol = kStart + kTransferDate + "1000" + kExportedProtocol.substr(4);
  std::string console = kConsoleStart + "ID: 1000" + kExportedConsole.substr(8);
  for (const Case& c : cases) {
    const std::string idn = c.idn;
    std::string when = c.date_time;
    file +=
        idn + "," + c.sto_out + "," + when + ",1,TERM1,L1,K,,,,,204,,01,DTA," + c.res_out + "\n";
    protocol += idn + "," + when + ",TERM1,L1,K, 1, DTA\n";
    console +=
        "ID: " + idn + ", Buchung vom " + when.replace(when.find(','), 1, " ") + "  uebergeben\n";
    if (c.cut) {
      protocol += "Buchung " + idn + ": Wert l\xE4nger als sein Feld, gek\xFCrzt\n";
      console += "Buchung " + idn + ": Wert laenger als sein Feld, gekuerzt\n";
    }
    if (c.unreadable) {
      const std::string note =
          "Buchung " + idn + ": Datum oder Uhrzeit nicht lesbar, Feld leer gelassen\n";
      protocol += note;
      console += note;
    }
  }
  file += "9000" + ordinary;
  protocol += "9000" + kExportedProtocol.substr(4);
  console += "ID: 9000" + kExportedConsole.substr(8);
  const int n = static_cast<int>(std::size(cases)) + 2;
  EXPECT_EQ(inst.ExportFile(), file);
  EXPECT_EQ(inst.Protocol(), protocol + CountLine(n) + kEnd);
  EXPECT_EQ(MaskDates(r.out), console + "\nAnzahl uebergebener Buchungen : " + std::to_string(n));
  EXPECT_TRUE(inst.Pending().empty());
  EXPECT_EQ(inst.db->Query("SELECT count(*) FROM Zkr321Bew WHERE BewUkz = 4"),
            (std::vector<std::vector<std::string>>{{std::to_string(n)}}));

  const ProcessResult again = inst.Run({"Velunaris.ini", "../export"});
  EXPECT_EQ(again.exit_code, 1) << again.out;
  EXPECT_EQ(inst.ExportFile(), file);
}

// A booking whose mark is refused (here by a trigger) is not handed over:
// its line is taken back out of the file, the count leaves it out, and it
// stays pending run after run until its mark succeeds; then its line comes,
// once. The bookings around it are handed over as usual.
TEST_P(RunTest, RefusedMarkLeavesNoLineUntilTheMarkSucceeds) {
  inst.WriteSettings();
  Booking first = Exported();
  first.idn = "1000";
  Booking third = Exported();
  third.idn = "1002";
  inst.Insert({first, Exported(), third});  // the refused one in the middle
  ASSERT_TRUE(inst.db->Exec(inst.db->FailMarkSql("1001"))) << inst.db->LastError();
  const std::string handed_over =
      "1000" + kExportedLine.substr(4) + "1002" + kExportedLine.substr(4);

  for (int run = 1; run <= 3; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    const std::string protocol_before = inst.Protocol();
    const ProcessResult r = inst.Run({"Velunaris.ini", "../export", "/D"});

    EXPECT_EQ(r.exit_code, 1) << r.out;
    const auto pos = r.out.find("\nFehler 'SQL_MarkTranfer: -");
    ASSERT_NE(pos, std::string::npos) << r.out;
    const std::string status = r.out.substr(pos + 26, r.out.find('\n', pos + 1) - pos - 26);
    const std::string protocol = inst.Protocol().substr(protocol_before.size());
    EXPECT_NE(protocol.find(kExportedProtocol + "Fehler 'SQL_MarkTranfer: " + status +
                            ", ID: 1001\nBuchung 1001 nicht \xFC"
                            "bergeben, Zeile aus der "
                            "Zieldatei entfernt\n"),
              std::string::npos)
        << protocol;
    EXPECT_NE(protocol.find(CountLine(run == 1 ? 2 : 0)), std::string::npos) << protocol;
    EXPECT_EQ(inst.ExportFile(), handed_over);
    EXPECT_EQ(inst.Pending(), std::vector<std::string>{"1001"});
  }

  ASSERT_TRUE(inst.db->Exec(inst.db->AllowMarksSql())) << inst.db->LastError();
  const ProcessResult accepted = inst.Run({"Velunaris.ini", "../export"});

  EXPECT_EQ(accepted.exit_code, 1) << accepted.out;
  EXPECT_EQ(inst.ExportFile(), handed_over + kExportedLine);
  EXPECT_TRUE(inst.Pending().empty());
}

TEST_P(RunTest, LineThatCannotBeWrittenStaysPendingAndEndsWith91) {
  inst.WriteSettings();
  Booking second = Exported();
  second.idn = "1002";
  inst.Insert({Exported(), second});
  // An export file close to its size limit: the first line fits, the second does not.
  // The limit also applies to the database's own files: keep it well above them.
  const std::string earlier(1 << 20, 'x');
  WriteFile(inst.export_file, earlier + "\n");
  ProcessOptions limited;
  limited.file_size_limit = static_cast<long>(earlier.size() + 1 + kExportedLine.size() + 10);

  const ProcessResult r = inst.Run({"Velunaris.ini", "../export"}, limited);

  EXPECT_EQ(r.exit_code, 91);
  EXPECT_EQ(inst.ExportFile(), earlier + "\n" + kExportedLine);
  // The cause once, after the bookings: the system's text for the limit
  // (Windows' C library words it in its own way).
  const std::string head = kStart + kTransferDate + kExportedProtocol +
                           "Buchung 1002 konnte nicht in die Zieldatei geschrieben werden\n"
                           "Zeilen konnten nicht in die Zieldatei geschrieben werden: ";
  const std::string tail = " (../export/BEWDATA.dat)\n" + CountLine(1) + kEnd;
  const std::string protocol = inst.Protocol();
  if (inst.OnWindows()) {
    EXPECT_TRUE(protocol.starts_with(head) && protocol.ends_with(tail) &&
                protocol.size() > head.size() + tail.size())
        << protocol;
  } else {
    EXPECT_EQ(protocol, head + "File too large" + tail);
  }
  EXPECT_EQ(inst.Pending(), std::vector<std::string>{"1002"});

  // Without the limit the next run hands it over.
  EXPECT_EQ(inst.Run({"Velunaris.ini", "../export"}).exit_code, 1);
  EXPECT_TRUE(inst.Pending().empty());
}

TEST_P(RunTest, SecondRunWhileOneHoldsTheExportFile) {
  // Windows locks and Linux flock do not see each other; the Windows cases
  // hold the lock with a Windows process instead.
  if (inst.OnWindows()) GTEST_SKIP() << "lock held by a Linux process";
  inst.WriteSettings();
  inst.Insert({Exported()});
  WriteFile(inst.export_file, "earlier\n");
  const int fd = ::open(inst.export_file.c_str(), O_RDWR);
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);

  const ProcessResult r = inst.Run({"Velunaris.ini", "../export", "/D"});
  ::close(fd);

  EXPECT_EQ(r.exit_code, 93);
  EXPECT_EQ(inst.Protocol(), kStart + kTransferDate +
                                 "\xDC"
                                 "bergabe l\xE4"
                                 "uft bereits\n");
  EXPECT_EQ(inst.ExportFile(), "earlier\n");
  EXPECT_EQ(inst.Pending(), std::vector<std::string>{"1001"});
}

TEST_P(RunTest, LastLineWithoutLineFeedKeepsItsBytesAndIsEndedFirst) {
  inst.WriteSettings();
  inst.Insert({Exported()});
  // Bytes without a line feed that no run of this program left (no record).
  WriteFile(inst.export_file, "0999,T1,20261130\n" + kExportedLine.substr(0, 20));

  const ProcessResult r = inst.Run({"Velunaris.ini", "../export"});

  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(inst.ExportFile(),
            "0999,T1,20261130\n" + kExportedLine.substr(0, 20) + "\n" + kExportedLine);
  EXPECT_EQ(inst.Protocol(), kStart + kTransferDate +
                                 "Letzte Zeile der Zieldatei ohne Zeilenende, Zeilenende angef\xFC"
                                 "gt\n" +
                                 kExportedProtocol + CountLine(1) + kEnd);
}

// A foreign last line without a line feed ("OK") is ended only with the
// run's first line: a run that hands nothing over (no booking pending, or the
// code filter keeps every one back) leaves the file as it was, byte for byte,
// and says nothing of a line feed; the next run that hands a booking over
// writes the line feed and its line and says so before the booking's entry,
// as runs always did.
TEST_P(RunTest, ForeignLastLineIsEndedOnlyWithTheRunsFirstLine) {
  Booking filtered = Exported();  // DTA 205: kept back by the code filter, still marked
  filtered.idn = "1002";
  filtered.era = "205";
  const struct {
    const char* name;
    std::vector<Booking> pending;  // before the first run: none to hand over
  } cases[] = {
      {"no booking pending", {}},
      {"every pending booking filtered", {filtered}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Installation one(GetParam().make);
    one.WriteSettings();
    one.Insert(c.pending);
    WriteFile(one.export_file, "OK");

    const ProcessResult empty = one.Run({"Velunaris.ini", "../export", "/D"});

    EXPECT_EQ(empty.exit_code, 1);
    EXPECT_EQ(one.ExportFile(), "OK");
    const std::string empty_protocol = kStart + kTransferDate + CountLine(0) + kEnd;
    EXPECT_EQ(one.Protocol(), empty_protocol);
    EXPECT_EQ(MaskDates(empty.out), kConsoleStart + "\nAnzahl uebergebener Buchungen : 0");
    EXPECT_TRUE(one.Pending().empty());

    one.Insert({Exported()});
    const ProcessResult r = one.Run({"Velunaris.ini", "../export", "/D"});

    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(one.ExportFile(), "OK\n" + kExportedLine);
    EXPECT_EQ(one.Protocol(), empty_protocol + kStart + kTransferDate +
                                  "Letzte Zeile der Zieldatei ohne Zeilenende, Zeilenende angef\xFC"
                                  "gt\n" +
                                  kExportedProtocol + CountLine(1) + kEnd);
    EXPECT_EQ(MaskDates(r.out),
              kConsoleStart + kExportedConsole + "\nAnzahl uebergebener Buchungen : 1");
    EXPECT_TRUE(one.Pending().empty());
  }
}

TEST_P(RunTest, KilledRunCommitsNothingAndTheNextRunExportsEveryBookingWhole) {
  inst.WriteSettings();
  std::vector<Booking> bookings;
  // Under Wine a run manages fewer lines than the descriptor limit (see
  // WindowsTest.cc); on Linux the run is made long enough to be killed.
  const int count = inst.OnWindows() ? 8000 : 20000;
  for (int i = 0; i < count; ++i) {
    Booking b = Exported();
    b.idn = std::to_string(100000 + i);
    bookings.push_back(b);
  }
  inst.Insert(bookings);
  // Killed once the first 2,000 lines are in the file: in the middle of the run.
  ProcessOptions kill;
  kill.kill_when = [&] {
    std::error_code none;
    return std::filesystem::file_size(inst.export_file, none) >= 2000 * kExportedLine.size() &&
           !none;
  };
  const ProcessResult killed = inst.Run({"Velunaris.ini", "../export"}, kill);
  ASSERT_EQ(killed.signal, SIGKILL) << "the run finished before it could be killed";
  EXPECT_EQ(inst.Pending().size(), bookings.size());

  const ProcessResult next = inst.Run({"Velunaris.ini", "../export"});
  EXPECT_EQ(next.exit_code, 1);
  EXPECT_TRUE(inst.Pending().empty());
  // Every booking appears as a whole line; lines of the killed run may come twice.
  const std::map<std::string, int> lines = CountLines(inst.ExportFile());
  EXPECT_EQ(lines.size(), bookings.size());
  for (const auto& [id, n] : lines) EXPECT_LE(n, 2) << id;
}

}  // namespace

INSTANTIATE_TEST_SUITE_P(Backends, RunTest, ::testing::ValuesIn(AllBackends()),
                         [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(Backends, CommandLineTest,
                         ::testing::Combine(::testing::ValuesIn(AllBackends()),
                                            ::testing::ValuesIn(kCommandLines)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) + "_" +
                                  std::get<1>(info.param).name;
                         });

// What only the Windows executables have, run under Wine: the run lock as a
// Windows lock held by another Windows process, the protocol log in text mode with its limit
// counted in stored bytes, a settings file with CR LF line ends, the Oracle client as oci.dll, and
// a killed .exe followed by a run that hands everything over.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <map>
#include <thread>

#include "OraTestDatabase.h"
#include "kit/Installation.h"

namespace {

constexpr int64_t kLimit = 10485760;
// The first entry of a run: line feed, banner, line feed; two line ends.
const std::string kStartEntry =
    "\n>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>Protokollierung gestartet:\n";
const std::string kExportedLine = "1001,T1,20261201,073105,1,TERM1,L1,K,,,,,204,,01,DTA,\n";

// Enough for a run that lasts seconds under Wine. Wine's server keeps a
// descriptor open for each open of a file that has a lock held on it (its
// locks are POSIX locks, which any close would drop), so a run under Wine
// manages about as many lines as the descriptor limit allows (20000 here);
// Windows itself has no such limit.
constexpr int kManyBookings = 8000;

std::vector<Booking> ManyBookings(int count) {
  std::vector<Booking> bookings;
  for (int i = 0; i < count; ++i) {
    Booking b;
    b.idn = std::to_string(100000 + i);
    bookings.push_back(b);
  }
  return bookings;
}

// BewIDN of each line of the export file, with how often it appears; every
// line must be whole.
std::map<std::string, int> LinesById(const std::string& file) {
  std::map<std::string, int> ids;
  for (size_t start = 0; start < file.size();) {
    const size_t end = file.find('\n', start);
    const std::string line = file.substr(start, end - start + 1);
    const std::string id = line.substr(0, line.find(','));
    EXPECT_EQ(line, id + kExportedLine.substr(4));
    ++ids[id];
    start = end == std::string::npos ? file.size() : end + 1;
  }
  return ids;
}

int64_t FileSize(const std::string& path) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  return ec ? -1 : static_cast<int64_t>(size);
}

class WindowsTest : public ::testing::Test {
 protected:
  Installation inst{MakeSqliteWineTestDatabase};
};

TEST_F(WindowsTest, RunLockHeldByAnotherWindowsProcessEndsWith93) {
  inst.WriteSettings();
  inst.Insert({Booking{}});
  WriteFile(inst.export_file, "earlier\n");
  auto holder = std::async(std::launch::async, [&] {
    return RunProcess(MORVASK_WINDOWS_BIN_DIR "/../test-tools/hold-lock.exe",
                      {inst.export_file, "4000"}, {});
  });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!FileExists(inst.export_file + ".held") && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(FileExists(inst.export_file + ".held")) << "the holder did not get the lock";

  const ProcessResult r = inst.Run({"Velunaris.ini", "../export", "/D"});
  const ProcessResult held = holder.get();

  EXPECT_EQ(held.exit_code, 0) << "the holder ended before the run asked";
  EXPECT_EQ(r.exit_code, 93) << r.out;
  EXPECT_NE(inst.Protocol().find("\xDC"
                                 "bergabe l\xE4"
                                 "uft bereits\n"),
            std::string::npos);
  EXPECT_EQ(inst.ExportFile(), "earlier\n");
  EXPECT_EQ(inst.Pending(), std::vector<std::string>{"1001"});
}

// The audit reads the target folder's file under the same Windows lock: a
// file another Windows process holds for longer than the audit waits is not
// judged (exit 4), and is once it is let go.
TEST_F(WindowsTest, AuditWaitsForTheRunLockOfAnotherWindowsProcess) {
  inst.WriteSettings();
  inst.Insert({Booking{}});
  ASSERT_EQ(inst.Run({"Velunaris.ini", "../export"}).exit_code, 1);
  auto holder = std::async(std::launch::async, [&] {
    return RunProcess(MORVASK_WINDOWS_BIN_DIR "/../test-tools/hold-lock.exe",
                      {inst.export_file, "12000"}, {});
  });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!FileExists(inst.export_file + ".held") && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(FileExists(inst.export_file + ".held")) << "the holder did not get the lock";
  ProcessOptions in_run_dir;
  in_run_dir.cwd = inst.run_dir;
  const std::string audit = MORVASK_WINDOWS_BIN_DIR "/morvask-audit_SQLITE.exe";
  const std::vector<std::string> args = {"Velunaris.ini", "../export/BEWDATA.dat"};

  const ProcessResult held_out = RunProcess(audit, args, in_run_dir);
  EXPECT_EQ(holder.get().exit_code, 0) << "the holder ended before the audit asked";
  const ProcessResult let_go = RunProcess(audit, args, in_run_dir);

  EXPECT_EQ(held_out.exit_code, 4) << held_out.out;
  EXPECT_EQ(FromTextMode(held_out.out),
            "Zieldatei wird von einem Lauf gehalten, nicht geprueft: ../export/BEWDATA.dat\n");
  EXPECT_EQ(let_go.exit_code, 0) << let_go.out;
}

// The Oracle audit under Wine, with the stand-in as oci.dll: runs of
// Morvask_ORA.exe with a take between them stand exactly once, and a line
// doubled in a taken file is named.
TEST(WindowsOracleTest, AuditOfRunsAndTakes) {
  Installation inst([](const std::string& run_dir) -> std::unique_ptr<TestDatabase> {
    return std::make_unique<OraTestDatabase>(run_dir, MORVASK_WINDOWS_BIN_DIR "/Morvask_ORA.exe",
                                             MORVASK_WINDOWS_BIN_DIR "/../oci-standin/oci.dll");
  });
  inst.WriteSettings();
  ProcessOptions in_run_dir;
  in_run_dir.cwd = inst.run_dir;
  Booking second;
  second.idn = "1002";
  inst.Insert({Booking{}});
  ASSERT_EQ(inst.Run({"Velunaris.ini", "../export"}).exit_code, 1) << inst.Protocol();
  ASSERT_EQ(RunProcess(MORVASK_WINDOWS_BIN_DIR "/morvask-take.exe", {"../export", "../taken.dat"},
                       in_run_dir)
                .exit_code,
            0);
  inst.Insert({second});
  ASSERT_EQ(inst.Run({"Velunaris.ini", "../export"}).exit_code, 1) << inst.Protocol();
  const std::string audit = MORVASK_WINDOWS_BIN_DIR "/morvask-audit_ORA.exe";
  const std::vector<std::string> args = {"Velunaris.ini", "../taken.dat", "../export/BEWDATA.dat"};

  const ProcessResult clean = RunProcess(audit, args, in_run_dir);
  WriteFile(inst.root + "/inst/taken.dat", kExportedLine + kExportedLine);
  const ProcessResult doubled = RunProcess(audit, args, in_run_dir);

  EXPECT_EQ(clean.exit_code, 0) << clean.out;
  EXPECT_NE(FromTextMode(clean.out).find("2 genau einmal, 0 ohne Zeile, 0 Zeilen doppelt"),
            std::string::npos)
      << clean.out;
  EXPECT_EQ(doubled.exit_code, 1) << doubled.out;
  EXPECT_EQ(FromTextMode(doubled.out)
                .rfind("DOPPELT    Buchung 1001,T1,20261201,073105,1: 2 Zeilen fuer 1 Buchung: "
                       "../taken.dat:1, ../taken.dat:2\n",
                       0),
            0u)
      << doubled.out;
}

// The run's first entry brings a log of `before` stored bytes to
// before + kStartEntry's size + 2 (each line feed stored as CR LF).
TEST_F(WindowsTest, ProtocolLinesEndWithCrLfAndTheLimitCountsStoredBytes) {
  inst.WriteSettings();
  const int64_t entry_stored = static_cast<int64_t>(kStartEntry.size()) + 2;
  struct Case {
    const char* name;
    int64_t before;
    bool rotates;
  };
  // Counted without the carriage returns, neither case would pass the limit.
  for (const Case& c : {Case{"exactly at the limit stays", kLimit - entry_stored, false},
                        Case{"one stored byte over rotates", kLimit - entry_stored + 1, true}}) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(inst.backup_path);
    std::filesystem::remove(inst.log_path);
    WriteFile(inst.log_path, std::string(static_cast<size_t>(c.before) - 2, 'x') + "\r\n");

    EXPECT_EQ(inst.Run({"Velunaris.ini", "../export"}).exit_code, 1);

    const std::string log = ReadFile(inst.log_path);
    const std::string backup = ReadFile(inst.backup_path);
    EXPECT_EQ(FromTextMode(log + backup).find("<LF without CR>"), std::string::npos);
    const std::string banner =
        "\r\n>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>Protokollierung gestartet:\r\n";
    ASSERT_GT(backup.size(), static_cast<size_t>(c.before)) << "no rotation";
    EXPECT_EQ(backup.substr(static_cast<size_t>(c.before), banner.size()), banner);
    if (c.rotates) {
      // The banner took the log past the limit: it moved aside right after it.
      EXPECT_EQ(FileSize(inst.backup_path), kLimit + 1);
      EXPECT_EQ(log.rfind("\xDC"
                          "bergabe vom ",
                          0),
                0u);
    } else {
      // At the limit the log stays; the next entry takes it past.
      EXPECT_GT(FileSize(inst.backup_path), kLimit);
      EXPECT_EQ(backup.find("\xDC"
                            "bergabe vom ",
                            static_cast<size_t>(kLimit)),
                static_cast<size_t>(kLimit));
    }
  }
}

TEST_F(WindowsTest, SettingsFileWithCrLfLineEnds) {
  inst.WriteSettings();
  std::string crlf;
  for (char c : ReadFile(inst.settings_path)) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  WriteFile(inst.settings_path, crlf);
  inst.Insert({Booking{}});

  const ProcessResult r = inst.Run({"Velunaris.ini", "../export"});

  EXPECT_EQ(r.exit_code, 1) << r.out;
  EXPECT_EQ(inst.ExportFile(), kExportedLine);  // raw bytes: LF alone
  EXPECT_TRUE(inst.Pending().empty());
}

// A target folder and a settings file whose names have characters beyond
// Windows-1252: the programs take arguments and file names in UTF-8 (their
// manifest's code page), so the files are found and made under their own
// names, and the bytes written into them do not change.
TEST_F(WindowsTest, PathsWithCharactersBeyondWindows1252) {
  const std::string folder =
      "\xC3\x9C"
      "bergabe \xC5\x81\xC3\xB3"
      "d\xC5\xBA";                                        // Übergabe Łódź
  const std::string settings = "Velunaris \xC4\x8D.ini";  // č
  std::filesystem::create_directory(inst.root + "/" + folder);
  inst.WriteSettings();
  std::filesystem::rename(inst.settings_path, inst.run_dir + "/" + settings);
  inst.Insert({Booking{}});

  const ProcessResult r = inst.Run({settings, "../../" + folder, "/D"});

  EXPECT_EQ(r.exit_code, 1) << r.out;
  EXPECT_EQ(ReadFile(inst.root + "/" + folder + "/BEWDATA.dat"), kExportedLine);
  EXPECT_TRUE(inst.Pending().empty());
}

// NET8 of an SQLite database whose file name has an umlaut, as a German
// operator's older tools stored it (Windows-1252, written here with the Linux
// tool, as on another machine) and as velunaris-ini.exe stores what the
// operator types under the UTF-8 code page: both open "Datenbank ä.db".
TEST_F(WindowsTest, SqliteFileNameWithAnUmlautInEitherEncoding) {
  inst.WriteSettings();
  inst.Insert({Booking{}});
  // The database file alone holds every row once its write-ahead log is in it.
  ASSERT_TRUE(inst.db->Exec("PRAGMA wal_checkpoint(TRUNCATE);")) << inst.db->LastError();
  const std::string on_disk = inst.run_dir + "/Datenbank \xC3\xA4.db";
  struct Case {
    const char* net8;
    std::string tool;
  };
  for (const Case& c : {Case{"Datenbank \xE4.db", MORVASK_BIN_DIR "/velunaris-ini"},
                        Case{"Datenbank \xC3\xA4.db", inst.SettingsTool()}}) {
    SCOPED_TRACE(c.tool);
    std::filesystem::remove(inst.export_file);
    std::filesystem::copy_file(inst.run_dir + "/bew.db", on_disk,
                               std::filesystem::copy_options::overwrite_existing);
    ASSERT_EQ(RunProcess(c.tool, {"set", inst.settings_path, "NET8", c.net8}, {}).exit_code, 0);

    const ProcessResult r = inst.Run({"Velunaris.ini", "../export"});

    EXPECT_EQ(r.exit_code, 1) << r.out;
    EXPECT_EQ(inst.ExportFile(), kExportedLine);
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(on_disk.c_str(), &db), SQLITE_OK);
    sqlite3_stmt* stmt = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT count(*) FROM Zkr321Bew WHERE BewUkz = 4", -1, &stmt,
                                 nullptr),
              SQLITE_OK);
    ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(stmt, 0), 1) << "the booking is marked in that file";
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(on_disk + suffix);
  }
}

// velunaris-ini.exe takes the settings file's path as a Windows operator
// writes it: with backslashes, absolute (Z: is the root of the Linux file
// system under Wine) or relative to the working directory.
TEST_F(WindowsTest, SettingsToolTakesPathsWithBackslashes) {
  std::string absolute = "Z:" + inst.run_dir + "/Einst/Velunaris.ini";
  std::replace(absolute.begin(), absolute.end(), '/', '\\');
  std::filesystem::create_directory(inst.run_dir + "/Einst");
  ProcessOptions in_run_dir;
  in_run_dir.cwd = inst.run_dir;
  for (const auto& [given, file] :
       {std::pair{absolute, inst.run_dir + "/Einst/Velunaris.ini"},
        std::pair{std::string("..\\run\\Relativ.ini"), inst.run_dir + "/Relativ.ini"}}) {
    SCOPED_TRACE(given);
    const ProcessResult set =
        RunProcess(inst.SettingsTool(), {"set", given, "NET8", "bew.db"}, in_run_dir);
    EXPECT_EQ(set.exit_code, 0) << set.out;
    EXPECT_TRUE(FileExists(file));
    const ProcessResult get = RunProcess(inst.SettingsTool(), {"get", given, "NET8"}, in_run_dir);
    EXPECT_EQ(get.exit_code, 0);
    EXPECT_EQ(get.out, "bew.db\r\n");
  }
}

// The login's status is the exit code on Windows: -102301, of which Wine
// hands its parent the low 8 bits.
TEST_F(WindowsTest, OracleWithoutItsClientEndsWithItsStatusNamingOciDll) {
  inst.WriteSettings("zeit", "S3cr3t-Pa55", "ORCL");
  ::unsetenv("MORVASK_OCI_LIB");
  ProcessOptions in_run_dir;
  in_run_dir.cwd = inst.run_dir;

  const ProcessResult r = RunProcess(MORVASK_WINDOWS_BIN_DIR "/Morvask_ORA.exe",
                                     {"Velunaris.ini", "../export"}, in_run_dir);

  EXPECT_EQ(r.exit_code, static_cast<int>(static_cast<uint32_t>(-102301) & 0xFF)) << r.out;
  EXPECT_NE(r.out.find("\"oci.dll\""), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("S3cr3t-Pa55"), std::string::npos);
}

TEST_F(WindowsTest, KilledExeThenTheNextRunHandsEveryBookingOverOnce) {
  inst.WriteSettings();
  const auto bookings = ManyBookings(kManyBookings);
  inst.Insert(bookings);
  ProcessOptions kill;
  // Killed while it writes lines, well before its commit.
  kill.kill_when = [&] { return FileSize(inst.export_file) > 100 * 56; };
  const ProcessResult killed = inst.Run({"Velunaris.ini", "../export"}, kill);
  ASSERT_EQ(killed.signal, SIGKILL) << "the run finished before it could be killed";
  EXPECT_EQ(inst.Pending().size(), bookings.size());

  const ProcessResult next = inst.Run({"Velunaris.ini", "../export"});

  EXPECT_EQ(next.exit_code, 1) << next.out;
  EXPECT_TRUE(inst.Pending().empty());
  // The killed run's lines were taken back through its record (an NTFS
  // stream): each booking is in the file exactly once.
  const auto ids = LinesById(inst.ExportFile());
  EXPECT_EQ(ids.size(), bookings.size());
  for (const auto& [id, count] : ids) EXPECT_EQ(count, 1) << id;
  EXPECT_NE(inst.Protocol().find("Zeilen eines abgebrochenen Laufs ohne Commit aus der Zieldatei "
                                 "entfernt"),
            std::string::npos);
}

}  // namespace

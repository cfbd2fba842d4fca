// Runs of the executable whose files fail them: the database's own files at
// a file-size limit, a protocol log that cannot be written, an export file
// the run may not read. The export file's file system filling up at each
// line is swept in this process (FaultSweepTest.cc DiskFullSweep); a line
// cut off part-way by a real limit is ExportLineTest.cc's.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "Trial.h"

namespace {

const std::vector<std::string> kArgs = {"Velunaris.ini", "../export"};

// Moves the test's inserts from the write-ahead log into the database file
// and empties the log, so that the database's files are as small as they get.
void Checkpoint(Installation& inst) {
  ASSERT_TRUE(inst.db->Exec("PRAGMA wal_checkpoint(TRUNCATE);")) << inst.db->LastError();
}

// The log's bytes; empty when it is missing or not a file.
std::string LogBytes(const Installation& inst) {
  return std::filesystem::is_regular_file(inst.log_path) ? ReadFile(inst.log_path) : "";
}

// Invariant: when the database's own files hit the limit too, no booking is
// marked without its whole line, a run that reports success has handed over
// every booking, and the next run exports every booking (those of a failed
// commit a second time).
TEST(FileSystemFull, LimitOnTheDatabaseFilesNeverMarksALineThatIsNotThere) {
  for (const long limit : {0L, 4096L, 16384L, 65536L}) {
    SCOPED_TRACE("file size limit " + std::to_string(limit));
    Installation inst(MakeSqliteTestDatabase);
    inst.WriteSettings();
    const std::vector<Booking> batch = Batch("G", 300);
    inst.Insert(batch);
    Checkpoint(inst);
    ProcessOptions limited;
    limited.file_size_limit = limit;

    const ProcessResult r = inst.Run(kArgs, limited);

    EXPECT_EQ(r.signal, 0);
    if (r.exit_code == 1) {
      EXPECT_TRUE(inst.Pending().empty()) << "success reported, bookings left";
    }
    const std::map<std::string, int> lines = CountLines(inst.ExportFile());
    const std::vector<std::string> handed = HandedOverIds(batch);  // in BewIDN order
    for (const std::string& idn : Transferred(inst)) {
      if (std::binary_search(handed.begin(), handed.end(), idn)) {
        EXPECT_EQ(lines.count(idn), 1u) << idn << " is marked without its line";
      }
    }

    EXPECT_EQ(inst.Run(kArgs).exit_code, 1);
    EXPECT_TRUE(inst.Pending().empty());
    const std::map<std::string, int> after = CountLines(inst.ExportFile());
    EXPECT_EQ(after.size(), handed.size());
    for (const auto& [idn, n] : after) EXPECT_LE(n, 2) << idn;
  }
}

// Invariant: a protocol log that cannot be written changes nothing else: the
// run ends with 1, exports every booking once and marks them all.
struct ProtocolCase {
  const char* name;
  void (*spoil)(Installation&);
  bool as_nobody;  // root writes anywhere: only another user meets the folder's mode
};

const ProtocolCase kProtocolCases[] = {
    {"FolderMissing", [](Installation& inst) { std::filesystem::remove_all(inst.log_dir); }, false},
    {"LogPathIsAFolder",
     [](Installation& inst) { std::filesystem::create_directory(inst.log_path); }, false},
    {"FolderReadOnly",
     [](Installation& inst) {
       WriteFile(inst.log_path, "earlier entry\n");
       ::chmod(inst.log_path.c_str(), 0444);
       ::chmod(inst.log_dir.c_str(), 0555);
     },
     true},
};

class ProtocolTrial : public ::testing::TestWithParam<ProtocolCase> {};

TEST_P(ProtocolTrial, RunIsUnaffected) {
  const ProtocolCase& c = GetParam();
  Installation inst(MakeSqliteTestDatabase);
  inst.WriteSettings();
  const std::vector<Booking> batch = Batch("P", 40);
  inst.Insert(batch);
  c.spoil(inst);
  const std::string log_before = LogBytes(inst);

  int exit_code = -1;
  if (::geteuid() == 0 && c.as_nobody) {
    HandOverToNobody(inst);
    exit_code = RunAsNobody(inst, {"Velunaris.ini", "../export", "/D"});
  } else {
    exit_code = inst.Run({"Velunaris.ini", "../export", "/D"}).exit_code;
  }

  EXPECT_EQ(exit_code, 1);
  EXPECT_TRUE(inst.Pending().empty());
  const std::map<std::string, int> lines = CountLines(inst.ExportFile());
  EXPECT_EQ(lines.size(), HandedOverIds(batch).size());
  EXPECT_EQ(LogBytes(inst), log_before);  // nothing was written, nothing moved
  EXPECT_FALSE(FileExists(inst.backup_path));
  // Let the fixture remove what it made.
  ::chmod(inst.log_dir.c_str(), 0755);
}

// An export file the run may append to but not read is appended to, as an
// append-only open would; only the check of its last line is left out, and
// the protocol says so.
TEST(WriteOnlyExportFile, IsAppendedToWithoutTheLastLineCheck) {
  Installation inst(MakeSqliteTestDatabase);
  inst.WriteSettings();
  const std::vector<Booking> batch = Batch("W", 20);
  inst.Insert(batch);
  const std::string earlier = LineOf("E1");
  WriteFile(inst.export_file, earlier);
  ::chmod(inst.export_file.c_str(), 0200);

  int exit_code = -1;
  if (::geteuid() == 0) {  // root reads any file: only another user meets the mode
    HandOverToNobody(inst);
    ::chown(inst.log_dir.c_str(), 65534, 65534);
    exit_code = RunAsNobody(inst, {"Velunaris.ini", "../export", "/D"});
  } else {
    exit_code = inst.Run({"Velunaris.ini", "../export", "/D"}).exit_code;
  }
  ::chmod(inst.export_file.c_str(), 0600);

  EXPECT_EQ(exit_code, 1);
  EXPECT_TRUE(inst.Pending().empty());
  const std::string file = inst.ExportFile();
  ASSERT_EQ(file.compare(0, earlier.size(), earlier), 0) << file;
  const std::map<std::string, int> lines = CountLines(file.substr(earlier.size()));
  EXPECT_EQ(lines.size(), HandedOverIds(batch).size());
  for (const auto& [idn, n] : lines) EXPECT_EQ(n, 1) << idn;
  EXPECT_NE(inst.Protocol().find("Zieldatei nicht lesbar, letzte Zeile nicht gepr\xFC"
                                 "ft\n"),
            std::string::npos)
      << inst.Protocol();
}

INSTANTIATE_TEST_SUITE_P(Faults, ProtocolTrial, ::testing::ValuesIn(kProtocolCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

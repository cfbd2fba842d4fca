// Whole runs of the executable that end without a commit, and what the next
// run makes of the export file they leave: every booking's line stands in
// the file exactly once afterwards, and no byte the program did not write is
// removed. These are the end-to-end checks with a real process killed at a
// size of its export file; every single file operation's failure, and a
// death at each of them, is swept in this process by FaultSweepTest.cc.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <csignal>
#include <string>

#include "Trial.h"

namespace {

const std::vector<std::string> kArgs = {"Velunaris.ini", "../export"};
constexpr int kBookings = 2000;

int64_t FileSize(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

std::string Count(int64_t bytes) { return "(" + std::to_string(bytes) + " Bytes)"; }

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The lines of every handed-over booking of batch, in order.
std::string LinesOf(const std::vector<Booking>& batch) {
  std::string lines;
  for (const std::string& idn : HandedOverIds(batch)) lines += LineOf(idn);
  return lines;
}

struct EndingCase {
  const char* name;
  std::string before;  // the export file before the run; "<none>": no file
};

// The run killed while it writes, then one more run. Checked: the file, the
// protocol and the table after each, and that every booking ends up once.
TEST(ExactlyOnce, RunKilledWhileWritingLeavesEveryBookingOnce) {
  const EndingCase cases[] = {
      {"after committed lines", LineOf("E1") + LineOf("E2")},
      {"after a foreign tail", LineOf("E1") + "OK"},
      {"a new file", "<none>"},
  };
  for (const EndingCase& c : cases) {
    SCOPED_TRACE(c.name);
    Installation inst(MakeSqliteTestDatabase);
    inst.WriteSettings();
    const std::vector<Booking> batch = Batch("B", kBookings);
    inst.Insert(batch);
    const bool had_file = c.before != "<none>";
    if (had_file) WriteFile(inst.export_file, c.before);
    const int64_t start = had_file ? static_cast<int64_t>(c.before.size()) : 0;
    const bool foreign_tail = had_file && !c.before.empty() && c.before.back() != '\n';

    ProcessOptions kill;
    const std::string path = inst.export_file;
    kill.kill_when = [&] { return FileSize(path) >= start + 40 * 50; };
    const ProcessResult killed = inst.Run(kArgs, kill);
    ASSERT_EQ(killed.signal, SIGKILL) << "the run ended before it was killed";
    // Lines of the dead run stand in the file, with the record that says
    // the run had not reached its commit.
    const int64_t after_kill = FileSize(inst.export_file);
    EXPECT_GT(after_kill, start + 40 * 50 - 1);
    EXPECT_TRUE(RunRecordOf(inst.export_file).ends_with(" " + std::to_string(start) + " writing"))
        << RunRecordOf(inst.export_file);
    EXPECT_EQ(inst.Pending().size(), batch.size());

    const ProcessResult next = inst.Run(kArgs);
    EXPECT_EQ(next.exit_code, 1);
    EXPECT_TRUE(Contains(inst.Protocol(),
                         "Zeilen eines abgebrochenen Laufs ohne Commit aus der Zieldatei "
                         "entfernt " +
                             Count(after_kill - start) + "\n"))
        << inst.Protocol();

    // After one more run: what was there stays byte for byte, a foreign tail
    // gets its line feed, and every booking's line stands there once.
    EXPECT_TRUE(inst.Pending().empty());
    const std::string expected =
        (had_file ? c.before : "") + (foreign_tail ? "\n" : "") + LinesOf(batch);
    EXPECT_EQ(inst.ExportFile() == expected, true) << "the file is not the earlier bytes and "
                                                      "each booking's line once";
    EXPECT_EQ(RunRecordOf(inst.export_file), "");
  }
}

struct RecordCase {
  const char* name;
  int64_t dead_run_start;  // the size the record names; -1: the file's size
  const char* phase;
  bool other_inode;
  std::string protocol;  // what the next run says; the file keeps every byte
};

// Records as a run leaves them when it dies in its commit, and records that
// do not fit the file they are found on: nothing is cut.
TEST(ExactlyOnce, NextRunKeepsLinesWhoseCommitMayHaveHappened) {
  const std::vector<Booking> earlier = Batch("A", 30);
  const int64_t all = static_cast<int64_t>(LinesOf(earlier).size());
  const RecordCase cases[] = {
      {"died during its commit", 0, "committing", false,
       "Commit eines abgebrochenen Laufs ungewiss, seine Zeilen bleiben in der Zieldatei " +
           Count(all) + "\n"},
      {"record of another file (copied with its attributes)", 0, "writing", true,
       "Laufvermerk passt nicht zur Zieldatei, Zieldatei unver\xE4ndert\n"},
      {"record longer than the file (cut by someone else)", all + 10, "writing", false,
       "Laufvermerk passt nicht zur Zieldatei, Zieldatei unver\xE4ndert\n"},
  };
  for (const RecordCase& c : cases) {
    SCOPED_TRACE(c.name);
    Installation inst(MakeSqliteTestDatabase);
    inst.WriteSettings();
    inst.Insert(earlier);
    ASSERT_EQ(inst.Run(kArgs).exit_code, 1);  // these marks are committed
    const std::string committed = inst.ExportFile();
    ASSERT_EQ(committed, LinesOf(earlier));
    struct stat st {};
    ASSERT_EQ(::stat(inst.export_file.c_str(), &st), 0);
    // A creation time of 0 (a file system that keeps none) names the file
    // by its inode alone.
    const std::string record = "morvask-run 3 " +
                               std::to_string(st.st_ino + (c.other_inode ? 1 : 0)) + " 0 " +
                               std::to_string(c.dead_run_start) + " " + c.phase;
    ASSERT_EQ(
        ::setxattr(inst.export_file.c_str(), "user.morvask.run", record.data(), record.size(), 0),
        0);
    const std::vector<Booking> later = Batch("L", 20);
    inst.Insert(later);

    EXPECT_EQ(inst.Run(kArgs).exit_code, 1);

    EXPECT_TRUE(Contains(inst.Protocol(), c.protocol)) << inst.Protocol();
    EXPECT_EQ(inst.ExportFile(), committed + LinesOf(later));
    EXPECT_EQ(RunRecordOf(inst.export_file), "");
    EXPECT_TRUE(inst.Pending().empty());
  }
}

}  // namespace

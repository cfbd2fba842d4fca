// Whole runs that end without a commit, and what the next run makes of the
// export file they leave: every booking's line stands in the file exactly
// once afterwards, and no byte the program did not write is removed.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <string>
#include <thread>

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

enum class Ending { kKilledWhileWriting, kFlushFails };

struct EndingCase {
  const char* name;
  Ending ending;
  std::string before;  // the export file before the run; "<none>": no file
};

// The run that does not commit, then one more run. Checked: the file, the
// protocol and the table after each, and that every booking ends up once.
TEST(ExactlyOnce, RunWithoutCommitLeavesEveryBookingOnce) {
  const EndingCase cases[] = {
      {"killed while writing, after committed lines", Ending::kKilledWhileWriting,
       LineOf("E1") + LineOf("E2")},
      {"killed while writing, after a foreign tail", Ending::kKilledWhileWriting,
       LineOf("E1") + "OK"},
      {"killed while writing a new file", Ending::kKilledWhileWriting, "<none>"},
      // The run creates the file in a folder it cannot open for reading: the
      // flush of the folder, which a new file needs, fails.
      {"flush fails", Ending::kFlushFails, "<none>"},
  };
  for (const EndingCase& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.ending == Ending::kFlushFails && ::geteuid() != 0) {
      std::printf("skipped \"%s\": needs root to run as another user\n", c.name);
      continue;
    }
    Installation inst(MakeSqliteTestDatabase);
    inst.WriteSettings();
    const std::vector<Booking> batch = Batch("B", kBookings);
    inst.Insert(batch);
    const bool had_file = c.before != "<none>";
    if (had_file) WriteFile(inst.export_file, c.before);
    const int64_t start = had_file ? static_cast<int64_t>(c.before.size()) : 0;
    const bool foreign_tail = had_file && !c.before.empty() && c.before.back() != '\n';

    if (c.ending == Ending::kKilledWhileWriting) {
      ProcessOptions kill;
      const std::string path = inst.export_file;
      kill.kill_when = [&] { return FileSize(path) >= start + 40 * 50; };
      const ProcessResult killed = inst.Run(kArgs, kill);
      ASSERT_EQ(killed.signal, SIGKILL) << "the run ended before it was killed";
      // Lines of the dead run stand in the file, with the record that says
      // the run had not reached its commit.
      const int64_t after_kill = FileSize(inst.export_file);
      EXPECT_GT(after_kill, start + 40 * 50 - 1);
      EXPECT_TRUE(RunRecordOf(inst.export_file).ends_with(" " + std::to_string(start) +
                                                          " writing"))
          << RunRecordOf(inst.export_file);
      EXPECT_EQ(inst.Pending().size(), batch.size());

      const ProcessResult next = inst.Run(kArgs);
      EXPECT_EQ(next.exit_code, 1);
      EXPECT_TRUE(Contains(inst.Protocol(),
                           "Zeilen eines abgebrochenen Laufs ohne Commit aus der Zieldatei "
                           "entfernt " + Count(after_kill - start) + "\n"))
          << inst.Protocol();
    } else {
      HandOverToNobody(inst);
      ::chown(inst.log_dir.c_str(), 65534, 65534);
      ::chmod(inst.export_dir.c_str(), 0300);
      const int exit_code = RunAsNobody(inst, kArgs);
      ::chmod(inst.export_dir.c_str(), 0755);
      EXPECT_EQ(exit_code, 0);
      // Taken back before the run ended: the file is as the run found it.
      EXPECT_EQ(inst.ExportFile(), "");
      EXPECT_EQ(RunRecordOf(inst.export_file), "");
      EXPECT_EQ(inst.Pending().size(), batch.size());
      EXPECT_TRUE(Contains(inst.Protocol(),
                           "Zieldatei konnte nicht gesichert werden, keine \xDC" "bernahme in die "
                           "Datenbank\nZeilen dieses Laufs aus der Zieldatei entfernt " +
                               Count(static_cast<int64_t>(LinesOf(batch).size())) + "\n"))
          << inst.Protocol();

      EXPECT_EQ(RunAsNobody(inst, kArgs), 1);
    }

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
    const std::string record = "morvask-run 1 " + std::to_string(st.st_dev) + " " +
                               std::to_string(st.st_ino + (c.other_inode ? 1 : 0)) + " " +
                               std::to_string(c.dead_run_start) + " " + c.phase;
    ASSERT_EQ(::setxattr(inst.export_file.c_str(), "user.morvask.run", record.data(),
                         record.size(), 0), 0);
    const std::vector<Booking> later = Batch("L", 20);
    inst.Insert(later);

    EXPECT_EQ(inst.Run(kArgs).exit_code, 1);

    EXPECT_TRUE(Contains(inst.Protocol(), c.protocol)) << inst.Protocol();
    EXPECT_EQ(inst.ExportFile(), committed + LinesOf(later));
    EXPECT_EQ(RunRecordOf(inst.export_file), "");
    EXPECT_TRUE(inst.Pending().empty());
  }
}

// A reader that ignores morvask-take and moves the file away while a run
// writes: the run's later lines go into a new file at the path, and no line
// is lost; each booking is in one of the two files once.
TEST(ExactlyOnce, FileMovedAwayMidRunLosesNoLine) {
  Installation inst(MakeSqliteTestDatabase);
  inst.WriteSettings();
  const std::vector<Booking> batch = Batch("M", kBookings);
  inst.Insert(batch);
  const std::string moved = inst.root + "/moved.dat";
  std::atomic<bool> done{false};
  std::atomic<bool> moved_mid_run{false};
  std::thread reader([&] {
    while (!done) {
      if (FileSize(inst.export_file) >= 40 * 50) {
        moved_mid_run = std::rename(inst.export_file.c_str(), moved.c_str()) == 0;
        return;
      }
    }
  });

  const ProcessResult r = inst.Run(kArgs);
  done = true;
  reader.join();

  ASSERT_TRUE(moved_mid_run) << "the run ended before the file was moved";
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(inst.Pending().empty());
  const std::map<std::string, int> lines = CountLines(ReadFile(moved) + inst.ExportFile());
  EXPECT_EQ(lines.size(), HandedOverIds(batch).size());
  for (const auto& [idn, n] : lines) EXPECT_EQ(n, 1) << idn;
  EXPECT_FALSE(inst.ExportFile().empty()) << "no line went into the new file";
}

}  // namespace

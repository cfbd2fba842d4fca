// End-to-end checks with a real process: runs killed with SIGKILL at points
// their files show, at a random size of the export file or as soon as the
// run record says the run is committing. (A death at every single file
// operation is swept in this process by FaultSweepTest.cc.) Each trial
// checks:
//  - nothing committed before the kill is lost: the bookings of the earlier
//    run stay marked and their lines stay in the file, once each;
//  - a booking the killed run marked durably has its whole line in the file;
//  - the next run completes with exit 1;
//  - afterwards every booking handed over is in the file as a whole line,
//    exactly once: the next run takes back the lines of a run killed before
//    its commit, and of one killed during its commit it asks the database
//    whether the commit was made; no torn line.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <random>

#include "Trial.h"

namespace {

constexpr int kTrials = 8;
constexpr int kEarlier = 50;     // bookings committed before the killed run
constexpr int kBookings = 2000;  // bookings pending when it starts

const std::vector<std::string> kArgs = {"Velunaris.ini", "../export"};

// MORVASK_FAULT_SEED repeats a failed series; otherwise every series differs.
unsigned Seed() {
  if (const char* seed = std::getenv("MORVASK_FAULT_SEED")) return std::strtoul(seed, nullptr, 10);
  return std::random_device{}();
}

int64_t FileSize(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

TEST(KillTrial, KilledRunsLoseNothingAndTheNextRunCompletes) {
  const unsigned seed = Seed();
  SCOPED_TRACE("MORVASK_FAULT_SEED=" + std::to_string(seed));
  std::mt19937 random(seed);
  // Every fourth trial dies in its commit; the others while they write, at
  // a size between the earlier lines and the run's last line.
  const int64_t run_bytes =
      static_cast<int64_t>(HandedOverIds(Batch("B", kBookings)).size() * LineOf("B100000").size());
  std::uniform_int_distribution<int64_t> kill_at(1, run_bytes - 1);
  int killed_runs = 0;
  int torn_lines = 0;
  int in_commit_kills = 0;

  for (int trial = 0; trial < kTrials; ++trial) {
    const bool in_commit_trial = trial % 4 == 3;
    const int64_t at_bytes = kill_at(random);
    SCOPED_TRACE("trial " + std::to_string(trial) + ", SIGKILL " +
                 (in_commit_trial
                      ? std::string("as the record says committing")
                      : "at " + std::to_string(at_bytes) + " bytes of the run's lines"));
    Installation inst(MakeSqliteTestDatabase);
    inst.WriteSettings();
    const std::vector<Booking> earlier = Batch("A", kEarlier);
    inst.Insert(earlier);
    ASSERT_EQ(inst.Run(kArgs).exit_code, 1);
    const std::string committed_file = inst.ExportFile();
    const std::vector<std::string> committed_marks = Transferred(inst);

    const std::vector<Booking> pending = Batch("B", kBookings);
    inst.Insert(pending);
    ProcessOptions kill;
    const std::string path = inst.export_file;
    const int64_t earlier_bytes = static_cast<int64_t>(committed_file.size());
    if (in_commit_trial) {
      kill.kill_when = [&] { return RunRecordOf(path).find(" committing") != std::string::npos; };
    } else {
      kill.kill_when = [&] { return FileSize(path) >= earlier_bytes + at_bytes; };
    }
    const ProcessResult killed = inst.Run(kArgs, kill);
    if (killed.signal == SIGKILL) ++killed_runs;

    // Right after the kill: the earlier run's work is intact.
    const std::string after_kill = inst.ExportFile();
    ASSERT_EQ(after_kill.compare(0, committed_file.size(), committed_file), 0)
        << "the committed lines were changed";
    const std::vector<std::string> marks = Transferred(inst);
    EXPECT_TRUE(
        std::includes(marks.begin(), marks.end(), committed_marks.begin(), committed_marks.end()))
        << "a committed mark was lost";
    // Killed during its commit: the next run asks the database whether the
    // marks were committed.
    const bool in_commit = RunRecordOf(inst.export_file).find(" committing") != std::string::npos;
    if (in_commit) ++in_commit_kills;
    // A torn last line may be left here; the next run cuts it.
    const std::string torn = SplitLines(after_kill).torn;
    if (!torn.empty()) ++torn_lines;
    const std::map<std::string, int> lines_after_kill =
        CountLines(after_kill.substr(0, after_kill.size() - torn.size()));
    for (const Booking& b : pending) {
      if (b.era == "200" && std::binary_search(marks.begin(), marks.end(), b.idn)) {
        EXPECT_EQ(lines_after_kill.count(b.idn), 1u) << b.idn << " is marked without its line";
      }
    }

    // The next run completes and leaves every booking handed over whole.
    const ProcessResult next = inst.Run(kArgs);
    ASSERT_EQ(next.exit_code, 1) << next.out;
    EXPECT_TRUE(inst.Pending().empty());
    const std::map<std::string, int> lines = CountLines(inst.ExportFile());
    for (const std::string& idn : HandedOverIds(earlier)) {
      EXPECT_EQ(lines.count(idn) ? lines.at(idn) : 0, 1) << idn;
    }
    size_t expected = HandedOverIds(earlier).size();
    for (const std::string& idn : HandedOverIds(pending)) {
      const int n = lines.count(idn) ? lines.at(idn) : 0;
      EXPECT_EQ(n, 1) << idn << " occurs " << n << " times";
      ++expected;
    }
    EXPECT_EQ(lines.size(), expected) << "a line of a kept-back or unknown booking";
    if (HasFailure()) break;  // one failed trial says enough; its seed is above
  }
  std::printf("%d of %d runs killed, %d with a torn last line, %d during the commit\n", killed_runs,
              kTrials, torn_lines, in_commit_kills);
  // A kill point seen after the run has already ended kills nothing; the run
  // is much longer than one look at its files, so most must land.
  EXPECT_GE(killed_runs, kTrials / 2);
}

}  // namespace

// Runs killed with SIGKILL at random points, from before the login to after
// the commit. Each trial checks:
//  - nothing committed before the kill is lost: the bookings of the earlier
//    run stay marked and their lines stay in the file, once each;
//  - a booking the killed run marked durably has its whole line in the file;
//  - the next run completes with exit 1;
//  - afterwards every booking handed over is in the file as a whole line,
//    exactly once when the kill landed before the commit (the next run takes
//    the killed run's lines back), at most twice when it landed during the
//    commit (the run record says so), and no torn line.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <random>

#include "Trial.h"

namespace {

constexpr int kTrials = 24;
constexpr int kEarlier = 50;     // bookings committed before the killed run
constexpr int kBookings = 2000;  // bookings pending when it starts

const std::vector<std::string> kArgs = {"Velunaris.ini", "../export"};

// MORVASK_FAULT_SEED repeats a failed series; otherwise every series differs.
unsigned Seed() {
  if (const char* seed = std::getenv("MORVASK_FAULT_SEED")) return std::strtoul(seed, nullptr, 10);
  return std::random_device{}();
}

// How long a run of the trial's size takes on this machine right now, timed
// as in a trial (after an earlier run on the same installation): the fastest
// of three, so that one run slowed by other work on the machine does not
// stretch the kill window past the end of the trials' runs.
int CalibrateMs() {
  long long fastest = -1;
  for (int i = 0; i < 3; ++i) {
    Installation inst(MakeSqliteTestDatabase);
    inst.WriteSettings();
    inst.Insert(Batch("A", kEarlier));
    EXPECT_EQ(inst.Run(kArgs).exit_code, 1);
    inst.Insert(Batch("C", kBookings));
    const auto start = std::chrono::steady_clock::now();
    const ProcessResult r = inst.Run(kArgs);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(r.exit_code, 1);
    if (fastest < 0 || ms < fastest) fastest = ms;
  }
  return static_cast<int>(std::max<long long>(fastest, 20));
}

TEST(KillTrial, KilledRunsLoseNothingAndTheNextRunCompletes) {
  const unsigned seed = Seed();
  SCOPED_TRACE("MORVASK_FAULT_SEED=" + std::to_string(seed));
  std::mt19937 random(seed);
  const int run_ms = CalibrateMs();
  std::uniform_int_distribution<int> kill_at(0, run_ms + run_ms / 5);
  int killed_runs = 0;
  int torn_lines = 0;
  int in_commit_kills = 0;

  for (int trial = 0; trial < kTrials; ++trial) {
    const int after_ms = kill_at(random);
    SCOPED_TRACE("trial " + std::to_string(trial) + ", SIGKILL after " +
                 std::to_string(after_ms) + " ms of a " + std::to_string(run_ms) + " ms run");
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
    kill.kill_after_ms = after_ms;
    const ProcessResult killed = inst.Run(kArgs, kill);
    if (killed.signal == SIGKILL) ++killed_runs;

    // Right after the kill: the earlier run's work is intact.
    const std::string after_kill = inst.ExportFile();
    ASSERT_EQ(after_kill.compare(0, committed_file.size(), committed_file), 0)
        << "the committed lines were changed";
    const std::vector<std::string> marks = Transferred(inst);
    EXPECT_TRUE(std::includes(marks.begin(), marks.end(), committed_marks.begin(),
                              committed_marks.end()))
        << "a committed mark was lost";
    // Killed during its commit: whether the marks were committed is unknown.
    const bool in_commit = RunRecordOf(inst.export_file).ends_with(" committing");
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
      if (in_commit) {
        EXPECT_TRUE(n == 1 || n == 2) << idn << " occurs " << n << " times";
      } else {
        EXPECT_EQ(n, 1) << idn << " occurs " << n << " times";
      }
      ++expected;
    }
    EXPECT_EQ(lines.size(), expected) << "a line of a kept-back or unknown booking";
    if (HasFailure()) break;  // one failed trial says enough; its seed is above
  }
  std::printf("%d of %d runs killed, %d with a torn last line, %d during the commit\n",
              killed_runs, kTrials, torn_lines, in_commit_kills);
  // Most kill points fall inside the run; a series that hit few tests little.
  // How many land depends on how steady the machine is, so the bar is low.
  EXPECT_GE(killed_runs, kTrials / 4);
}

}  // namespace

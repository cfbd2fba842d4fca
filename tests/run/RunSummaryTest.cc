// The run's summary for monitoring: its text, what a later run reads back of
// it, the booking time it reports, and a write that either replaces the file
// whole or leaves it as it was.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <ctime>
#include <filesystem>

#include "kit/FaultEnv.h"
#include "kit/Files.h"
#include "run/RunSummary.h"

namespace {

RunSummary Sample() {
  RunSummary s;
  s.backend = "sqlite";
  s.target = "C:\\Zeit \"Export\"\nneu";  // every byte the text format escapes
  s.ended_at = 1797214865.108;
  s.duration = 0.25;
  s.exit_code = 91;
  s.last_success = 1797210000.5;
  s.handed_over = 12;
  s.lines_taken_back = 1;
  s.marks_refused = 2;
  s.protocol_entries_lost = 3;
  s.pending = 4;
  s.oldest_pending = 1789689600;
  return s;
}

TEST(RunSummaryText, EveryMetricWithHelpTypeAndEscapedLabels) {
  const std::string text = FormatRunSummary(Sample());
  const std::string labels = "{backend=\"sqlite\",target=\"C:\\\\Zeit \\\"Export\\\"\\nneu\"}";
  for (const std::string& sample :
       {"morvask_last_run_timestamp_seconds" + labels + " 1797214865.108",
        "morvask_last_run_duration_seconds" + labels + " 0.250",
        "morvask_last_run_exit_code" + labels + " 91",
        "morvask_last_success_timestamp_seconds" + labels + " 1797210000.500",
        "morvask_last_run_bookings_handed_over" + labels + " 12",
        "morvask_last_run_lines_taken_back" + labels + " 1",
        "morvask_last_run_marks_refused" + labels + " 2",
        "morvask_last_run_protocol_entries_lost" + labels + " 3",
        "morvask_pending_bookings" + labels + " 4",
        "morvask_pending_oldest_booking_timestamp_seconds" + labels + " 1789689600.000"}) {
    EXPECT_NE(text.find("\n" + sample + "\n"), std::string::npos) << sample << "\n" << text;
    const std::string name = sample.substr(0, sample.find('{'));
    EXPECT_NE(text.find("# HELP " + name + " "), std::string::npos) << name;
    EXPECT_NE(text.find("# TYPE " + name + " gauge\n"), std::string::npos) << name;
  }
  EXPECT_EQ(text.back(), '\n');
}

TEST(RunSummaryText, BacklogOnlyWhereItWasAsked) {
  RunSummary s = Sample();
  s.pending = -1;  // no session: nothing asked
  EXPECT_EQ(FormatRunSummary(s).find("morvask_pending"), std::string::npos);
  s.pending = 0;  // none pending: no oldest
  s.oldest_pending = -1;
  const std::string none = FormatRunSummary(s);
  EXPECT_NE(none.find("morvask_pending_bookings{"), std::string::npos);
  EXPECT_EQ(none.find("morvask_pending_oldest"), std::string::npos);
}

TEST(RunSummaryText, LastSuccessReadBackFromTheSummaryBefore) {
  EXPECT_EQ(LastSuccessIn(FormatRunSummary(Sample())), 1797210000.5);
  const struct {
    const char* text;
    double last_success;
  } cases[] = {
      {"", 0},
      {"# HELP morvask_last_success_timestamp_seconds 5\n", 0},
      {"morvask_last_success_timestamp_seconds_other{a=\"b\"} 7.000\n", 0},
      {"morvask_last_success_timestamp_seconds{target=\"a b\"} 12.500\n", 12.5},
      {"morvask_last_success_timestamp_seconds 3.000", 3},  // no final line feed
      {"morvask_last_success_timestamp_seconds{} 1e9\n", 0},
      {"morvask_last_success_timestamp_seconds{} 12.5x\n", 0},
      {"morvask_last_success_timestamp_seconds{} 0.000\n", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(LastSuccessIn(c.text), c.last_success) << c.text;
}

TEST(RunSummaryText, BookingTimeIsTheInstallationsLocalTime) {
  std::tm tm{};
  tm.tm_year = 2026 - 1900;
  tm.tm_mon = 11;
  tm.tm_mday = 1;
  tm.tm_hour = 7;
  tm.tm_min = 30;
  tm.tm_sec = 5;
  tm.tm_isdst = -1;
  EXPECT_EQ(BookingTimeToUnix("20261201073005"), static_cast<double>(std::mktime(&tm)));
  for (const char* unreadable : {"", "2026120107300", "202612010730055", "2026120107300x",
                                 "20260230120000", "20261301000000", "10000-01-01 10:"}) {
    EXPECT_EQ(BookingTimeToUnix(unreadable), -1) << unreadable;
  }
}

// Each step of the write failing: the errno comes back, the summary before
// stands as it was and no temporary file is left beside it.
TEST(RunSummaryWrite, FailedStepLeavesTheSummaryBeforeAndNoTemporaryFile) {
  const struct {
    FaultEnv::Op op;
    int error;
  } steps[] = {{FaultEnv::Op::kOpen, EACCES},
               {FaultEnv::Op::kWrite, ENOSPC},
               {FaultEnv::Op::kFlush, EIO},
               {FaultEnv::Op::kClose, EIO},
               {FaultEnv::Op::kMove, EBUSY}};
  for (const auto& step : steps) {
    SCOPED_TRACE(FaultEnv::Name(step.op));
    TempDir dir;
    const std::string path = dir.File("morvask.prom");
    WriteFile(path, "before\n");
    FaultEnv env;
    env.FailNth(step.op, 1, step.error);
    EXPECT_EQ(WriteRunSummary(path, "after\n", env), step.error);
    EXPECT_EQ(ReadFile(path), "before\n");
    size_t files = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path()))
      ++files;
    EXPECT_EQ(files, 1u);
  }
}

// The collector runs as a user of its own: the summary is readable by all,
// whatever the run's umask, and replaces the one before whole.
TEST(RunSummaryWrite, ReplacesTheFileReadableByAll) {
  TempDir dir;
  const std::string path = dir.File("morvask.prom");
  WriteFile(path, "before\n");
  const mode_t umask_before = ::umask(077);
  const int error = WriteRunSummary(path, "after\n", platform::DefaultEnv());
  ::umask(umask_before);
  ASSERT_EQ(error, 0);
  EXPECT_EQ(ReadFile(path), "after\n");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  EXPECT_EQ(ReadRunSummary(path, platform::DefaultEnv()), "after\n");
  EXPECT_EQ(ReadRunSummary(dir.File("none.prom"), platform::DefaultEnv()), "");
}

}  // namespace

// The run's summary for monitoring (MORVASK_METRICS_FILE), through the real
// executables on every backend: what promtool accepts, values that match the
// run, the last success kept by a run that fails, a summary never torn by a
// kill, and a real node_exporter serving it.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <ctime>
#include <filesystem>
#include <map>
#include <random>

#include "kit/Installation.h"
#include "kit/ScopedEnv.h"

namespace {

Booking Pending(const std::string& idn, const std::string& dtm) {
  Booking b;
  b.idn = idn;
  b.dtm = dtm;
  return b;
}

// The summary's samples by metric name (labels dropped; one series each).
std::map<std::string, std::string> Samples(const std::string& text) {
  std::map<std::string, std::string> samples;
  size_t at = 0;
  while (at < text.size()) {
    const size_t end = text.find('\n', at);
    const std::string line = text.substr(at, end - at);
    at = end == std::string::npos ? text.size() : end + 1;
    if (line.empty() || line[0] == '#') continue;
    samples[line.substr(0, line.find('{'))] = line.substr(line.rfind(' ') + 1);
  }
  return samples;
}

double Value(const std::map<std::string, std::string>& samples, const std::string& name) {
  const auto it = samples.find(name);
  return it == samples.end() ? -1 : std::stod(it->second);
}

// What promtool says of a metrics file: empty when it accepts it.
std::string PromtoolComplaint(const std::string& path) {
  const ProcessResult r =
      RunProcess("/bin/sh", {"-c", "promtool check metrics < '" + path + "' 2>&1"}, {});
  return r.exit_code == 0 ? "" : "promtool: " + r.out;
}

// The booking time the installation's local clock gives these digits.
double LocalTime(int year, int month, int day, int hour, int minute) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_isdst = -1;
  return static_cast<double>(std::mktime(&tm));
}

class SummaryTest : public ::testing::TestWithParam<Backend> {
 protected:
  void SetUp() override {
    if (const std::string why = inst.db->Unavailable(); !why.empty()) GTEST_SKIP() << why;
    ASSERT_EQ(RunProcess("/bin/sh", {"-c", "command -v promtool"}, {}).exit_code, 0)
        << "promtool (Debian package prometheus) is needed: scripts/deps.sh installs it";
    summary = inst.root + "/metrics/morvask.prom";
    std::filesystem::create_directories(inst.root + "/metrics");
    env.Set("MORVASK_METRICS_FILE", summary);
    inst.WriteSettings();
  }
  std::string Summary() const { return ReadFile(summary); }

  Installation inst{GetParam().make};
  ScopedEnv env;
  std::string summary;
};

// A run that hands two bookings over and has one mark refused, then a run
// that cannot open its export file: each summary is valid, says what its run
// did, and the failed run keeps the time of the last success.
TEST_P(SummaryTest, SaysWhatEachRunDidAndAFailedRunKeepsTheLastSuccess) {
  inst.Insert({Pending("1000", "2026-12-01 07:30:00"), Pending("1001", "2026-11-20 06:15:00"),
               Pending("1002", "2026-12-02 08:00:00")});
  ASSERT_TRUE(inst.db->Exec(inst.db->FailMarkSql("1001"))) << inst.db->LastError();
  const double before = static_cast<double>(std::time(nullptr));

  const ProcessResult good = inst.Run({"Velunaris.ini", "../export"});
  ASSERT_EQ(good.exit_code, 1) << good.out;
  EXPECT_EQ(PromtoolComplaint(summary), "");
  const std::string first = Summary();
  auto s = Samples(first);
  EXPECT_EQ(s["morvask_last_run_exit_code"], "1");
  EXPECT_EQ(s["morvask_last_run_bookings_handed_over"], "2");
  EXPECT_EQ(s["morvask_last_run_marks_refused"], "1");
  EXPECT_EQ(s["morvask_last_run_lines_taken_back"], "1");
  EXPECT_EQ(s["morvask_last_run_protocol_entries_lost"], "0");
  const double ended = Value(s, "morvask_last_run_timestamp_seconds");
  EXPECT_GE(ended + 1, before);
  EXPECT_EQ(Value(s, "morvask_last_success_timestamp_seconds"), ended);
  const std::string labels = ",target=\"../export\"}";
  EXPECT_NE(first.find(labels), std::string::npos) << first;
  EXPECT_EQ(s["morvask_pending_bookings"], "1");
  EXPECT_EQ(Value(s, "morvask_pending_oldest_booking_timestamp_seconds"),
            LocalTime(2026, 11, 20, 6, 15));

  const ProcessResult failed = inst.Run({"Velunaris.ini", "../nowhere"});
  ASSERT_EQ(failed.exit_code, 90) << failed.out;
  EXPECT_EQ(PromtoolComplaint(summary), "");
  s = Samples(Summary());
  EXPECT_EQ(s["morvask_last_run_exit_code"], "90");
  EXPECT_EQ(s["morvask_last_run_bookings_handed_over"], "0");
  EXPECT_EQ(Value(s, "morvask_last_success_timestamp_seconds"), ended);
  EXPECT_GE(Value(s, "morvask_last_run_timestamp_seconds"), ended);
  EXPECT_EQ(s["morvask_pending_bookings"], "1");

  // A run that cannot even log in still says when the last good one was.
  inst.WriteSettings(inst.db->Login(), inst.db->Password(), "no-such-database");
  const ProcessResult refused = inst.Run({"Velunaris.ini", "../export"});
  EXPECT_NE(refused.exit_code, 1);
  s = Samples(Summary());
  EXPECT_EQ(Value(s, "morvask_last_success_timestamp_seconds"), ended);
  EXPECT_EQ(s.count("morvask_pending_bookings"), 0u);
}

// Protocol entries a run could not write are counted where the exit code
// cannot show them; a summary that cannot be written is said once in the
// protocol and leaves the exit code alone.
TEST_P(SummaryTest, LostProtocolAndAnUnwritableSummaryAreSaidWhereTheyCanBe) {
  inst.Insert({Pending("1000", "2026-12-01 07:30:00")});
  std::filesystem::rename(inst.log_dir, inst.log_dir + ".away");
  const ProcessResult lost = inst.Run({"Velunaris.ini", "../export"});
  EXPECT_EQ(lost.exit_code, 1) << lost.out;
  EXPECT_EQ(PromtoolComplaint(summary), "");
  const double entries = Value(Samples(Summary()), "morvask_last_run_protocol_entries_lost");
  EXPECT_GE(entries, 4) << Summary();
  std::filesystem::rename(inst.log_dir + ".away", inst.log_dir);

  env.Set("MORVASK_METRICS_FILE", inst.root + "/no-such-folder/morvask.prom");
  inst.Insert({Pending("1001", "2026-12-01 07:30:00")});
  const ProcessResult unwritable = inst.Run({"Velunaris.ini", "../export"});
  EXPECT_EQ(unwritable.exit_code, 1) << unwritable.out;
  const std::string protocol = inst.Protocol();
  const std::string said =
      "Laufzusammenfassung " + inst.root + "/no-such-folder/morvask.prom" + " nicht geschrieben: ";
  const size_t at = protocol.find(said);
  EXPECT_NE(at, std::string::npos) << protocol;
  EXPECT_EQ(protocol.find(said, at + 1), std::string::npos) << protocol;
}

INSTANTIATE_TEST_SUITE_P(Backends, SummaryTest, ::testing::ValuesIn(AllBackends()),
                         [](const auto& info) { return std::string(info.param.name); });

// Runs killed at random moments, and at the moment the new summary stands
// beside the old one: the file is always one whole summary, the one before
// or the new one, never a torn one.
TEST(SummaryKillTest, KilledRunLeavesThePreviousSummaryOrTheNewOneWhole) {
  Installation inst(MakeSqliteTestDatabase);
  inst.WriteSettings();
  ScopedEnv env;
  const std::string folder = inst.root + "/metrics";
  std::filesystem::create_directories(folder);
  const std::string summary = folder + "/morvask.prom";
  env.Set("MORVASK_METRICS_FILE", summary);
  ASSERT_EQ(inst.Run({"Velunaris.ini", "../export"}).exit_code, 1);

  std::mt19937 random(20261214);
  std::uniform_int_distribution<int> after_ms(0, 12);
  int killed = 0;
  for (int i = 0; i < 40; ++i) {
    SCOPED_TRACE("kill " + std::to_string(i));
    const std::string before = ReadFile(summary);
    inst.Insert({Pending(std::to_string(2000 + i), "2026-12-01 07:30:00")});
    ProcessOptions kill;
    if (i % 2 == 0) {
      kill.kill_after_ms = after_ms(random);
    } else {
      // The moment the temporary file of the new summary exists.
      kill.kill_when = [&] {
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
          if (entry.path().filename().string().starts_with("morvask.prom.")) return true;
        }
        return false;
      };
    }
    const ProcessResult r = inst.Run({"Velunaris.ini", "../export"}, kill);
    if (r.signal == SIGKILL) ++killed;
    const std::string after = ReadFile(summary);
    if (after != before) {
      EXPECT_EQ(PromtoolComplaint(summary), "");
      EXPECT_EQ(Samples(after).size(), 9u) << after;  // every metric, the backlog too
      EXPECT_EQ(after.back(), '\n');
    }
  }
  std::cout << killed << " of 40 runs killed before their end\n";
}

// A real node_exporter, its textfile collector on the summary's folder,
// serves the run's metrics as they stand in the file.
std::string HttpGet(int port, const std::string& path) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return {};
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string reply;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    const std::string request = "GET " + path + " HTTP/1.0\r\nHost: localhost\r\n\r\n";
    if (::write(fd, request.data(), request.size()) == static_cast<ssize_t>(request.size())) {
      char buffer[4096];
      ssize_t n = 0;
      while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
        reply.append(buffer, static_cast<size_t>(n));
    }
  }
  ::close(fd);
  return reply;
}

int FreePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof addr;
  int port = -1;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &size) == 0) {
    port = ntohs(addr.sin_port);
  }
  ::close(fd);
  return port;
}

TEST(SummaryNodeExporterTest, TextfileCollectorServesTheRunsMetrics) {
  const char* exporter = "/usr/bin/prometheus-node-exporter";
  ASSERT_TRUE(std::filesystem::exists(exporter))
      << "Debian package prometheus-node-exporter is needed: scripts/deps.sh installs it";
  Installation inst(MakeSqliteTestDatabase);
  inst.WriteSettings();
  inst.Insert({Pending("1000", "2026-12-01 07:30:00")});
  ScopedEnv env;
  const std::string folder = inst.root + "/textfile";
  std::filesystem::create_directories(folder);
  env.Set("MORVASK_METRICS_FILE", folder + "/morvask.prom");
  ASSERT_EQ(inst.Run({"Velunaris.ini", "../export"}).exit_code, 1);

  const int port = FreePort();
  ASSERT_GT(port, 0);
  std::string metrics;
  ProcessOptions serve;
  serve.cwd = inst.root;
  serve.kill_after_ms = 20000;  // the exporter runs until killed
  serve.while_running = [&](int) {
    if (metrics.find("morvask_last_run_exit_code") == std::string::npos) {
      metrics = HttpGet(port, "/metrics");
    }
  };
  serve.kill_when = [&] { return metrics.find("morvask_last_run_exit_code") != std::string::npos; };
  RunProcess(
      exporter,
      {"--web.listen-address=127.0.0.1:" + std::to_string(port), "--collector.disable-defaults",
       "--collector.textfile", "--collector.textfile.directory=" + folder},
      serve);

  EXPECT_NE(metrics.find("morvask_last_run_exit_code{backend=\"sqlite\",target=\"../export\"} 1"),
            std::string::npos)
      << metrics;
  EXPECT_NE(metrics.find("morvask_last_run_bookings_handed_over{backend=\"sqlite\",target=\"../"
                         "export\"} 1"),
            std::string::npos)
      << metrics;
  // The collector read the file without an error.
  EXPECT_NE(metrics.find("node_textfile_scrape_error 0"), std::string::npos) << metrics;
}

}  // namespace

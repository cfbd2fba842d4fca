// Whole runs of Morvask_PG over N pending bookings, directly on the
// PostgreSQL server and through the test kit's delay link (a loopback proxy
// that holds each direction back by half a round-trip time, as a server on
// another machine would), side by side in one process. For each it prints
// the round trip measured through the link (median of 20 "SELECT 1"), the
// run's wall time, bookings per second, the link's flights (the client's
// round trips) per booking, and the wall time as a multiple of the direct
// run's over the same bookings.
//
//   MORVASK_BENCH_ROWS       N, default 20000
//   MORVASK_BENCH_LINK_RTTS  round trips in ms, comma-separated, default
//                            0,1,5,20 (0 is the direct run, measured always:
//                            every ratio needs it)
//   MORVASK_BENCH_LINK_FULL  1: N bookings on every link
//
// The runs inherit the environment: MORVASK_MARK_WINDOW=1 makes them wait
// for each mark's answer, the run as it was before marks in flight.
//
// A run that waits for each booking's answer pays N round trips: on a link
// slower than 5 ms a run takes N x 5 / rtt bookings (at least 1000), so that
// no run waits much longer than N x 5 ms (100 s at the default N) and the
// whole benchmark keeps within some minutes. The direct run is measured over
// each number of bookings used, best of three; each link run once.
//
// Server data from the environment as scripts/pg-test-server.sh writes it
// (MORVASK_PG_*).
#include <benchmark/benchmark.h>
#include <libpq-fe.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "BenchServer.h"
#include "LinkRuns.h"
#include "WholeRuns.h"
#include "kit/DelayLink.h"
#include "kit/LinkProbe.h"

namespace {

constexpr double kFullRowsUpToMs = 5;
constexpr int64_t kFewestRows = 1000;
constexpr int kDirectRounds = 3;
constexpr int kPings = 20;
constexpr std::chrono::seconds kLinkIdleWait{60};

int64_t BookingsFor(double rtt_ms, int64_t n, bool full) {
  if (full || rtt_ms <= kFullRowsUpToMs) return n;
  return std::min(n, std::max(kFewestRows, static_cast<int64_t>(n * kFullRowsUpToMs / rtt_ms)));
}

// The median of kPings "SELECT 1" round trips on a connection to host:port
// as the run's role, after one to warm it up; negative when it failed.
double SelectOneMs(const std::string& host, const std::string& port) {
  PgConn conn = ConnectRunRole(host, port);
  if (PQstatus(conn.get()) != CONNECTION_OK || !Exec(conn.get(), "SELECT 1")) return -1;
  std::vector<double> samples;
  for (int i = 0; i < kPings; ++i) {
    const auto start = Clock::now();
    if (!Exec(conn.get(), "SELECT 1")) return -1;
    samples.push_back(Seconds(start) * 1000);
  }
  return MedianMs(samples);
}

// A run over every pending booking, checked: exit code 1 and one export
// line per booking. Its wall time, or a negative time with the reason.
double RunChecked(const Folders& folders, int64_t bookings, std::string& failure) {
  return CheckedRun(folders.Run(MORVASK_BIN_DIR "/Morvask_PG"), folders, bookings, "Morvask_PG",
                    failure);
}

struct Row {
  double rtt_ms = 0;  // 0: direct
  int64_t bookings = 0;
  double measured_ms = 0;
  double seconds = 0;
  double flights_per_booking = -1;  // direct: no link counts
  double ratio = 1;
};

void PrintRow(const Row& row) {
  char link[32], flights[32];
  if (row.rtt_ms == 0) {
    std::snprintf(link, sizeof link, "direct");
    std::snprintf(flights, sizeof flights, "-");
  } else {
    std::snprintf(link, sizeof link, "%g ms", row.rtt_ms);
    std::snprintf(flights, sizeof flights, "%.3f", row.flights_per_booking);
  }
  std::printf("%-9s %9.3f ms %9lld %10.2f s %11.0f %16s %10.2f\n", link, row.measured_ms,
              static_cast<long long>(row.bookings), row.seconds,
              static_cast<double>(row.bookings) / row.seconds, flights, row.ratio);
  std::fflush(stdout);
}

void LinkRuns(benchmark::State& state, int64_t n, std::vector<double> rtts, bool full) {
  const Server& s = TheServer();
  // The runs over the same number of bookings together, behind one filling.
  std::map<int64_t, std::vector<double>, std::greater<>> groups;
  groups[n];
  for (double rtt : rtts) groups[BookingsFor(rtt, n, full)].push_back(rtt);

  std::printf(
      "Morvask_PG, whole runs directly and through a delay link, MORVASK_MARK_WINDOW=%s;"
      " 'measured': the median SELECT 1 round trip\n",
      Env("MORVASK_MARK_WINDOW", "(unset)").c_str());
  std::printf("%-9s %12s %9s %12s %11s %16s %10s\n", "link", "measured", "bookings", "wall time",
              "bookings/s", "flights/booking", "x direct");
  std::vector<Row> rows;
  double total = 0;
  for (auto _ : state) {
    for (const auto& [bookings, group_rtts] : groups) {
      if (!FillPg(bookings)) return state.SkipWithError("filling the PostgreSQL table failed");
      std::string failure;
      Row direct{0, bookings, SelectOneMs(s.host, s.port), 1e30, -1, 1};
      Folders folders(s.user, s.password, s.Net8());
      // Side by side with each direct run, unless the runs wait anyway: the
      // same run with every mark waiting for its answer.
      const std::string window = Env("MORVASK_MARK_WINDOW", "");
      const bool compare_waiting = window != "1";
      double waiting = 1e30;
      for (int i = 0; i < kDirectRounds; ++i) {
        const double seconds = RunChecked(folders, bookings, failure);
        if (seconds < 0) return state.SkipWithError(failure.c_str());
        direct.seconds = std::min(direct.seconds, seconds);
        total += seconds;
        if (!compare_waiting) continue;
        ::setenv("MORVASK_MARK_WINDOW", "1", 1);
        const double waited = RunChecked(folders, bookings, failure);
        if (window.empty())
          ::unsetenv("MORVASK_MARK_WINDOW");
        else
          ::setenv("MORVASK_MARK_WINDOW", window.c_str(), 1);
        if (waited < 0) return state.SkipWithError(failure.c_str());
        waiting = std::min(waiting, waited);
      }
      PrintRow(direct);
      rows.push_back(direct);
      if (compare_waiting) {
        std::printf(
            "direct, %lld bookings: marks in flight / marks waiting (fastest of %d each)"
            " = %.3f (target <= 1.05)\n",
            static_cast<long long>(bookings), kDirectRounds, direct.seconds / waiting);
      }

      for (double rtt : group_rtts) {
        DelayLink link;
        if (!StartServerLink(link, rtt, failure)) return state.SkipWithError(failure.c_str());
        const std::string port = std::to_string(link.Port());
        Row row{rtt, bookings, SelectOneMs("127.0.0.1", port), 0, 0, 0};
        if (row.measured_ms < 0) return state.SkipWithError("SELECT 1 through the link failed");
        if (!link.WaitUntilIdle(kLinkIdleWait, 1)) {
          return state.SkipWithError("the link stayed busy after SELECT 1");
        }
        const LinkCounts before = link.Counts();
        Folders linked(s.user, s.password, "127.0.0.1:" + port + "/" + s.db);
        row.seconds = RunChecked(linked, bookings, failure);
        if (row.seconds < 0) return state.SkipWithError(failure.c_str());
        total += row.seconds;
        row.flights_per_booking = FlightsPerBooking(link, before, bookings, failure);
        if (row.flights_per_booking < 0) return state.SkipWithError(failure.c_str());
        row.ratio = row.seconds / direct.seconds;
        PrintRow(row);
        rows.push_back(row);
      }
    }
    state.SetIterationTime(total);
  }
  for (const Row& row : rows) {
    if (row.rtt_ms == 0) {
      if (row.bookings == n) state.counters["direct_per_s"] = static_cast<double>(n) / row.seconds;
      continue;
    }
    char name[48];
    std::snprintf(name, sizeof name, "rtt%gms_ratio", row.rtt_ms);
    state.counters[name] = row.ratio;
    std::snprintf(name, sizeof name, "rtt%gms_flights_per_booking", row.rtt_ms);
    state.counters[name] = row.flights_per_booking;
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (!ServerConfigured("pg_link_bench")) return 2;
  const int64_t rows = std::strtoll(Env("MORVASK_BENCH_ROWS", "20000").c_str(), nullptr, 10);
  bool ok = false;
  const std::vector<double> rtts = LinkRoundTrips(Env("MORVASK_BENCH_LINK_RTTS", "0,1,5,20"), ok);
  if (!ok || rows < 1) {
    std::fprintf(stderr,
                 "pg_link_bench: MORVASK_BENCH_ROWS must be a number of bookings and"
                 " MORVASK_BENCH_LINK_RTTS milliseconds >= 0, comma-separated\n");
    return 2;
  }
  const bool full = Env("MORVASK_BENCH_LINK_FULL") == "1";
  return RunOnce(benchmark::RegisterBenchmark("LinkRuns", LinkRuns, rows, rtts, full)->Arg(rows));
}

// Whole runs of Morvask_PG next to the bare floor of its marks in flight,
// directly on the server and behind the test kit's delay link.
//
//   floor: one connection, BEGIN, the booking cursor read 1000 rows per
//          FETCH, per booking one export line and one protocol entry
//          appended with bare open/write/close and the same row mark the run
//          sends (same prepared statement, same values), in libpq's pipeline
//          mode: per window of 256 marks one SAVEPOINT, the marks, one
//          RELEASE and one sync, the next batch's FETCH behind the marks of
//          the rows before it; then CLOSE, the run's purge, the export
//          file's fsync, COMMIT.
//
// Directly, runs and floors alternate (MORVASK_BENCH_REPS of each, default
// 5) and it prints Morvask_PG / floor over the fastest of each and over the
// medians, and the client's CPU time of each side (the run's process, the
// floor's own). Behind each link (MORVASK_BENCH_LINK_RTTS in ms, default 2,20)
// it runs each once and prints the wall time and the link's flights (the
// client's round trips) per booking. N from MORVASK_BENCH_ROWS (default
// 20000). The runs inherit the environment (MORVASK_MARK_WINDOW).
//
// Server data from the environment as scripts/pg-test-server.sh writes it
// (MORVASK_PG_*).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <libpq-fe.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "BareFileCalls.h"
#include "BenchServer.h"
#include "LinkRuns.h"
#include "Median.h"
#include "WholeRuns.h"
#include "db/StatementTexts.h"
#include "db/pg/PgDialect.h"
#include "kit/DelayLink.h"

namespace {

constexpr int kWindow = 256;
constexpr int kBatch = 1000;
// The cursor's columns: the 17 of the export line, the stored key (5), the
// row's relation and version.
constexpr int kLineColumns = 17;
constexpr int kRelationColumn = 22;
constexpr int kVersionColumn = 23;

bool Query(PGconn* conn, const char* sql) {
  return PQsendQueryParams(conn, sql, 0, nullptr, nullptr, nullptr, nullptr, 0) == 1;
}

// Reads one statement's result; false when it is not a success.
bool Answer(PGconn* conn, ExecStatusType want = PGRES_COMMAND_OK) {
  bool ok = false;
  while (PGresult* raw = PQgetResult(conn)) {
    PgResult result(raw);
    ok = PQresultStatus(raw) == want;
  }
  return ok;
}

bool AnswerSync(PGconn* conn) {
  PgResult result(PQgetResult(conn));
  return PQresultStatus(result.get()) == PGRES_PIPELINE_SYNC;
}

// Reads a window's answers: savepoint, marks, release, sync.
bool ReadWindow(PGconn* conn, int marks) {
  bool ok = Answer(conn);
  for (int i = 0; i < marks; ++i) ok = Answer(conn) && ok;
  ok = Answer(conn) && ok;
  return AnswerSync(conn) && ok;
}

// The floor through host:port; its wall time, or negative on failure.
double RunFloor(const Folders& folders, const std::string& host, const std::string& port) {
  const std::string declare = "DECLARE morvask_bew NO SCROLL CURSOR FOR " +
                              std::string(FindPgStatement(SqlKind::kOpen, kBookingCursorText)->pg);
  const std::string purge(FindPgStatement(SqlKind::kDelete, kDeleteOldText)->pg);
  const PgStatement& mark = PgRowMark();
  const std::string mark_text(mark.pg);
  const std::string export_path = folders.ExportFile();
  const std::string log_path = folders.LogFile();
  const auto start = Clock::now();
  PgConn conn = ConnectRunRole(host, port);
  PGconn* c = conn.get();
  if (PQstatus(c) != CONNECTION_OK || !Exec(c, "BEGIN") || !Exec(c, declare.c_str())) return -1;
  PgResult prepared(PQprepare(c, mark.name, mark_text.c_str(), mark.inputs, nullptr));
  if (PQresultStatus(prepared.get()) != PGRES_COMMAND_OK) return -1;
  PgResult batch(PQexec(c, "FETCH 1000 FROM morvask_bew"));
  if (PQresultStatus(batch.get()) != PGRES_TUPLES_OK || PQenterPipelineMode(c) != 1) return -1;
  std::array<char, 512> line{};
  int in_window = 0;
  bool ok = true;
  for (;;) {
    const int rows = PQntuples(batch.get());
    for (int r = 0; r < rows; ++r) {
      size_t n = 0;
      for (int col = 0; col < kLineColumns; ++col) {
        const char* text = PQgetvalue(batch.get(), r, col);
        const size_t len = std::strlen(text);
        if (n + len + 1 < line.size()) {
          std::memcpy(line.data() + n, text, len);
          n += len;
          line[n++] = col == kLineColumns - 1 ? '\n' : ',';
        }
      }
      AppendBare(export_path.c_str(), line.data(), n, false);
      AppendBare(log_path.c_str(), line.data(), n / 2 + 1, true);
      std::array<const char*, 7> values{PQgetvalue(batch.get(), r, kVersionColumn),
                                        PQgetvalue(batch.get(), r, kRelationColumn)};
      for (int k = 0; k < 5; ++k) {
        const int col = kLineColumns + k;
        values[static_cast<size_t>(2 + k)] =
            PQgetisnull(batch.get(), r, col) ? nullptr : PQgetvalue(batch.get(), r, col);
      }
      if (in_window == 0) ok = Query(c, "SAVEPOINT morvask_statement") && ok;
      ok =
          PQsendQueryPrepared(c, mark.name, mark.inputs, values.data(), nullptr, nullptr, 0) == 1 &&
          ok;
      if (++in_window == kWindow) {
        ok = Query(c, "RELEASE SAVEPOINT morvask_statement") && PQpipelineSync(c) == 1 &&
             ReadWindow(c, in_window) && ok;
        in_window = 0;
      }
    }
    if (rows < kBatch) break;
    // The next batch behind the marks of the rows before it.
    const int window = in_window;
    if (window > 0) {
      ok = Query(c, "RELEASE SAVEPOINT morvask_statement") && PQpipelineSync(c) == 1 && ok;
    }
    ok = Query(c, "FETCH 1000 FROM morvask_bew") && PQpipelineSync(c) == 1 && ok;
    if (window > 0) ok = ReadWindow(c, window) && ok;
    in_window = 0;
    batch.reset();
    while (PGresult* raw = PQgetResult(c)) batch.reset(raw);
    ok = PQresultStatus(batch.get()) == PGRES_TUPLES_OK && AnswerSync(c) && ok;
    if (!ok) return -1;
  }
  if (in_window > 0) {
    ok = Query(c, "RELEASE SAVEPOINT morvask_statement") && PQpipelineSync(c) == 1 &&
         ReadWindow(c, in_window) && ok;
  }
  if (!ok || PQexitPipelineMode(c) != 1 || !Exec(c, "CLOSE morvask_bew")) return -1;
  // The run's purge: the same statement, after the marks.
  if (!Exec(c, purge.c_str())) return -1;
  // The run flushes its export lines to disk before it commits.
  const int fd = ::open(export_path.c_str(), O_RDONLY);
  ::fsync(fd);
  ::close(fd);
  if (!Exec(c, "COMMIT")) return -1;
  return Seconds(start);
}

// CPU seconds (user and system) of the bench process (RUSAGE_SELF) or of
// its ended children (RUSAGE_CHILDREN) so far.
double CpuSeconds(int who) {
  rusage used{};
  getrusage(who, &used);
  const auto seconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
  };
  return seconds(used.ru_utime) + seconds(used.ru_stime);
}

void FloorRuns(benchmark::State& state, int64_t n, int reps, std::vector<double> rtts) {
  const Server& s = TheServer();
  if (!FillPg(n)) return state.SkipWithError("filling the PostgreSQL table failed");
  Folders direct(s.user, s.password, s.Net8());
  std::string failure;
  std::vector<double> runs, floors, run_cpu, floor_cpu;
  double total = 0;
  for (auto _ : state) {
    std::printf("Morvask_PG and its pipeline floor, %lld bookings, MORVASK_MARK_WINDOW=%s\n",
                static_cast<long long>(n), Env("MORVASK_MARK_WINDOW", "(unset)").c_str());
    for (int i = 0; i < reps; ++i) {
      // Alternating which goes first, so that drift hits both sides.
      for (int side = 0; side < 2; ++side) {
        if ((side + i) % 2 == 0) {
          const double cpu = CpuSeconds(RUSAGE_CHILDREN);
          const double r = CheckedRun(direct.Run(MORVASK_BIN_DIR "/Morvask_PG"), direct, n,
                                      "Morvask_PG", failure);
          if (r < 0) return state.SkipWithError(failure.c_str());
          runs.push_back(r);
          run_cpu.push_back(CpuSeconds(RUSAGE_CHILDREN) - cpu);
          total += r;
        } else {
          const double cpu = CpuSeconds(RUSAGE_SELF);
          const double floor = RunFloor(direct, s.host, s.port);
          floor_cpu.push_back(CpuSeconds(RUSAGE_SELF) - cpu);
          const double f = CheckedRun(floor, direct, n, "the floor", failure);
          if (f < 0) return state.SkipWithError(failure.c_str());
          floors.push_back(f);
        }
      }
    }
    const double run_min = *std::min_element(runs.begin(), runs.end());
    const double floor_min = *std::min_element(floors.begin(), floors.end());
    std::printf(
        "direct, %d of each: Morvask_PG min %.3f s median %.3f s; floor min %.3f s"
        " median %.3f s\n",
        reps, run_min, Median(runs), floor_min, Median(floors));
    std::printf("direct: Morvask_PG / floor = %.3f (min), %.3f (median) (target <= 1.2)\n",
                run_min / floor_min, Median(runs) / Median(floors));
    std::printf("direct, client CPU (user + system), median: Morvask_PG %.3f s, floor %.3f s\n",
                Median(run_cpu), Median(floor_cpu));
    state.counters["direct_ratio_min"] = run_min / floor_min;
    state.counters["direct_ratio_median"] = Median(runs) / Median(floors);

    for (double rtt : rtts) {
      DelayLink link;
      if (!StartServerLink(link, rtt, failure)) return state.SkipWithError(failure.c_str());
      const std::string port = std::to_string(link.Port());
      Folders linked(s.user, s.password, "127.0.0.1:" + port + "/" + s.db);
      double seconds[2] = {0, 0};
      double flights[2] = {0, 0};
      for (int side = 0; side < 2; ++side) {
        const LinkCounts before = link.Counts();
        const double t = side == 0 ? CheckedRun(linked.Run(MORVASK_BIN_DIR "/Morvask_PG"), linked,
                                                n, "Morvask_PG", failure)
                                   : CheckedRun(RunFloor(linked, "127.0.0.1", port), linked, n,
                                                "the floor", failure);
        if (t < 0) return state.SkipWithError(failure.c_str());
        seconds[side] = t;
        flights[side] = FlightsPerBooking(link, before, n, failure);
        if (flights[side] < 0) return state.SkipWithError(failure.c_str());
        total += t;
      }
      std::printf(
          "%g ms link: Morvask_PG %.3f s, %.4f round trips/booking; floor %.3f s,"
          " %.4f round trips/booking; Morvask_PG / floor = %.3f (target <= 0.01 round"
          " trips/booking)\n",
          rtt, seconds[0], flights[0], seconds[1], flights[1], seconds[0] / seconds[1]);
      char name[48];
      std::snprintf(name, sizeof name, "rtt%gms_round_trips_per_booking", rtt);
      state.counters[name] = flights[0];
      std::snprintf(name, sizeof name, "rtt%gms_floor_round_trips_per_booking", rtt);
      state.counters[name] = flights[1];
    }
    std::fflush(stdout);
    state.SetIterationTime(total);
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (!ServerConfigured("pg_floor_bench")) return 2;
  const int64_t rows = std::strtoll(Env("MORVASK_BENCH_ROWS", "20000").c_str(), nullptr, 10);
  const int reps = std::atoi(Env("MORVASK_BENCH_REPS", "5").c_str());
  bool ok = false;
  const std::vector<double> rtts = LinkRoundTrips(Env("MORVASK_BENCH_LINK_RTTS", "2,20"), ok);
  if (rows < 1 || reps < 1 || !ok || rtts.empty()) {
    std::fprintf(stderr,
                 "pg_floor_bench: MORVASK_BENCH_ROWS and MORVASK_BENCH_REPS must be"
                 " numbers >= 1, MORVASK_BENCH_LINK_RTTS milliseconds > 0,"
                 " comma-separated\n");
    return 2;
  }
  return RunOnce(benchmark::RegisterBenchmark("FloorRuns", FloorRuns, rows, reps, rtts));
}

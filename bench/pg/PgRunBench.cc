// Whole runs of Morvask_PG over N pending bookings on the PostgreSQL server,
// next to whole runs of Morvask_SQLITE over the same generated bookings, and
// the bare floor of the PostgreSQL run measured in the same process: one
// connection, the booking cursor read 1000 rows per FETCH, per booking one
// export line and one protocol entry appended with bare open/write/close and
// one prepared update by key, then the flush of the export file and the
// commit. Prints bookings per second of each and Morvask_PG / floor.
//
// Server data from the environment as scripts/pg-test-server.sh writes it
// (MORVASK_PG_*); N from MORVASK_BENCH_ROWS (default 100000).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <libpq-fe.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "BareFileCalls.h"
#include "BenchServer.h"
#include "WholeRuns.h"
#include "bewgen/BookingFiles.h"
#include "bewgen/PgBookings.h"
#include "db/StatementTexts.h"
#include "db/pg/PgDialect.h"

namespace {

namespace fs = std::filesystem;

// Every booking pending, handed over, too young to purge and with a BewIDN
// the cursor delivers, as FillPg leaves the PostgreSQL table.
constexpr const char* kSqliteNormalise =
    "UPDATE Zkr321Bew SET BewUkz=NULL, BewSrc='50P', BewDat=datetime('now'),"
    " BewIDN=CASE WHEN BewIDN IS NULL OR BewIDN=' ' OR BewIDN='' THEN '9'||rowid ELSE BewIDN END;"
    "PRAGMA wal_checkpoint(TRUNCATE);";

std::string FillSqlite(const fs::path& master, int64_t rows) {
  BookingGen gen(42, std::chrono::sys_days{std::chrono::year{2026} / 12 / 1});
  std::string error = CreateBookingDatabase(master, MORVASK_SQLITE_DDL);
  if (error.empty()) error = InsertBookings(master, gen, rows);
  sqlite3* db = nullptr;
  sqlite3_open(master.c_str(), &db);
  if (error.empty() && sqlite3_exec(db, kSqliteNormalise, nullptr, nullptr, nullptr) != SQLITE_OK) {
    error = sqlite3_errmsg(db);
  }
  sqlite3_close(db);
  return error;
}

// The floor of a PostgreSQL run: the same statements and file calls with
// nothing in between. Seconds, or a negative time on failure.
double RunFloor(const Folders& folders) {
  const std::string declare = "DECLARE c NO SCROLL CURSOR FOR " +
                              std::string(FindPgStatement(SqlKind::kOpen, kBookingCursorText)->pg);
  const std::string mark(FindPgStatement(SqlKind::kUpdate, kMarkTransferText)->pg);
  const std::string export_path = folders.ExportFile();
  const std::string log_path = folders.LogFile();
  const auto start = Clock::now();
  PgConn conn = Connect(TheServer().user, TheServer().password);
  if (PQstatus(conn.get()) != CONNECTION_OK || !Exec(conn.get(), "BEGIN") ||
      !Exec(conn.get(), declare.c_str())) {
    return -1;
  }
  PgResult prepared(PQprepare(conn.get(), "mark", mark.c_str(), 5, nullptr));
  std::array<char, 512> line{};
  for (;;) {
    PgResult batch(PQexec(conn.get(), "FETCH 1000 FROM c"));
    const int rows = PQntuples(batch.get());
    for (int r = 0; r < rows; ++r) {
      size_t n = 0;
      for (int c = 0; c < 17; ++c) {
        const char* text = PQgetvalue(batch.get(), r, c);
        const size_t len = std::strlen(text);
        if (n + len + 1 < line.size()) {
          std::memcpy(line.data() + n, text, len);
          n += len;
          line[n++] = c == 16 ? '\n' : ',';
        }
      }
      AppendBare(export_path.c_str(), line.data(), n, false);
      AppendBare(log_path.c_str(), line.data(), n / 2 + 1, true);
      // The key columns: BewIDN, BewSto, BewDtm, BewUhr, BewLfn.
      std::array<const char*, 5> key{PQgetvalue(batch.get(), r, 2), PQgetvalue(batch.get(), r, 3),
                                     PQgetvalue(batch.get(), r, 4), PQgetvalue(batch.get(), r, 5),
                                     PQgetvalue(batch.get(), r, 6)};
      PgResult done(PQexecPrepared(conn.get(), "mark", 5, key.data(), nullptr, nullptr, 0));
    }
    if (rows < 1000) break;
  }
  Exec(conn.get(), "CLOSE c");
  // The run flushes its export lines to disk before it commits.
  const int fd = open(export_path.c_str(), O_RDONLY);
  fsync(fd);
  close(fd);
  if (!Exec(conn.get(), "COMMIT")) return -1;
  return Seconds(start);
}

void WholeRuns(benchmark::State& state) {
  const int64_t bookings = state.range(0);
  const Server& s = TheServer();
  Folders pg(s.user, s.password, s.Net8());
  Folders lite("zeit", "bench", "bew.db");
  const fs::path master = lite.root / "master.db";
  if (!FillPg(bookings)) return state.SkipWithError("filling the PostgreSQL table failed");
  if (std::string error = FillSqlite(master, bookings); !error.empty()) {
    return state.SkipWithError(("filling the SQLite file failed: " + error).c_str());
  }
  // Best of alternating rounds: the machine is shared.
  constexpr int kRounds = 3;
  double pg_run = 1e30, floor = 1e30, lite_run = 1e30;
  for (auto _ : state) {
    for (int i = 0; i < kRounds; ++i) {
      pg.Clear();
      const double f = RunFloor(pg);
      ResetPg();
      pg.Clear();
      const double r = pg.Run(MORVASK_BIN_DIR "/Morvask_PG");
      ResetPg();
      lite.Clear();
      const fs::path db = lite.run / "bew.db";
      for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(db.string() + suffix);
      fs::copy_file(master, db);
      const double l = lite.Run(MORVASK_BIN_DIR "/Morvask_SQLITE");
      if (f < 0 || r < 0 || l < 0) return state.SkipWithError("a run did not end with 1");
      floor = std::min(floor, f);
      pg_run = std::min(pg_run, r);
      lite_run = std::min(lite_run, l);
    }
    state.SetIterationTime(pg_run);
  }
  const double n = static_cast<double>(bookings);
  state.counters["pg_per_s"] = n / pg_run;
  state.counters["sqlite_per_s"] = n / lite_run;
  state.counters["floor_per_s"] = n / floor;
  state.counters["ratio_to_floor"] = pg_run / floor;
  std::printf(
      "N=%lld: Morvask_PG %.2f s (%.0f bookings/s), Morvask_SQLITE %.2f s (%.0f bookings/s),"
      " libpq floor %.2f s (%.0f bookings/s); Morvask_PG / floor = %.3f (target <= 1.25)\n",
      static_cast<long long>(bookings), pg_run, n / pg_run, lite_run, n / lite_run, floor,
      n / floor, pg_run / floor);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (!ServerConfigured("pg_run_bench")) return 2;
  const int64_t rows = std::strtoll(Env("MORVASK_BENCH_ROWS", "100000").c_str(), nullptr, 10);
  return RunOnce(benchmark::RegisterBenchmark("WholeRuns", WholeRuns)->Arg(rows));
}

// What a run of Morvask_PG costs by the size of its table, with and without
// the indexes that serve the cursor and the purge (zkr321bew_pending,
// zkr321bew_purge of sql/pg/zkr321bew.sql), as bench/e2e/IndexBench.cc
// measures Morvask_SQLITE: tables of 10k, 100k and 1M rows
// (MORVASK_BENCH_SIZES) transferred within the last 80 days, the newer the
// later inserted, hand over no booking and the 1,000 newest; then 100k pending bookings
// (MORVASK_BENCH_FULL) are handed over whole. The same table serves both sides: the indexes are
// dropped for a run without them and made again for one with them, and the
// pending rows are reset (and the table vacuumed and analyzed, as autovacuum
// does at a site) outside the timing. Needs a server: see docs/postgresql.md.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "BenchServer.h"
#include "IndexBenchTable.h"
#include "WholeRuns.h"
#include "bewgen/PgBookings.h"
#include "db/pg/PgPlan.h"

namespace {

PgConn Owner() { return Connect(TheServer().owner, TheServer().owner_password); }

// rows bookings, every one transferred within the last 80 days, the newer
// the later inserted, handed over ("50P" always is), with a BewIDN the
// cursor delivers.
bool Fill(int64_t rows) {
  PgConn owner = Owner();
  if (!Exec(owner.get(), "TRUNCATE keldomar.zkr321bew") || !Exec(owner.get(), "BEGIN"))
    return false;
  BookingGen gen(42, std::chrono::sys_days{std::chrono::year{2026} / 12 / 1});
  if (const std::string failed = CopyBookingsToPg(owner.get(), gen, rows); !failed.empty()) {
    std::fprintf(stderr, "loading the bookings failed: %s\n", failed.c_str());
    return false;
  }
  const std::string n = std::to_string(rows);
  return Exec(
             owner.get(),
             ("WITH n AS (SELECT ctid AS c, row_number() OVER (ORDER BY ctid) AS i"
              " FROM keldomar.zkr321bew) UPDATE keldomar.zkr321bew SET bewukz = 4,"
              " bewsrc = '50P', bewdat = localtimestamp(0) - (" +
              n + " - n.i) * 6912000 / " + n +
              " * interval '1 second', bewidn = CASE WHEN bewidn IS NULL OR bewidn IN ('', ' ')"
              " THEN '9' || substr(md5(ctid::text), 1, 12) ELSE bewidn END FROM n WHERE ctid = n.c")
                 .c_str()) &&
         Exec(owner.get(), "COMMIT") && Exec(owner.get(), "VACUUM ANALYZE keldomar.zkr321bew");
}

void Indexes(bool made) {
  PgConn owner = Owner();
  if (made) {
    Exec(owner.get(), "SET client_min_messages = warning");  // no notice for an index there
    Exec(owner.get(), (std::string(kPgPendingIndex).insert(12, " IF NOT EXISTS")).c_str());
    Exec(owner.get(), (std::string(kPgPurgeIndex).insert(12, " IF NOT EXISTS")).c_str());
  } else {
    Exec(owner.get(), "DROP INDEX IF EXISTS keldomar.zkr321bew_pending");
    Exec(owner.get(), "DROP INDEX IF EXISTS keldomar.zkr321bew_purge");
  }
}

// The newest pending bookings pending (by bewdat, which follows the
// insertion), the others transferred.
void Pending(int64_t pending) {
  PgConn owner = Owner();
  Exec(owner.get(), "UPDATE keldomar.zkr321bew SET bewukz = 4 WHERE bewukz IS DISTINCT FROM 4");
  if (pending > 0) {
    Exec(owner.get(),
         ("UPDATE keldomar.zkr321bew SET bewukz = NULL, bewudt = NULL WHERE ctid IN (SELECT ctid"
          " FROM keldomar.zkr321bew ORDER BY bewdat DESC LIMIT " +
          std::to_string(pending) + ")")
             .c_str());
  }
  Exec(owner.get(), "VACUUM ANALYZE keldomar.zkr321bew");
}

void PgIndexRuns(benchmark::State& state) {
  const IndexBenchPlan plan = IndexBenchPlanFromEnv();
  IndexBenchTable table("PostgreSQL", plan);
  const Server& server = TheServer();
  const Folders folders(server.user, server.password, server.Net8());
  auto round = [&](int64_t rows, int64_t pending) {
    for (const bool indexes : {true, false}) {
      Indexes(indexes);
      Pending(pending);
      folders.Clear();
      table.Add(rows, pending, indexes, folders.Run(MORVASK_BIN_DIR "/Morvask_PG"));
    }
  };
  for (auto _ : state) {
    for (const int64_t rows : plan.sizes) {
      if (!Fill(rows)) state.SkipWithError("the table was not filled");
      for (const int64_t pending : {int64_t{0}, plan.pending}) {
        for (int i = 0; i < plan.rounds; ++i) round(rows, pending);
        table.PrintSize(rows, pending);
      }
    }
    if (!Fill(plan.full)) state.SkipWithError("the table was not filled");
    for (int i = 0; i < plan.rounds; ++i) round(plan.full, plan.full);
    state.SetIterationTime(table.Summary());
  }
  Indexes(true);  // the server's table as its declaration has it
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (!ServerConfigured("pg_index_bench")) return 2;
  return RunOnce(benchmark::RegisterBenchmark("PgIndexRuns", PgIndexRuns));
}

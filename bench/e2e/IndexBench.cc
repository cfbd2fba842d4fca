// What a run of Morvask_SQLITE costs by the size of its table, with and
// without the indexes that serve the cursor and the purge
// (Zkr321Bew_Pending, Zkr321Bew_Purge of sql/sqlite/zkr321bew.sql).
//
// Tables of 10k, 100k and 1M rows (MORVASK_BENCH_SIZES), transferred within
// the last 80 days as a site keeps them, the newer the later inserted, hand
// over no booking (an empty run) and 1,000 bookings: the newest rows, as at a
// site where each run hands over what arrived since the run before; then a table of 100k bookings
// (MORVASK_BENCH_FULL), every one pending, is handed over whole. Runs with
// and without the indexes alternate, MORVASK_BENCH_ROUNDS times (default 5),
// and the pending rows are reset outside the timing. Prints per size the
// min and median of each, the growth from the smallest table (target <= 2 at
// 1M with the indexes) and, for the full runs, with / without (target <= 1.1).
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "IndexBenchTable.h"
#include "bewgen/BookingFiles.h"
#include "kit/Process.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

bool Exec(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  bool ok = sqlite3_open(path.c_str(), &db) == SQLITE_OK &&
            sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
  if (!ok) std::fprintf(stderr, "bench: %s\n", sqlite3_errmsg(db));
  sqlite3_close(db);
  return ok;
}

// One installation with its own table of rows bookings, with or without the
// two indexes.
struct Site {
  fs::path root, run, target, log;
  int64_t rows;
  bool indexes;

  Site(int64_t rows_, bool indexes_) : rows(rows_), indexes(indexes_) {
    std::string pattern = (fs::temp_directory_path() / "morvask-index-bench-XXXXXX").string();
    root = mkdtemp(pattern.data());
    run = root / "inst/run";
    target = root / "inst/export";
    log = root / "Velunaris_php/log";
    for (const auto& dir : {run, target, log}) fs::create_directories(dir);
    BookingGen gen(42, std::chrono::sys_days{std::chrono::year{2026} / 12 / 1});
    std::string error = CreateBookingDatabase(Db(), MORVASK_SQLITE_DDL);
    if (error.empty()) error = InsertBookings(Db(), gen, rows);
    if (!error.empty()) std::fprintf(stderr, "bench setup: %s\n", error.c_str());
    // Handed over ("50P" always is), within three months and the newer the
    // later inserted, every BewIDN one the cursor delivers.
    const std::string n = std::to_string(rows);
    Exec(Db(),
         "UPDATE Zkr321Bew SET BewUkz=4, BewSrc='50P', BewDat=datetime('now','localtime','-'||((" +
             n + "-rowid)*6912000/" + n +
             ")||' seconds'), BewIDN=CASE WHEN BewIDN IS NULL OR BewIDN=' ' OR BewIDN=''"
             " THEN '9'||rowid ELSE BewIDN END");
    if (!indexes) Exec(Db(), "DROP INDEX Zkr321Bew_Pending; DROP INDEX Zkr321Bew_Purge;");
    Exec(Db(), "PRAGMA wal_checkpoint(TRUNCATE)");
    for (const auto& [key, value] :
         {std::pair{"LOGIN", "zeit"}, std::pair{"PASS", "bench"}, std::pair{"NET8", "bew.db"}}) {
      RunProcess(MORVASK_BIN_DIR "/velunaris-ini",
                 {"set", (run / "Velunaris.ini").string(), key, value}, {});
    }
  }
  ~Site() { fs::remove_all(root); }

  std::string Db() const { return (run / "bew.db").string(); }

  // The newest pending bookings pending, every other one transferred.
  void Pending(int64_t pending) const {
    Exec(Db(),
         "UPDATE Zkr321Bew SET BewUkz=4 WHERE BewUkz IS NOT 4;"
         "UPDATE Zkr321Bew SET BewUkz=NULL, BewUdt=NULL WHERE rowid>" +
             std::to_string(rows - pending) + ";PRAGMA wal_checkpoint(TRUNCATE);");
    fs::remove(target / "BEWDATA.dat");
    fs::remove(log / "Kortivane#Log.txt");
    fs::remove(log / "Kortivane#Log_bak.txt");
  }

  // The run's wall time; negative when it did not end with 1.
  double Run() const {
    ProcessOptions options;
    options.cwd = run.string();
    const auto start = Clock::now();
    const int code =
        RunProcess(MORVASK_BIN_DIR "/Morvask_SQLITE", {"Velunaris.ini", "../export"}, options)
            .exit_code;
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return code == 1 ? seconds : -1;
  }
};

void IndexRuns(benchmark::State& state) {
  const IndexBenchPlan plan = IndexBenchPlanFromEnv();
  IndexBenchTable table("SQLite", plan);
  for (auto _ : state) {
    for (const int64_t rows : plan.sizes) {
      const Site with(rows, true), without(rows, false);
      for (const int64_t pending : {int64_t{0}, plan.pending}) {
        for (int round = 0; round < plan.rounds; ++round) {
          for (const Site* site : {&with, &without}) {
            site->Pending(pending);
            table.Add(rows, pending, site->indexes, site->Run());
          }
        }
        table.PrintSize(rows, pending);
      }
    }
    const Site with(plan.full, true), without(plan.full, false);
    for (int round = 0; round < plan.rounds; ++round) {
      for (const Site* site : {&with, &without}) {
        site->Pending(plan.full);
        table.Add(plan.full, plan.full, site->indexes, site->Run());
      }
    }
    state.SetIterationTime(table.Summary());
  }
}

BENCHMARK(IndexRuns)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

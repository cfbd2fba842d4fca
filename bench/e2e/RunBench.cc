// Whole runs of Morvask_SQLITE over N pending bookings, against the bare
// floor of the same work measured in the same run: one step of the cursor,
// one export line appended and one protocol entry written with bare
// open/write/close, and one bound update of the row by its rowid per booking,
// then the run's purge, the commit and the close.
// The floor sizes its page cache as the program does, and runs in a child
// process of its own, as the program does. Prints, per size and
// declaration, the ratio program/floor (min and median over alternating
// rounds), the cost per booking and the peak resident memory of the run, and
// how both grew from the first (smallest) size, the cost beside the floor's.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "BareFileCalls.h"
#include "Median.h"
#include "SqliteStatementText.h"
#include "bewgen/BookingFiles.h"
#include "db/StatementTexts.h"
#include "db/sqlite/SqliteFile.h"
#include "db/sqlite/SqliteFunctions.h"
#include "kit/Process.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

bool Exec(sqlite3* db, const char* sql) {
  return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

// One installation: run folder, target folder, protocol folder, and a master
// database of N bookings that every one of them hands over.
struct Installation {
  fs::path root, run, target, log, master;

  Installation(int64_t bookings, const char* ddl) {
    std::string pattern = (fs::temp_directory_path() / "morvask-e2e-bench-XXXXXX").string();
    root = mkdtemp(pattern.data());
    run = root / "inst/run";
    target = root / "inst/export";
    log = root / "Velunaris_php/log";
    master = root / "master.db";
    for (const auto& dir : {run, target, log}) fs::create_directories(dir);
    BookingGen gen(42, std::chrono::sys_days{std::chrono::year{2026} / 12 / 1});
    std::string error = CreateBookingDatabase(master, ddl);
    if (error.empty()) error = InsertBookings(master, gen, bookings);
    sqlite3* db = nullptr;
    sqlite3_open(master.c_str(), &db);
    // Every row pending, handed over ("50P" always is) and too young to purge,
    // so the run and the floor do the same work per row.
    if (!Exec(db,
              "UPDATE Zkr321Bew SET BewUkz=NULL, BewSrc='50P', BewDat=datetime('now'),"
              " BewIDN=CASE WHEN BewIDN IS NULL OR BewIDN=' ' OR BewIDN='' THEN '9'||rowid"
              " ELSE BewIDN END;"
              "PRAGMA wal_checkpoint(TRUNCATE);")) {
      error = sqlite3_errmsg(db);
    }
    sqlite3_close(db);
    const std::string ini = (run / "Velunaris.ini").string();
    for (const auto& [key, value] :
         {std::pair{"LOGIN", "zeit"}, std::pair{"PASS", "bench"}, std::pair{"NET8", "bew.db"}}) {
      if (RunProcess(MORVASK_BIN_DIR "/velunaris-ini", {"set", ini, key, value}, {}).exit_code != 0)
        error = "velunaris-ini failed";
    }
    if (!error.empty()) std::fprintf(stderr, "bench setup: %s\n", error.c_str());
  }
  ~Installation() { fs::remove_all(root); }

  std::string Db() const { return (run / "bew.db").string(); }

  void Fresh() const {
    for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(Db() + suffix);
    fs::copy_file(master, Db());
    fs::remove(target / "BEWDATA.dat");
    fs::remove(log / "Kortivane#Log.txt");
    fs::remove(log / "Kortivane#Log_bak.txt");
  }
};

struct RunResult {
  double seconds = 0;
  long peak_kib = 0;
  int exit_code = -1;
};

RunResult RunMorvask(const Installation& inst) {
  ProcessOptions options;
  options.cwd = inst.run.string();
  const auto start = Clock::now();
  const ProcessResult p =
      RunProcess(MORVASK_BIN_DIR "/Morvask_SQLITE", {"Velunaris.ini", "../export"}, options);
  RunResult r;
  r.seconds = Seconds(start);
  r.peak_kib = p.peak_rss_kib;
  r.exit_code = p.exit_code;
  return r;
}

// The floor: the same database and file work with nothing in between.
double RunFloor(const Installation& inst) {
  const std::string export_path = (inst.target / "BEWDATA.dat").string();
  const std::string log_path = (inst.log / "Kortivane#Log.txt").string();
  const auto start = Clock::now();
  sqlite3* raw = nullptr;
  sqlite3_open_v2(inst.Db().c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr);
  DbHandle writer(raw);
  RegisterSqliteFunctions(writer.get());
  // The program's cache for the marks, so that the ratio compares like with like.
  SizeSqliteCache(writer.get());
  Exec(writer.get(), "BEGIN IMMEDIATE");
  sqlite3_open_v2(inst.Db().c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
  DbHandle reader(raw);
  RegisterSqliteFunctions(reader.get());
  Exec(reader.get(), "BEGIN");
  sqlite3_stmt* stmt = nullptr;
  const auto cursor_sql = SqliteStatementText(kBookingCursorText);
  sqlite3_prepare_v2(reader.get(), cursor_sql.data(), static_cast<int>(cursor_sql.size()), &stmt,
                     nullptr);
  StmtHandle cursor(stmt);
  const auto update_sql = SqliteStatementText(kMarkTransferText);
  sqlite3_prepare_v2(writer.get(), update_sql.data(), static_cast<int>(update_sql.size()), &stmt,
                     nullptr);
  StmtHandle update(stmt);

  std::array<char, 512> line{};
  while (sqlite3_step(cursor.get()) == SQLITE_ROW) {
    size_t n = 0;
    for (int c = 0; c < 17; ++c) {
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(cursor.get(), c));
      const size_t len = text ? std::strlen(text) : 0;
      if (n + len + 1 < line.size()) {
        std::memcpy(line.data() + n, text ? text : "", len);
        n += len;
        line[n++] = c == 16 ? '\n' : ',';
      }
    }
    AppendBare(export_path.c_str(), line.data(), n, false);
    AppendBare(log_path.c_str(), line.data(), n / 2 + 1, true);
    // The row is found again by its rowid, the cursor's last column.
    sqlite3_bind_int64(update.get(), 1, sqlite3_column_int64(cursor.get(), 17));
    sqlite3_step(update.get());
    sqlite3_reset(update.get());
  }
  cursor.reset();
  Exec(reader.get(), "COMMIT");
  // The run's purge: the same statement, after the marks.
  Exec(writer.get(), std::string(SqliteStatementText(kDeleteOldText)).c_str());
  // The run flushes its export lines to disk before it commits.
  const int fd = open(export_path.c_str(), O_RDONLY);
  fsync(fd);
  close(fd);
  Exec(writer.get(), "COMMIT");
  // A program closes its database, and SQLite's last close checkpoints the
  // WAL into the file, as the run's does.
  update.reset();
  reader.reset();
  writer.reset();
  return Seconds(start);
}

// The floor in a child process of its own. A run's peak memory is measured
// from the fork that starts it, which begins as a copy of this process: a
// floor run here would leave its page cache in that copy and add it to the
// run's peak.
double RunFloorInChild(const Installation& inst) {
  std::array<int, 2> pipe_fds{};
  if (pipe(pipe_fds.data()) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    close(pipe_fds[0]);
    const double seconds = RunFloor(inst);
    const bool sent = write(pipe_fds[1], &seconds, sizeof seconds) == sizeof seconds;
    _exit(sent ? 0 : 1);
  }
  close(pipe_fds[1]);
  double seconds = -1;
  if (pid < 0 || read(pipe_fds[0], &seconds, sizeof seconds) != sizeof seconds) seconds = -1;
  close(pipe_fds[0]);
  if (pid > 0) waitpid(pid, nullptr, 0);
  return seconds;
}

// The two declarations of the booking table a site may have.
struct Declaration {
  const char* name;
  const char* ddl;
};
constexpr Declaration kDeclarations[] = {{"shipped", MORVASK_SQLITE_DDL},
                                         {"plain", MORVASK_SQLITE_PLAIN_DDL}};

// What the smallest size gave, by declaration: the base of the growth below.
struct Base {
  double us_per_booking = 0;
  double floor_us_per_booking = 0;
  long peak_kib = 0;
};
std::map<std::string, Base>& Bases() {
  static std::map<std::string, Base> bases;
  return bases;
}

void WholeRun(benchmark::State& state) {
  const int64_t bookings = state.range(0);
  const Declaration& declaration = kDeclarations[state.range(1)];
  Installation inst(bookings, declaration.ddl);
  // A few alternating rounds of floor and program: the machine is shared.
  // MORVASK_BENCH_ROUNDS overrides how many (default: 3 up to 100k, else 1).
  int rounds = bookings <= 100000 ? 3 : 1;
  if (const char* env = std::getenv("MORVASK_BENCH_ROUNDS"); env != nullptr && std::atoi(env) > 0)
    rounds = std::atoi(env);
  std::vector<double> runs, floors, ratios;
  long peak_kib = 0;
  for (auto _ : state) {
    for (int i = 0; i < rounds; ++i) {
      inst.Fresh();
      const double floor = RunFloorInChild(inst);
      if (floor <= 0) state.SkipWithError("the floor did not run");
      inst.Fresh();
      const RunResult r = RunMorvask(inst);
      if (r.exit_code != 1) state.SkipWithError("the run did not end with 1");
      runs.push_back(r.seconds);
      floors.push_back(floor);
      ratios.push_back(r.seconds / floor);
      peak_kib = std::max(peak_kib, r.peak_kib);
    }
    state.SetIterationTime(*std::min_element(runs.begin(), runs.end()));
  }
  const double best = *std::min_element(runs.begin(), runs.end());
  const double best_floor = *std::min_element(floors.begin(), floors.end());
  const double us = best / static_cast<double>(bookings) * 1e6;
  const double floor_us = best_floor / static_cast<double>(bookings) * 1e6;
  Base& base = Bases().try_emplace(declaration.name, Base{us, floor_us, peak_kib}).first->second;
  state.counters["bookings_per_s"] = static_cast<double>(bookings) / best;
  state.counters["floor_s"] = best_floor;
  state.counters["ratio_to_floor"] = best / best_floor;
  state.counters["peak_rss_KiB"] = static_cast<double>(peak_kib);
  std::printf(
      "N=%lld, %s declaration, %d rounds: run %.2f s (median %.2f), floor %.2f s "
      "(median %.2f); ratio program/floor min %.3f, median %.3f, of the best runs %.3f "
      "(target <= 1.15); %.2f us/booking, %.2fx the first size's (target <= 1.3 at 1M; the "
      "floor's %.2fx); peak RSS %ld KiB, %+ld KiB above the first size's (target <= %d)\n",
      static_cast<long long>(bookings), declaration.name, rounds, best, Median(runs), best_floor,
      Median(floors), *std::min_element(ratios.begin(), ratios.end()), Median(ratios),
      best / best_floor, us, us / base.us_per_booking, floor_us / base.floor_us_per_booking,
      peak_kib, peak_kib - base.peak_kib, 128 * 1024);
  std::fflush(stdout);
}

// Arguments: the number of bookings, the declaration (0 shipped, 1 plain).
BENCHMARK(WholeRun)
    ->ArgsProduct({{10000, 100000, 1000000}, {0, 1}})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

}  // namespace

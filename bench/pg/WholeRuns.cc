/*
 * Builds the shared setup for whole-run benchmarks: a temporary installation tree whose settings
 * file is written through velunaris-ini, timed child runs of an executable, and the PostgreSQL
 * booking table filled or reset as the owner role. FillPg truncates, loads generated bookings in
 * one transaction, sets every row pending, then vacuums; ResetPg clears the marks a run set, so
 * each round starts from the same rows.
 */
#include "WholeRuns.h"

#include <stdlib.h>

#include <cstdio>
#include <utility>

#include "BenchServer.h"
#include "bewgen/PgBookings.h"
#include "kit/Process.h"

namespace fs = std::filesystem;

int RunOnce(benchmark::internal::Benchmark* whole_runs) {
  // Manual time: the benchmark body reports its own seconds through SetIterationTime.
  whole_runs->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

double Seconds(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

int RunProgram(const std::string& program, const std::vector<std::string>& args,
               const std::string& cwd) {
  ProcessOptions options;
  options.cwd = cwd;
  return RunProcess(program, args, options).exit_code;
}

Folders::Folders(const std::string& login, const std::string& password, const std::string& net8) {
  // mkdtemp overwrites the XXXXXX in place, so the pattern must be a mutable buffer.
  std::string pattern = (fs::temp_directory_path() / "morvask-pg-run-bench-XXXXXX").string();
  root = mkdtemp(pattern.data());
  run = root / "inst/run";
  target = root / "inst/export";
  // From run (root/inst/run) this is ../../Velunaris_php/log, where the runs write their protocol.
  log = root / "Velunaris_php/log";
  for (const auto& dir : {run, target, log}) fs::create_directories(dir);
  const std::string ini = (run / "Velunaris.ini").string();
  for (const auto& [key, value] :
       {std::pair{"LOGIN", login}, std::pair{"PASS", password}, std::pair{"NET8", net8}}) {
    RunProgram(MORVASK_BIN_DIR "/velunaris-ini", {"set", ini, key, value}, "");
  }
}

Folders::~Folders() { fs::remove_all(root); }

void Folders::Clear() const {
  fs::remove(ExportFile());
  fs::remove(LogFile());
  fs::remove(log / "Kortivane#Log_bak.txt");
}

double Folders::Run(const char* executable) const {
  const auto start = Clock::now();
  // Both arguments are relative to run, so "../export" names target.
  const int code = RunProgram(executable, {"Velunaris.ini", "../export"}, run.string());
  const double seconds = Seconds(start);
  // Only exit code 1 counts as success; 0 or any other code gives -1.
  return code == 1 ? seconds : -1;
}

namespace {

// A blank BewIDN becomes '9' plus 12 hex digits of the md5 of the row's ctid.
constexpr const char* kPgNormalise =
    "UPDATE keldomar.zkr321bew SET bewukz = NULL, bewudt = NULL, bewsrc = '50P',"
    " bewdat = localtimestamp(0),"
    " bewidn = CASE WHEN bewidn IS NULL OR bewidn IN ('', ' ') THEN '9' || substr(md5(ctid::text),"
    " 1, 12) ELSE bewidn END";

}  // namespace

bool FillPg(int64_t rows) {
  PgConn owner = Connect(TheServer().owner, TheServer().owner_password);
  if (PQstatus(owner.get()) != CONNECTION_OK) return false;
  if (!Exec(owner.get(), "TRUNCATE keldomar.zkr321bew") || !Exec(owner.get(), "BEGIN")) {
    return false;
  }
  BookingGen gen(42, std::chrono::sys_days{std::chrono::year{2026} / 12 / 1});
  const std::string failed = CopyBookingsToPg(owner.get(), gen, rows);
  if (!failed.empty()) {
    std::fprintf(stderr, "loading the bookings failed: %s\n", failed.c_str());
    return false;
  }
  // VACUUM follows COMMIT because PostgreSQL rejects it inside a transaction block.
  return Exec(owner.get(), kPgNormalise) && Exec(owner.get(), "COMMIT") &&
         Exec(owner.get(), "VACUUM ANALYZE keldomar.zkr321bew");
}

void ResetPg() {
  PgConn owner = Connect(TheServer().owner, TheServer().owner_password);
  Exec(owner.get(), "UPDATE keldomar.zkr321bew SET bewukz = NULL, bewudt = NULL");
  Exec(owner.get(), "VACUUM ANALYZE keldomar.zkr321bew");
}

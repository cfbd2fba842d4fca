// What the benchmarks of whole Morvask_PG runs share: an installation's
// folders with its settings file, and the booking table on the server
// filled with N pending bookings and reset to pending after a run.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

using Clock = std::chrono::steady_clock;

// Runs the one benchmark of a whole-run program: one iteration, timed by the
// program itself in seconds. The program's exit code.
int RunOnce(benchmark::internal::Benchmark* whole_runs);

double Seconds(Clock::time_point start);

// Runs a program in cwd and waits for it. The exit code, or -1 when it did
// not end by itself.
int RunProgram(const std::string& program, const std::vector<std::string>& args,
               const std::string& cwd);

// An installation's folders: the run folder with the settings file, the
// target folder and the protocol folder at ../../Velunaris_php/log.
struct Folders {
  std::filesystem::path root, run, target, log;

  Folders(const std::string& login, const std::string& password, const std::string& net8);
  ~Folders();
  Folders(const Folders&) = delete;
  Folders& operator=(const Folders&) = delete;

  std::string ExportFile() const { return (target / "BEWDATA.dat").string(); }
  std::string LogFile() const { return (log / "Kortivane#Log.txt").string(); }

  void Clear() const;

  // Runs the executable; its wall time, or a negative time when it did not end with 1.
  double Run(const char* executable) const;
};

// Fills the booking table with rows generated bookings, every one pending,
// handed over ("50P" always is), too young to purge and with a BewIDN the
// cursor delivers, so that every run does the same work per booking.
bool FillPg(int64_t rows);

// Every booking pending again after a run committed its marks.
void ResetPg();

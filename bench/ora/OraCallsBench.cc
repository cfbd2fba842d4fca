// Whole runs of Morvask_ORA over N pending bookings on the client stand-in's
// table, marks waiting for each answer (MORVASK_MARK_WINDOW=1) next to marks
// in flight (the default window): the calls that would go to a server
// (executes, fetches beyond the rows prefetched, commits, rollbacks), as the
// stand-in logs them, per booking, and the wall time of each run.
//
// N from MORVASK_BENCH_ROWS (default 20000).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "OraTestDatabase.h"
#include "kit/ExpectedLines.h"
#include "kit/Installation.h"

namespace {

struct Figures {
  int exit_code = -1;
  long calls = 0;
  double seconds = 0;
};

Figures RunWithWindow(const std::vector<Booking>& bookings, const char* window) {
  Installation inst{MakeOraTestDatabase};
  auto& db = static_cast<OraTestDatabase&>(*inst.db);
  db.Activate();
  inst.WriteSettings();
  inst.Insert(bookings);
  const std::string log = inst.root + "/calls.log";
  ::setenv("MORVASK_FAKE_OCI_LOG", log.c_str(), 1);
  if (window != nullptr) ::setenv("MORVASK_MARK_WINDOW", window, 1);
  const auto start = std::chrono::steady_clock::now();
  Figures figures;
  figures.exit_code = inst.Run({"Velunaris.ini", "../export"}).exit_code;
  figures.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ::unsetenv("MORVASK_MARK_WINDOW");
  std::ifstream in(log);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("ServerCall\t", 0) == 0) ++figures.calls;
  }
  return figures;
}

}  // namespace

int main() {
  const char* rows = std::getenv("MORVASK_BENCH_ROWS");
  const int n = rows != nullptr ? std::atoi(rows) : 20000;
  std::vector<Booking> bookings;
  for (int i = 0; i < n; ++i) bookings.push_back(HandedOver(std::to_string(100000 + i)));

  const Figures waiting = RunWithWindow(bookings, "1");
  const Figures in_flight = RunWithWindow(bookings, nullptr);
  std::printf("Morvask_ORA on the stand-in, %d bookings:\n", n);
  std::printf(
      "  marks waiting for each answer: exit %d, %ld server calls, %.4f per booking, %.2f s\n",
      waiting.exit_code, waiting.calls, static_cast<double>(waiting.calls) / n, waiting.seconds);
  std::printf(
      "  marks in flight (default window): exit %d, %ld server calls, %.4f per booking, "
      "%.2f s (target <= 0.02 per booking)\n",
      in_flight.exit_code, in_flight.calls, static_cast<double>(in_flight.calls) / n,
      in_flight.seconds);
  return waiting.exit_code == 1 && in_flight.exit_code == 1 ? 0 : 1;
}

// What the index benchmarks of both backends share: their plan from the
// environment, and the table of run times they print, with the ratios side
// by side (bench/e2e/IndexBench.cc, bench/pg/PgIndexBench.cc).
#pragma once

#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "Median.h"

struct IndexBenchPlan {
  std::vector<int64_t> sizes{10000, 100000, 1000000};  // MORVASK_BENCH_SIZES=10000,100000
  int64_t pending = 1000;                              // bookings of a run that hands over
  int64_t full = 100000;                               // MORVASK_BENCH_FULL: a whole table
  int rounds = 5;                                      // MORVASK_BENCH_ROUNDS
};

// Each variable left unset, empty or not positive keeps the default in the plan;
// MORVASK_BENCH_SIZES, once set and not empty, replaces the whole default list with the sizes it
// names.
inline IndexBenchPlan IndexBenchPlanFromEnv() {
  IndexBenchPlan plan;
  if (const char* sizes = std::getenv("MORVASK_BENCH_SIZES"); sizes != nullptr && *sizes != 0) {
    plan.sizes.clear();
    // Reads comma-separated numbers; for "10000,100000" strtoll stops at the comma, p steps past
    // it, and the second number ends the loop at the terminating zero.
    for (const char* p = sizes; *p != 0;) {
      char* end = nullptr;
      const long long n = std::strtoll(p, &end, 10);
      // No digits at p: parsing stops here, and the sizes read so far are kept.
      if (end == p) break;
      // Zero and negative sizes are skipped rather than kept.
      if (n > 0) plan.sizes.push_back(n);
      p = *end == ',' ? end + 1 : end;
    }
  }
  if (const char* full = std::getenv("MORVASK_BENCH_FULL"); full != nullptr && std::atoll(full) > 0)
    plan.full = std::atoll(full);
  if (const char* rounds = std::getenv("MORVASK_BENCH_ROUNDS");
      rounds != nullptr && std::atoi(rounds) > 0)
    plan.rounds = std::atoi(rounds);
  return plan;
}

// Collects each run's time under its rows, bookings and indexes, then prints one line per
// combination with the growth from the smallest size, and finally the full runs with the
// with/without ratios.
class IndexBenchTable {
 public:
  IndexBenchTable(const char* backend, IndexBenchPlan plan)
      : backend_(backend), plan_(std::move(plan)) {
    std::printf("%s: %d rounds, runs with and without the indexes alternating\n", backend_,
                plan_.rounds);
    // The column widths here match the format in Print, so the values line up under these
    // headings.
    std::printf("%-9s %-9s %-8s %9s %9s %9s %9s %12s\n", "rows", "bookings", "indexes", "min s",
                "median s", "x smallest", "(median)", "failed runs");
    std::fflush(stdout);
  }

  // A run's wall time; a negative one is a run that did not end with 1.
  void Add(int64_t rows, int64_t bookings, bool indexes, double seconds) {
    // operator[] creates an empty Samples the first time a combination is seen.
    Samples& s = samples_[{rows, bookings, indexes}];
    if (seconds < 0) {
      ++s.failed;
    } else {
      s.seconds.push_back(seconds);
    }
  }

  void PrintSize(int64_t rows, int64_t bookings) {
    // The line with the indexes is printed first, then the one without.
    for (const bool indexes : {true, false}) Print(rows, bookings, indexes);
    std::fflush(stdout);
  }

  // The full runs and the ratios; returns the best full run with the indexes.
  double Summary() {
    // The full runs are printed through Print, which sets their growth to 1.0 because no smaller
    // table of that kind exists.
    PrintSize(plan_.full, plan_.full);
    // These references stay valid while Growth inserts further keys, because std::map never moves
    // its elements.
    const Samples& with = samples_[{plan_.full, plan_.full, true}];
    const Samples& without = samples_[{plan_.full, plan_.full, false}];
    std::printf("%s: growth from %lld rows with the indexes (target <= 2 at 1M; min / median):",
                backend_, static_cast<long long>(plan_.sizes.front()));
    // Every growth is taken against sizes.front() with the same bookings and indexes; for example,
    // a 0.5 s minimum at 10k rows and 0.9 s at 1M rows prints 1.80.
    for (const int64_t bookings : {int64_t{0}, plan_.pending}) {
      for (const int64_t rows : plan_.sizes) {
        const auto [min, median] = Growth(rows, bookings, true);
        std::printf(" %lld bookings on %lld rows %.2f / %.2f;", static_cast<long long>(bookings),
                    static_cast<long long>(rows), min, median);
      }
    }
    std::printf("\n%s: the same without them:", backend_);
    for (const int64_t bookings : {int64_t{0}, plan_.pending}) {
      for (const int64_t rows : plan_.sizes) {
        const auto [min, median] = Growth(rows, bookings, false);
        std::printf(" %lld bookings on %lld rows %.2f / %.2f;", static_cast<long long>(bookings),
                    static_cast<long long>(rows), min, median);
      }
    }
    // Both the minimum and the median ratio compare with-index runs to without-index runs of the
    // full table.
    std::printf(
        "\n%s: full run of %lld bookings, with / without the indexes %.3f (min) / %.3f "
        "(median) (target <= 1.1)\n",
        backend_, static_cast<long long>(plan_.full), Min(with) / Min(without),
        Median(with.seconds) / Median(without.seconds));
    std::fflush(stdout);
    // Returns 0 when no full run with the indexes succeeded.
    return Min(with);
  }

 private:
  struct Samples {
    std::vector<double> seconds;
    int failed = 0;
  };
  using Key = std::tuple<int64_t, int64_t, bool>;

  static double Min(const Samples& s) {
    // Gives 0 for a combination whose runs all failed or that never ran.
    return s.seconds.empty() ? 0 : *std::min_element(s.seconds.begin(), s.seconds.end());
  }

  std::pair<double, double> Growth(int64_t rows, int64_t bookings, bool indexes) {
    const Samples& base = samples_[{plan_.sizes.front(), bookings, indexes}];
    const Samples& s = samples_[{rows, bookings, indexes}];
    // Gives 0 / 0 when either side has no successful run, so nothing is divided by an empty
    // result.
    if (base.seconds.empty() || s.seconds.empty()) return {0, 0};
    return {Min(s) / Min(base), Median(s.seconds) / Median(base.seconds)};
  }

  void Print(int64_t rows, int64_t bookings, bool indexes) {
    const Samples& s = samples_[{rows, bookings, indexes}];
    // Any run that hands over the whole full table is not compared with a smaller size.
    const auto [min, median] = rows == plan_.full && bookings == plan_.full
                                   ? std::pair{1.0, 1.0}
                                   : Growth(rows, bookings, indexes);
    std::printf("%-9lld %-9lld %-8s %9.3f %9.3f %9.2f %9.2f %12d\n", static_cast<long long>(rows),
                static_cast<long long>(bookings), indexes ? "with" : "without", Min(s),
                Median(s.seconds), min, median, s.failed);
  }

  const char* backend_;
  IndexBenchPlan plan_;
  // The std::map keeps the keys sorted and never moves its elements, so references taken from it
  // stay valid.
  std::map<Key, Samples> samples_;
};

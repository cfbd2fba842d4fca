// What the benchmarks of whole Morvask_PG runs through the test kit's delay
// link share: the round trips of MORVASK_BENCH_LINK_RTTS, a link to the
// benchmark's server, a run's wall time checked by its export lines, and the
// round trips a run made through the link.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "WholeRuns.h"
#include "kit/DelayLink.h"

// The round trips of a comma-separated list in ms, without 0; empty with ok
// false when an entry is not a number >= 0.
std::vector<double> LinkRoundTrips(const std::string& list, bool& ok);

// Starts link between the runs and the benchmark's server, holding each
// round trip back by rtt_ms; false with the reason when it does not start.
bool StartServerLink(DelayLink& link, double rtt_ms, std::string& failure);

// A run's wall time checked (who names the side): one export line per
// booking; then every booking is pending again and the folders are clear.
// Negative with the reason when it failed.
double CheckedRun(double seconds, const Folders& folders, int64_t bookings, const char* who,
                  std::string& failure);

// The round trips per booking of the run that went through link since
// before, once its connection is closed on both sides; negative with the
// reason when the run did not go through the link.
double FlightsPerBooking(DelayLink& link, const LinkCounts& before, int64_t bookings,
                         std::string& failure);

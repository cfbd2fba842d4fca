/*
 * Helpers shared by the benchmarks that run through DelayLink: parsing the round-trip list,
 * starting a link toward the server, checking and undoing a run, and counting its round trips.
 * CheckedRun resets the PostgreSQL table and clears the folders, so it must follow every run
 * before the next one starts. FlightsPerBooking needs link.Counts() taken before the run.
 */
#include "LinkRuns.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <string_view>
#include <system_error>

#include "BenchServer.h"
#include "kit/Files.h"

namespace {

// How long FlightsPerBooking waits for the link to go idle before it reports that the run did not
// pass through it.
constexpr std::chrono::seconds kLinkIdleWait{60};

}  // namespace

std::vector<double> LinkRoundTrips(const std::string& list, bool& ok) {
  std::vector<double> rtts;
  ok = true;
  std::string_view rest = list;
  // Example: "2,0,20" gives {2, 20}, because 0 is dropped. A trailing comma ends the loop, while
  // ",2" yields an empty item that fails to parse.
  while (!rest.empty()) {
    const size_t comma = rest.find(',');
    const std::string_view item = rest.substr(0, comma);
    rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
    double ms = -1;
    const auto [end, error] = std::from_chars(item.data(), item.data() + item.size(), ms);
    // The whole item must be consumed, so "2ms" or " 2" sets ok to false.
    if (error != std::errc{} || end != item.data() + item.size() || ms < 0) {
      ok = false;
      return {};
    }
    if (ms > 0) rtts.push_back(ms);
  }
  return rtts;
}

bool StartServerLink(DelayLink& link, double rtt_ms, std::string& failure) {
  const Server& s = TheServer();
  // Converts ms to microseconds and truncates: 2.5 gives 2500 µs.
  const std::chrono::microseconds round_trip{static_cast<int64_t>(rtt_ms * 1000)};
  if (link.Start(s.host, static_cast<uint16_t>(std::stoi(s.port)), round_trip) == 0) return true;
  failure = "the delay link did not start (MORVASK_PG_HOST must be a numeric address)";
  return false;
}

double CheckedRun(double seconds, const Folders& folders, int64_t bookings, const char* who,
                  std::string& failure) {
  // Read before the folders are cleared; each '\n' counts as one export line.
  const std::string lines = ReadFile(folders.ExportFile());
  const auto count = std::count(lines.begin(), lines.end(), '\n');
  // The reset runs even when the run failed, so the next run starts from the same pending
  // bookings.
  ResetPg();
  folders.Clear();
  if (seconds < 0) {
    failure = std::string(who) + " failed";
  } else if (count != bookings) {
    failure = std::string(who) + " wrote " + std::to_string(count) + " lines for " +
              std::to_string(bookings) + " bookings";
  }
  return failure.empty() ? seconds : -1;
}

double FlightsPerBooking(DelayLink& link, const LinkCounts& before, int64_t bookings,
                         std::string& failure) {
  // The connection is closed on both sides before it is counted.
  if (!link.WaitUntilIdle(kLinkIdleWait, before.connections.size() + 1)) {
    failure = "the run did not go through the link";
    return -1;
  }
  const LinkCounts after = link.Counts();
  // Example: 40 new flights over 20000 bookings gives 0.002.
  return static_cast<double>(after.flights - before.flights) / static_cast<double>(bookings);
}

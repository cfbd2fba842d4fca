// The run's summary for monitoring: a small file in the Prometheus text
// format that node_exporter's (or the Windows exporter's) textfile collector
// reads, replaced whole at the end of every run when MORVASK_METRICS_FILE
// names it. It holds counts and times, no booking.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/Platform.h"

inline constexpr const char* kMetricsFileVariable = "MORVASK_METRICS_FILE";

struct RunSummary {
  std::string backend;  // label: "sqlite", "postgresql", "oracle"
  std::string target;   // label: the target folder as the command line gave it
  double ended_at = 0;  // Unix time
  double duration = 0;  // seconds
  int exit_code = 0;
  double last_success = 0;  // Unix time of the last run that ended 1; 0: none known
  int64_t handed_over = 0;
  int64_t lines_taken_back = 0;
  int64_t marks_refused = 0;
  int64_t protocol_entries_lost = 0;
  int64_t pending = -1;        // -1: not asked (no connection)
  double oldest_pending = -1;  // Unix time; -1: none pending, or its date unreadable
};

// The file's text: every metric with its HELP and TYPE lines.
std::string FormatRunSummary(const RunSummary& summary);

// The last success a summary's text records; 0 when it records none.
double LastSuccessIn(std::string_view text);

// A booking time of 14 digits (yyyymmddhh24miss, the installation's local
// time) as Unix time; -1 for any other text or a time that does not exist.
double BookingTimeToUnix(std::string_view digits);

// Reads the summary at path (empty when there is none or it cannot be read).
std::string ReadRunSummary(const std::string& path, platform::Env& env);

// Replaces the file at path whole with text: a temporary file in the same
// folder, readable by all (the collector runs as its own user), flushed, then
// renamed over it. 0, or the errno of the step that failed; a failure leaves
// the previous file as it was.
int WriteRunSummary(const std::string& path, std::string_view text, platform::Env& env);

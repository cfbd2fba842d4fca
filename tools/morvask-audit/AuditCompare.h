// The comparison of morvask-audit, free of files and databases: the table's
// bookings and the lines of the files readers took, grouped by the key
// fields a line starts with, and what that shows for the period.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

// Where a booking stands for the audit.
enum class AuditRowState {
  kPending,         // not yet transferred
  kMarkedInPeriod,  // transferred at or after the period's start
  kMarkedBefore,    // transferred before it (or at a time the table does not hold)
};

// A line in a file: the file's position in the argument list, its number (1..).
struct LineAt {
  size_t file = 0;
  int64_t number = 0;
};

// The bookings and lines of one line key ("BewIDN,BewSto,yyyymmdd,hhmmss,BewLfn").
struct AuditGroup {
  int64_t in_period = 0;  // marked in the period, handed over with a line
  int64_t filtered = 0;   // marked in the period, handed over without one (code filter)
  int64_t pending = 0;
  int64_t before = 0;     // marked before the period
  std::string mark_time;  // the latest BewUdt of a booking marked in the period
  std::vector<LineAt> lines;
  int64_t Rows() const { return in_period + filtered + pending + before; }
};

struct AuditState {
  std::map<std::string, AuditGroup> groups;
  std::vector<LineAt> unreadable;  // lines with fewer than 17 fields
  int64_t lines = 0;
};

// A booking of the table. exported: its code filter gives it a line.
// mark_time: its BewUdt as 14 digits, or empty.
void AddAuditBooking(AuditState& state, const std::string& key, AuditRowState row_state,
                     bool exported, std::string_view mark_time);

// A line of a file, without its line feed. A value holding a comma shifts
// the fields behind it: the key is the first five fields, or, where the line
// has more commas than its 16, the longer prefix that names a booking of the
// table.
void AddAuditLine(AuditState& state, size_t file, int64_t number, std::string_view line);

// What the comparison found: one line of text each, in key order.
struct AuditFinding {
  bool failure = false;  // a booking of the period does not stand exactly once
  std::string text;
};

struct AuditCounts {
  int64_t marked = 0;          // bookings marked in the period
  int64_t marked_no_line = 0;  // of which the code filter hands over without a line
  int64_t exactly_once = 0;
  int64_t missing = 0;  // marked in the period, without their line
  int64_t doubled = 0;  // lines beyond one per booking
  int64_t pending_lines = 0;
  int64_t unexpected = 0;  // lines of bookings the code filter hands over without one
  int64_t unreadable = 0;
  int64_t not_judged = 0;  // lines whose booking is gone or was marked before the period
  int64_t twin_groups = 0;
  int64_t lines = 0;
};

struct AuditResult {
  std::vector<AuditFinding> findings;
  AuditCounts counts;
  bool Failed() const;
};

// files: the names the findings give the lines by.
AuditResult JudgeAudit(const AuditState& state, const std::vector<std::string>& files);

// The summary line, without its line feed.
std::string AuditSummary(const AuditCounts& counts, size_t files);

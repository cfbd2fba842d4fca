/*
 * Compares the booking lines of export files with the bookings in the table. AddAuditBooking
 * counts each table booking into the group of its key by state, and AddAuditLine files each line
 * under the key made of its leading fields. JudgeAudit then turns every group into counts and
 * findings, which AuditSummary puts into one line. Bookings must be added before lines, because a
 * line's key is widened only toward groups that already hold bookings.
 */
#include "morvask-audit/AuditCompare.h"

#include <algorithm>

#include "export/BookingLine.h"

namespace {

// The position of the n-th comma (1..) in line, or npos.
size_t NthComma(std::string_view line, size_t n) {
  // For "a,b,c" and n 2 the result is 3; n 0 or too few commas give npos.
  size_t at = std::string_view::npos;
  for (size_t i = 0; i < n; ++i) {
    at = line.find(',', at == std::string_view::npos ? 0 : at + 1);
    if (at == std::string_view::npos) break;
  }
  return at;
}

// Gives file:line, with ? for a file index outside files.
std::string Where(const LineAt& line, const std::vector<std::string>& files) {
  return (line.file < files.size() ? files[line.file] : std::string("?")) + ":" +
         std::to_string(line.number);
}

std::string Places(const std::vector<LineAt>& lines, const std::vector<std::string>& files) {
  std::string text;
  for (const LineAt& line : lines) {
    if (!text.empty()) text += ", ";
    text += Where(line, files);
  }
  return text;
}

// "yyyymmddhh24miss" as "yyyy-mm-dd hh:mm:ss"; anything else as it is.
std::string ReadableTime(const std::string& digits) {
  // Splits 14 digits as 4, 2, 2, 2, 2, 2 into date and time; an empty text reads as (ohne Zeit).
  if (digits.size() != 14) return digits.empty() ? "(ohne Zeit)" : digits;
  return digits.substr(0, 4) + "-" + digits.substr(4, 2) + "-" + digits.substr(6, 2) + " " +
         digits.substr(8, 2) + ":" + digits.substr(10, 2) + ":" + digits.substr(12, 2);
}

// Tags of the findings, padded to one column.
constexpr const char* kMissing = "FEHLT      ";
// Each tag is 11 characters, so the key starts in the same column in every finding.
constexpr const char* kDoubled = "DOPPELT    ";
constexpr const char* kPending = "OFFEN      ";
constexpr const char* kUnexpected = "UNERWARTET ";
constexpr const char* kUnreadable = "UNLESBAR   ";
constexpr const char* kTwins = "ZWILLINGE  ";
constexpr const char* kNote = "HINWEIS    ";

void Say(AuditResult& result, bool failure, const char* tag, const std::string& key,
         const std::string& what) {
  result.findings.push_back({failure, std::string(tag) + "Buchung " + key + ": " + what});
}

// Singular for exactly 1, plural otherwise, 0 included.
std::string Lines(int64_t n) { return n == 1 ? "1 Zeile" : std::to_string(n) + " Zeilen"; }
std::string Bookings(int64_t n) { return n == 1 ? "1 Buchung" : std::to_string(n) + " Buchungen"; }

// A group with a booking marked in the period or pending: judged.
void JudgeGroup(const std::string& key, const AuditGroup& group,
                const std::vector<std::string>& files, AuditResult& result) {
  AuditCounts& counts = result.counts;
  const int64_t found = static_cast<int64_t>(group.lines.size());
  const int64_t expected = group.in_period;
  // Bookings filtered out by code count as marked but expect no line.
  counts.marked += group.in_period + group.filtered;
  counts.marked_no_line += group.filtered;
  // When Rows() reports more than one booking for the key, the bookings share the lines, and the
  // finding does not fail.
  if (group.Rows() > 1) {
    ++counts.twin_groups;
    Say(result, false, kTwins, key,
        Bookings(group.Rows()) + " mit gleichen Schluesselfeldern, zusammen gezaehlt (" +
            Lines(found) + ")");
  }
  if (found == expected) {
    counts.exactly_once += expected;
    return;
  }
  // With 2 expected and 1 found, 1 counts as exactly once and 1 as missing; the message names the
  // latest mark time.
  if (found < expected) {
    counts.exactly_once += found;
    counts.missing += expected - found;
    const std::string marked = "markiert am " + ReadableTime(group.mark_time);
    Say(result, true, kMissing, key,
        found == 0 ? marked + ", keine Zeile"
                   : marked + ", " + Bookings(expected) + ", nur " + Lines(found) + ": " +
                         Places(group.lines, files));
    return;
  }
  counts.exactly_once += expected;
  const int64_t extra = found - expected;
  // Surplus lines are explained first by a pending booking, then by a group holding only filtered
  // bookings; otherwise they are doubles. With 2 expected and 3 found, 1 line counts.
  if (group.pending > 0) {
    counts.pending_lines += extra;
    Say(result, true, kPending, key,
        "noch nicht uebergeben, aber " + Lines(found) + ": " + Places(group.lines, files));
  } else if (expected == 0) {
    counts.unexpected += extra;
    Say(result, true, kUnexpected, key,
        "ohne Zeile uebergeben (Code-Filter), aber " + Lines(found) + ": " +
            Places(group.lines, files));
  } else {
    counts.doubled += extra;
    Say(result, true, kDoubled, key,
        Lines(found) + " fuer " + Bookings(expected) + ": " + Places(group.lines, files));
  }
}

// A group whose bookings the table no longer holds, or holds marked before
// the period: its lines are not judged. More lines than the table's
// bookings of the key are a double all the same; without any, twins that
// the purge removed cannot be told from a double.
void NoteGroup(const std::string& key, const AuditGroup& group,
               const std::vector<std::string>& files, AuditResult& result) {
  AuditCounts& counts = result.counts;
  const int64_t found = static_cast<int64_t>(group.lines.size());
  // With 1 earlier booking and 3 lines, 2 count as doubled and 1 as not judged.
  if (group.before > 0 && found > group.before) {
    counts.doubled += found - group.before;
    counts.not_judged += group.before;
    Say(result, true, kDoubled, key,
        Lines(found) + " fuer " + Bookings(group.before) +
            " (vor dem Zeitraum markiert): " + Places(group.lines, files));
    return;
  }
  counts.not_judged += found;
  // Without any booking in the table, more than one line gets a note that does not fail.
  if (group.before == 0 && found > 1) {
    Say(result, false, kNote, key,
        Lines(found) +
            ", Buchung nicht mehr in der Tabelle: doppelt oder Zwillinge, nicht "
            "beurteilbar: " +
            Places(group.lines, files));
  }
}

}  // namespace

void AddAuditBooking(AuditState& state, const std::string& key, AuditRowState row_state,
                     bool exported, std::string_view mark_time) {
  // operator[] creates the group on first use.
  AuditGroup& group = state.groups[key];
  switch (row_state) {
    case AuditRowState::kPending: ++group.pending; break;
    case AuditRowState::kMarkedBefore: ++group.before; break;
    case AuditRowState::kMarkedInPeriod:
      ++(exported ? group.in_period : group.filtered);
      // Keeps the latest in-period mark time by text comparison, which orders fixed-width digit
      // times correctly.
      if (mark_time > std::string_view(group.mark_time)) group.mark_time = std::string(mark_time);
      break;
  }
}

void AddAuditLine(AuditState& state, size_t file, int64_t number, std::string_view line) {
  ++state.lines;
  const size_t commas = static_cast<size_t>(std::count(line.begin(), line.end(), ','));
  // With too few commas to be an export line, the line is recorded as unreadable and left out of
  // every group.
  if (commas < kExportLineCommas) {
    state.unreadable.push_back({file, number});
    return;
  }
  const auto known = [&state](const std::string& key) {
    const auto found = state.groups.find(key);
    return found != state.groups.end() && found->second.Rows() > 0;
  };
  std::string key(line.substr(0, NthComma(line, kExportKeyFields)));
  // Each comma beyond the minimum lets the key take one more field, and the first widened key that
  // meets a group with bookings wins. With 2 extra commas, the key is tried with kExportKeyFields
  // fields, then with one more, then with two more.
  for (size_t shift = 1; !known(key) && shift <= commas - kExportLineCommas; ++shift) {
    std::string longer(line.substr(0, NthComma(line, kExportKeyFields + shift)));
    if (known(longer)) key = std::move(longer);
  }
  // A key that no group has yet gets a group without bookings, which JudgeAudit later notes
  // instead of judging.
  state.groups[key].lines.push_back({file, number});
}

// Notes and twin findings do not count as failures.
bool AuditResult::Failed() const {
  return std::any_of(findings.begin(), findings.end(),
                     [](const AuditFinding& finding) { return finding.failure; });
}

AuditResult JudgeAudit(const AuditState& state, const std::vector<std::string>& files) {
  AuditResult result;
  // Unreadable lines come first in the findings.
  for (const LineAt& line : state.unreadable) {
    result.findings.push_back(
        {true, std::string(kUnreadable) + "Zeile " + Where(line, files) +
                   ": keine Exportzeile (weniger als 17 Felder), nicht beurteilbar"});
  }
  result.counts.unreadable = static_cast<int64_t>(state.unreadable.size());
  result.counts.lines = state.lines;
  for (const auto& [key, group] : state.groups) {
    // Groups with a booking marked in the period, or still pending, are judged; the rest have only
    // lines or earlier bookings.
    if (group.in_period + group.filtered + group.pending > 0) {
      JudgeGroup(key, group, files, result);
    } else {
      NoteGroup(key, group, files, result);
    }
  }
  return result;
}

std::string AuditSummary(const AuditCounts& c, size_t files) {
  auto n = [](int64_t value) { return std::to_string(value); };
  // All counts go into one line, with the number of lines and files at the end.
  return "Zusammenfassung: " + n(c.marked) + " im Zeitraum markiert (davon " + n(c.marked_no_line) +
         " ohne Zeile nach Code-Filter), " + n(c.exactly_once) + " genau einmal, " + n(c.missing) +
         " ohne Zeile, " + n(c.doubled) + " Zeilen doppelt, " + n(c.pending_lines) +
         " Zeilen zu offenen Buchungen, " + n(c.unexpected) + " Zeilen unerwartet, " +
         n(c.unreadable) + " Zeilen unlesbar, " + n(c.not_judged) + " Zeilen nicht beurteilbar, " +
         n(c.twin_groups) + " Zwillingsgruppen; " + n(c.lines) + " Zeilen in " +
         n(static_cast<int64_t>(files)) + " Dateien";
}

/*
 * Turns a BewRecord into its BEWDATA.dat export line. FormBookingLine first rewrites the booking's
 * BewEra by its upper-cased source key (NormaliseBewEra), so the record itself changes. It then
 * drops any booking whose code is not among the exported ones, and joins the 17 fields with commas
 * into a buffer sized for the longest possible line. The date and time fields are taken only from
 * 14-digit texts, and a flag records any other non-empty text. BookingLineKey builds the first
 * five fields the same way, so a key matches the start of its line.
 */
#include "export/BookingLine.h"

#include <algorithm>
#include <cstring>

namespace {

// Copies at most N-1 bytes and always terminates, so a longer value is cut: a 5-character value in
// an array<char, 4> keeps 3 characters.
template <size_t N>
void Assign(std::array<char, N>& field, std::string_view value) {
  size_t n = std::min(value.size(), N - 1);
  std::memcpy(field.data(), value.data(), n);
  field[n] = '\0';
}

// Codes from source DTA that NormaliseBewEra folds into 204, and into 426 below; other DTA codes
// are left as they are and still face the export filter.
constexpr std::array<std::string_view, 8> kDtaCodesTo204 = {"200", "201", "202", "203",
                                                            "206", "207", "208", "210"};
constexpr std::array<std::string_view, 4> kDtaCodesTo426 = {"430", "431", "500", "501"};
// Compared as whole strings, so "04" does not match "4".
constexpr std::array<std::string_view, 11> kExportedCodes = {"100", "204", "426", "0", "1", "4",
                                                             "5",   "6",   "7",   "8", "9"};

template <size_t N>
bool IsOneOf(std::string_view value, const std::array<std::string_view, N>& set) {
  return std::find(set.begin(), set.end(), value) != set.end();
}

bool IsExported(std::string_view era) { return IsOneOf(era, kExportedCodes); }

// A date as the cursor delivers a readable one: "yyyymmddhh24miss".
constexpr size_t kDateTextWidth = kBookingDateWidth + kBookingTimeWidth;
static_assert(kDateTextWidth == 14);

// The date text of a booking when it is 14 ASCII digits, else empty.
// unreadable: set when it is neither that nor empty (a NULL column).
template <size_t N>
std::string_view DateText(const std::array<char, N>& field, bool& unreadable) {
  const std::string_view text = FieldText(field);
  if (text.size() == kDateTextWidth &&
      std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return text;
  }
  // An empty field is a NULL column and is not flagged; a 13-digit text or one with a space
  // returns empty and sets unreadable.
  if (!text.empty()) unreadable = true;
  return {};
}

// Appends parts to a line, never past its buffer; the buffer holds the
// longest line the record can give, so nothing is ever cut.
void Append(BookingLine& line, std::string_view part) {
  // copy_n, not memcpy: an empty view may carry a null pointer.
  const size_t n = std::min(part.size(), line.chars.size() - 1 - line.size);
  // The minimum leaves one byte free for the terminator written below.
  std::copy_n(part.data(), n, line.chars.data() + line.size);
  line.size += n;
  line.chars[line.size] = '\0';
}

}  // namespace

char* UpperCaseInPlace(char* text) {
  // A null pointer is returned unchanged.
  if (text == nullptr) return text;
  for (size_t i = 0; text[i] != '\0'; ++i) {
    if (text[i] >= 'a' && text[i] <= 'z') text[i] = static_cast<char>(text[i] - 'a' + 'A');
  }
  return text;
}

// The key match is case-sensitive, which is why FormBookingLine upper-cases the key first. A null
// key counts as empty and takes the last branch, so its code becomes 204. Source 62P keeps its
// code untouched.
void NormaliseBewEra(BewRecord& booking, const char* source_key) {
  std::string_view key = source_key != nullptr ? source_key : "";
  std::string_view era = FieldText(booking.BewEra);
  if (key == "DTA") {
    if (IsOneOf(era, kDtaCodesTo204)) {
      Assign(booking.BewEra, "204");
    } else if (IsOneOf(era, kDtaCodesTo426)) {
      Assign(booking.BewEra, "426");
    }
  } else if (key == "40P") {
    // With source 40P, a non-empty BewKze or a BewBer of exactly "1" gives 100, anything else 204.
    bool present = !FieldText(booking.BewKze).empty() || FieldText(booking.BewBer) == "1";
    Assign(booking.BewEra, present ? "100" : "204");
  } else if (key == "50P") {
    Assign(booking.BewEra, "100");
  } else if (key != "62P") {
    Assign(booking.BewEra, "204");
  }
}

bool IsExportedEra(const char* era) { return era != nullptr && IsExported(era); }

std::string_view BookingDate(const BewRecord& booking, bool& unreadable) {
  // An empty view stays empty, while 14 digits give their first 8.
  return DateText(booking.BewDtm, unreadable).substr(0, kBookingDateWidth);
}

// Characters 9 to 14 of BewUhr, whose date part is never used.
std::string_view BookingTime(const BewRecord& booking, bool& unreadable) {
  const std::string_view uhr = DateText(booking.BewUhr, unreadable);
  // The guard is needed because substr(8) on an empty view would throw std::out_of_range.
  return uhr.empty() ? uhr : uhr.substr(kBookingDateWidth, kBookingTimeWidth);
}

bool FormBookingLine(BewRecord& booking, BookingLine& line) {
  // Reset first, so that a reused line is empty when false is returned.
  line = BookingLine{};
  // A local copy, so that upper-casing leaves BewSrc in the record, and in the line, as it was.
  std::array<char, kFieldWidth<&BewRecord::BewSrc> + 1> source_key{};
  Assign(source_key, FieldText(booking.BewSrc));
  UpperCaseInPlace(source_key.data());

  NormaliseBewEra(booking, source_key.data());
  // On false, the booking's BewEra has already been normalised.
  if (!IsExported(FieldText(booking.BewEra))) return false;

  // One flag serves both calls: DateText only ever sets it, so either unreadable field raises it.
  bool unreadable = false;
  const std::string_view date = BookingDate(booking, unreadable);
  const std::string_view time = BookingTime(booking, unreadable);
  line.date_unreadable = unreadable;
  const std::string_view fields[] = {FieldText(booking.BewIDN),
                                     FieldText(booking.BewSto),
                                     date,
                                     time,
                                     FieldText(booking.BewLfn),
                                     FieldText(booking.BewTID),
                                     FieldText(booking.BewLID),
                                     FieldText(booking.BewArt),
                                     FieldText(booking.BewKst),
                                     FieldText(booking.BewQua),
                                     FieldText(booking.BewKze),
                                     FieldText(booking.BewBer),
                                     FieldText(booking.BewEra),
                                     FieldText(booking.BewErq),
                                     FieldText(booking.BewTas),
                                     FieldText(booking.BewSrc),
                                     FieldText(booking.BewRes)};
  static_assert(std::size(fields) == kExportLineCommas + 1);
  for (size_t i = 0; i < std::size(fields); ++i) {
    // Commas go only between fields: the line ends with its last field, then "\n".
    if (i > 0) Append(line, ",");
    Append(line, fields[i]);
  }
  Append(line, "\n");
  return true;
}

std::string BookingLineKey(const BewRecord& booking) {
  bool unreadable = false;
  std::string key;
  // The 4 is for the commas between the five key fields.
  key.reserve(kFieldWidth<&BewRecord::BewIDN> + kFieldWidth<&BewRecord::BewSto> +
              kBookingDateWidth + kBookingTimeWidth + kFieldWidth<&BewRecord::BewLfn> + 4);
  key.append(FieldText(booking.BewIDN)).append(",");
  key.append(FieldText(booking.BewSto)).append(",");
  key.append(BookingDate(booking, unreadable)).append(",");
  key.append(BookingTime(booking, unreadable)).append(",");
  key.append(FieldText(booking.BewLfn));
  return key;
}

// A booking's line in BEWDATA.dat, as pure functions of its record: the code
// normalisation, the export filter, the fields and the line itself. The run
// writes these lines; morvask-audit forms the same key fields to find a
// line's booking again.
#pragma once

#include <array>
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>

#include "db/BewRecord.h"

// Longest value a record field can hold (its buffer less the terminator).
template <auto Field>
inline constexpr size_t kFieldWidth =
    std::tuple_size_v<std::remove_cvref_t<decltype(BewRecord{}.*Field)>> - 1;

// Fields 3 and 4 are taken from a date text only when it is 14 ASCII digits
// "yyyymmddhh24miss", as the cursor delivers a readable date; any other
// text leaves its field empty, as a NULL date does.
inline constexpr size_t kBookingDateWidth = 8;  // yyyymmdd from BewDtm
inline constexpr size_t kBookingTimeWidth = 6;  // hhmmss from BewUhr

// Longest export line, without its line feed: 17 fields and 16 commas.
inline constexpr size_t kExportLineMax =
    kFieldWidth<&BewRecord::BewIDN> + kFieldWidth<&BewRecord::BewSto> + kBookingDateWidth +
    kBookingTimeWidth + kFieldWidth<&BewRecord::BewLfn> + kFieldWidth<&BewRecord::BewTID> +
    kFieldWidth<&BewRecord::BewLID> + kFieldWidth<&BewRecord::BewArt> +
    kFieldWidth<&BewRecord::BewKst> + kFieldWidth<&BewRecord::BewQua> +
    kFieldWidth<&BewRecord::BewKze> + kFieldWidth<&BewRecord::BewBer> +
    kFieldWidth<&BewRecord::BewEra> + kFieldWidth<&BewRecord::BewErq> +
    kFieldWidth<&BewRecord::BewTas> + kFieldWidth<&BewRecord::BewSrc> +
    kFieldWidth<&BewRecord::BewRes> + 16;
static_assert(kExportLineMax == 439);

// Commas of a line: one between each two of its 17 fields.
inline constexpr size_t kExportLineCommas = 16;
// Its key fields: BewIDN, BewSto, the date, the time and BewLfn.
inline constexpr size_t kExportKeyFields = 5;

// A field's text. A field that lost its terminator still ends inside its buffer.
template <size_t N>
std::string_view FieldText(const std::array<char, N>& field) {
  return {field.data(), ::strnlen(field.data(), N - 1)};
}

// Turns a..z into A..Z in place, no other byte changes. Returns text.
char* UpperCaseInPlace(char* text);

void NormaliseBewEra(BewRecord& booking, const char* source_key);
bool IsExportedEra(const char* era);

// yyyymmdd from BewDtm, hhmmss from BewUhr: empty unless the date text is 14
// digits; unreadable is set when it is neither that nor empty.
std::string_view BookingDate(const BewRecord& booking, bool& unreadable);
std::string_view BookingTime(const BewRecord& booking, bool& unreadable);

// A booking's export line, its line feed included.
struct BookingLine {
  std::array<char, kExportLineMax + 2> chars{};
  size_t size = 0;
  // BewDtm or BewUhr (or both) was neither 14 digits nor empty: its field
  // stands empty.
  bool date_unreadable = false;
  std::string_view view() const { return {chars.data(), size}; }
};

// Normalises the booking's code by its source (NormaliseBewEra) and forms
// its line. False when the code filter hands it over without a line.
bool FormBookingLine(BewRecord& booking, BookingLine& line);

// The key fields as the line starts with them, joined by commas:
// "BewIDN,BewSto,yyyymmdd,hhmmss,BewLfn".
std::string BookingLineKey(const BewRecord& booking);

// The per-booking work of a run: the code normalisation, the export filter,
// and the export line, protocol line and console line of a handed-over booking.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <tuple>
#include <type_traits>

#include "db/BewRecord.h"

struct ExportFile;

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

// Longest protocol line of a booking: 8 fields, 5 commas and 2 comma-blanks.
inline constexpr size_t kProtocolLineMax =
    kFieldWidth<&BewRecord::BewIDN> + kBookingDateWidth + kBookingTimeWidth +
    kFieldWidth<&BewRecord::BewTID> + kFieldWidth<&BewRecord::BewLID> +
    kFieldWidth<&BewRecord::BewArt> + kFieldWidth<&BewRecord::BewLfn> +
    kFieldWidth<&BewRecord::BewSrc> + 5 + 2 * 2;

// Longest console line of a booking handed over, line feed included.
inline constexpr size_t kConsoleLineMax =
    4 + kFieldWidth<&BewRecord::BewIDN> + 14 + kBookingDateWidth + 1 + kBookingTimeWidth + 13;

static_assert(kExportLineMax == 439);
static_assert(kProtocolLineMax == 342);

// Turns a..z into A..Z in place, no other byte changes. Returns text.
char* UpperCaseInPlace(char* text);

void NormaliseBewEra(BewRecord& booking, const char* source_key);
bool IsExportedEra(const char* era);

enum class TransferResult {
  kExported,     // its line is in the export file: mark it
  kFiltered,     // not handed over by the code filter: mark it
  kWriteFailed,  // its line could not be written: do not mark it
};

// The line goes into the export file that export_file names (AppendExportLine).
TransferResult TransferBooking(BewRecord& booking, ExportFile& export_file, bool verbose,
                               int32_t& counter);

// What TransferBooking says of a booking besides its line: its protocol
// entry (or that its line could not be written) and, with /D, its console
// line; either empty when there is none.
struct TransferSaid {
  std::array<char, kProtocolLineMax + 1> protocol{};
  std::array<char, kConsoleLineMax + 1> console{};
  // Its line is written, and BewDtm or BewUhr (or both) was neither 14
  // digits nor empty: its field stands empty. The caller names the booking
  // for it once (run/HandOver.cc); SayTransfer does not.
  bool date_unreadable = false;
};
// TransferBooking with what it says held in said instead of said at once,
// for a run that says it only once the booking's mark has been answered.
// line_size: the bytes its line took in the file (kExported), else 0.
TransferResult TransferBookingHeld(BewRecord& booking, ExportFile& export_file, bool verbose,
                                   int32_t& counter, int64_t& line_size, TransferSaid& said);
// Says what was held, as TransferBooking would have said it.
void SayTransfer(const TransferSaid& said);

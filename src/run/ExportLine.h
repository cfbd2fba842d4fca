// The per-booking work of a run: the export line of a handed-over booking
// (formed in export/BookingLine.h) and its protocol line and console line.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "db/BewRecord.h"
#include "export/BookingLine.h"

struct ExportFile;

// Longest protocol line of a booking: 8 fields, 5 commas and 2 comma-blanks.
inline constexpr size_t kProtocolLineMax =
    kFieldWidth<&BewRecord::BewIDN> + kBookingDateWidth + kBookingTimeWidth +
    kFieldWidth<&BewRecord::BewTID> + kFieldWidth<&BewRecord::BewLID> +
    kFieldWidth<&BewRecord::BewArt> + kFieldWidth<&BewRecord::BewLfn> +
    kFieldWidth<&BewRecord::BewSrc> + 5 + 2 * 2;

// Longest console line of a booking handed over, line feed included.
inline constexpr size_t kConsoleLineMax =
    4 + kFieldWidth<&BewRecord::BewIDN> + 14 + kBookingDateWidth + 1 + kBookingTimeWidth + 13;

static_assert(kProtocolLineMax == 342);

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

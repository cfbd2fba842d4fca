#include "run/ExportLine.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "base/ProtocolLog.h"
#include "export/ExportFile.h"

namespace {

// A line formed in place: at most Capacity characters plus a terminator.
// The capacities below are the longest lines the record can give, so
// nothing is ever cut; should that change, the line is cut, never overrun.
template <size_t Capacity>
class LineBuffer {
 public:
  LineBuffer& operator<<(std::string_view part) {
    // copy_n, not memcpy: an empty view may carry a null pointer, which
    // memcpy must not be given even for no bytes.
    size_t n = std::min(part.size(), Capacity - size_);
    std::copy_n(part.data(), n, chars_.data() + size_);
    size_ += n;
    chars_[size_] = '\0';
    return *this;
  }
  std::string_view view() const { return {chars_.data(), size_}; }
  const char* c_str() const { return chars_.data(); }

 private:
  std::array<char, Capacity + 1> chars_{};
  size_t size_ = 0;
};

constexpr std::string_view kWriteFailedBefore = "Buchung ";
constexpr std::string_view kWriteFailedAfter = " konnte nicht in die Zieldatei geschrieben werden";
constexpr size_t kWriteFailedMax =
    kWriteFailedBefore.size() + kFieldWidth<&BewRecord::BewIDN> + kWriteFailedAfter.size();

constexpr std::string_view kConsoleId = "ID: ";
constexpr std::string_view kConsoleDate = ", Buchung vom ";
constexpr std::string_view kConsoleEnd = "  uebergeben\n";
static_assert(kConsoleLineMax == kConsoleId.size() + kFieldWidth<&BewRecord::BewIDN> +
                                     kConsoleDate.size() + kBookingDateWidth + 1 +
                                     kBookingTimeWidth + kConsoleEnd.size());
static_assert(kWriteFailedBefore.size() + kFieldWidth<&BewRecord::BewIDN> +
                  kWriteFailedAfter.size() <=
              kProtocolLineMax);

template <size_t N, size_t Capacity>
void Hold(std::array<char, N>& held, const LineBuffer<Capacity>& text) {
  static_assert(Capacity < N);
  std::copy_n(text.c_str(), text.view().size() + 1, held.data());
}

}  // namespace

TransferResult TransferBookingHeld(BewRecord& booking, ExportFile& export_file, bool verbose,
                                   int32_t& counter, int64_t& line_size, TransferSaid& said) {
  line_size = 0;
  said.protocol[0] = '\0';
  said.console[0] = '\0';
  said.date_unreadable = false;
  BookingLine line;
  if (!FormBookingLine(booking, line)) return TransferResult::kFiltered;
  const std::string_view idn = FieldText(booking.BewIDN);

  // A booking whose line is not in the file must stay pending: it is neither
  // counted nor logged as handed over, and the caller leaves it unmarked.
  line_size = AppendExportLine(export_file, line.view());
  if (line_size == 0) {
    LineBuffer<kWriteFailedMax> failed;
    failed << kWriteFailedBefore << idn << kWriteFailedAfter;
    Hold(said.protocol, failed);
    return TransferResult::kWriteFailed;
  }
  ++counter;
  said.date_unreadable = line.date_unreadable;

  bool unreadable = false;
  const std::string_view date = BookingDate(booking, unreadable);
  const std::string_view time = BookingTime(booking, unreadable);
  LineBuffer<kProtocolLineMax> entry;
  entry << idn << "," << date << "," << time << "," << FieldText(booking.BewTID) << ","
        << FieldText(booking.BewLID) << "," << FieldText(booking.BewArt) << ", "
        << FieldText(booking.BewLfn) << ", " << FieldText(booking.BewSrc);
  Hold(said.protocol, entry);

  if (verbose) {
    LineBuffer<kConsoleLineMax> console;
    console << kConsoleId << idn << kConsoleDate << date << " " << time << kConsoleEnd;
    Hold(said.console, console);
  }
  return TransferResult::kExported;
}

void SayTransfer(const TransferSaid& said) {
  if (said.protocol[0] != '\0') WriteProtocol(ProtocolLogPath(), said.protocol.data());
  if (said.console[0] != '\0') std::fputs(said.console.data(), stdout);
}

TransferResult TransferBooking(BewRecord& booking, ExportFile& export_file, bool verbose,
                               int32_t& counter) {
  TransferSaid said;
  int64_t line_size = 0;
  const TransferResult result =
      TransferBookingHeld(booking, export_file, verbose, counter, line_size, said);
  SayTransfer(said);
  return result;
}

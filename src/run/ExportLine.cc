#include "run/ExportLine.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

#include "base/ProtocolLog.h"
#include "export/ExportFile.h"

namespace {

// A field's text. A field that lost its terminator still ends inside its buffer.
template <size_t N>
std::string_view Text(const std::array<char, N>& field) {
  return {field.data(), ::strnlen(field.data(), N - 1)};
}

template <size_t N>
void Assign(std::array<char, N>& field, std::string_view value) {
  size_t n = std::min(value.size(), N - 1);
  std::memcpy(field.data(), value.data(), n);
  field[n] = '\0';
}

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

constexpr std::array<std::string_view, 8> kDtaCodesTo204 = {"200", "201", "202", "203",
                                                            "206", "207", "208", "210"};
constexpr std::array<std::string_view, 4> kDtaCodesTo426 = {"430", "431", "500", "501"};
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
  const std::string_view text = Text(field);
  if (text.size() == kDateTextWidth &&
      std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return text;
  }
  if (!text.empty()) unreadable = true;
  return {};
}

// yyyymmdd: the first 8 characters of BewDtm; empty unless it is 14 digits.
std::string_view BookingDate(const BewRecord& booking, bool& unreadable) {
  return DateText(booking.BewDtm, unreadable).substr(0, kBookingDateWidth);
}

// hhmmss: characters 9 to 14 of BewUhr, whose date part is never used;
// empty unless it is 14 digits.
std::string_view BookingTime(const BewRecord& booking, bool& unreadable) {
  const std::string_view uhr = DateText(booking.BewUhr, unreadable);
  return uhr.empty() ? uhr : uhr.substr(kBookingDateWidth, kBookingTimeWidth);
}

}  // namespace

char* UpperCaseInPlace(char* text) {
  if (text == nullptr) return text;
  for (size_t i = 0; text[i] != '\0'; ++i) {
    if (text[i] >= 'a' && text[i] <= 'z') text[i] = static_cast<char>(text[i] - 'a' + 'A');
  }
  return text;
}

void NormaliseBewEra(BewRecord& booking, const char* source_key) {
  std::string_view key = source_key != nullptr ? source_key : "";
  std::string_view era = Text(booking.BewEra);
  if (key == "DTA") {
    if (IsOneOf(era, kDtaCodesTo204)) {
      Assign(booking.BewEra, "204");
    } else if (IsOneOf(era, kDtaCodesTo426)) {
      Assign(booking.BewEra, "426");
    }
  } else if (key == "40P") {
    bool present = !Text(booking.BewKze).empty() || Text(booking.BewBer) == "1";
    Assign(booking.BewEra, present ? "100" : "204");
  } else if (key == "50P") {
    Assign(booking.BewEra, "100");
  } else if (key != "62P") {
    Assign(booking.BewEra, "204");
  }
}

bool IsExportedEra(const char* era) { return era != nullptr && IsExported(era); }

TransferResult TransferBookingHeld(BewRecord& booking, ExportFile& export_file, bool verbose,
                                   int32_t& counter, int64_t& line_size, TransferSaid& said) {
  line_size = 0;
  said.protocol[0] = '\0';
  said.console[0] = '\0';
  said.date_unreadable = false;
  std::array<char, kFieldWidth<&BewRecord::BewSrc> + 1> source_key{};
  Assign(source_key, Text(booking.BewSrc));
  UpperCaseInPlace(source_key.data());

  NormaliseBewEra(booking, source_key.data());
  if (!IsExported(Text(booking.BewEra))) return TransferResult::kFiltered;

  bool date_unreadable = false;
  const std::string_view date = BookingDate(booking, date_unreadable);
  const std::string_view time = BookingTime(booking, date_unreadable);
  const std::string_view idn = Text(booking.BewIDN);

  LineBuffer<kExportLineMax + 1> line;
  line << idn << "," << Text(booking.BewSto) << "," << date << "," << time << ","
       << Text(booking.BewLfn) << "," << Text(booking.BewTID) << "," << Text(booking.BewLID) << ","
       << Text(booking.BewArt) << "," << Text(booking.BewKst) << "," << Text(booking.BewQua) << ","
       << Text(booking.BewKze) << "," << Text(booking.BewBer) << "," << Text(booking.BewEra) << ","
       << Text(booking.BewErq) << "," << Text(booking.BewTas) << "," << Text(booking.BewSrc) << ","
       << Text(booking.BewRes) << "\n";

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
  said.date_unreadable = date_unreadable;

  LineBuffer<kProtocolLineMax> entry;
  entry << idn << "," << date << "," << time << "," << Text(booking.BewTID) << ","
        << Text(booking.BewLID) << "," << Text(booking.BewArt) << ", " << Text(booking.BewLfn)
        << ", " << Text(booking.BewSrc);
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

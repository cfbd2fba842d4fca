#include "settings/IniRecord.h"

#include <optional>

namespace {

// White space as the C locale knows it; no locale is consulted.
bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Leading blanks, one optional sign, then digits up to the first non-digit; a
// field without digits reads as 0. Empty when the number does not fit 32 bits.
std::optional<int32_t> ParseNumber(std::string_view field) {
  std::size_t i = 0;
  while (i < field.size() && IsBlank(field[i])) ++i;
  bool negative = false;
  if (i < field.size() && (field[i] == '+' || field[i] == '-')) {
    negative = field[i] == '-';
    ++i;
  }
  int64_t magnitude = 0;  // at most 11 digits: no overflow
  for (; i < field.size() && field[i] >= '0' && field[i] <= '9'; ++i) {
    magnitude = magnitude * 10 + (field[i] - '0');
  }
  const int64_t number = negative ? -magnitude : magnitude;
  if (number < INT32_MIN || number > INT32_MAX) return std::nullopt;
  return static_cast<int32_t>(number);
}

}  // namespace

IniRecordFields SplitIniRecord(std::string_view first_line, std::string_view second_line) {
  IniRecordFields record;

  // The section stands between the first and the second semicolon only.
  const std::size_t open = first_line.find(';');
  if (open != std::string_view::npos) {
    const std::size_t close = first_line.find(';', open + 1);
    if (close != std::string_view::npos)
      record.section = first_line.substr(open + 1, close - open - 1);
  }

  const std::size_t first = second_line.find(';');
  if (first == std::string_view::npos) {
    record.value = second_line;
  } else {
    std::size_t second = second_line.find(';', first + 1);
    if (second == std::string_view::npos) second = first;  // one semicolon: it is both separators
    if (second > first) record.key = second_line.substr(first + 1, second - first - 1);
    record.value = second_line.substr(second + 1);

    const std::string_view number_field = second_line.substr(0, first);
    const std::optional<int32_t> number =
        number_field.size() <= kIniNumberChars ? ParseNumber(number_field) : std::nullopt;
    record.has_number = true;
    record.number = number.value_or(0);
    if (!number) record.within_limits = false;
  }

  if (record.section.size() > kIniFieldChars || record.key.size() > kIniFieldChars ||
      record.value.size() > kIniFieldChars) {
    record.within_limits = false;
  }
  return record;
}

bool IniRecordAnswers(const IniRecordFields& record, std::string_view section, std::string_view key,
                      int32_t number) {
  if (!record.within_limits) return false;
  return record.section == section || record.key == key ||
         (record.has_number && record.number == number);
}

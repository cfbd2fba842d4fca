// One booking of the table Zkr321Bew as the program handles it: 17
// NUL-terminated texts in fixed-size buffers (sizes count the terminator).
// The record is a plain value; modules copy it in and out whole.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

struct BewRecord {
  std::array<char, 256> BewTID{};
  std::array<char, 6> BewLID{};
  std::array<char, 51> BewIDN{};
  std::array<char, 9> BewSto{};
  std::array<char, 20> BewDtm{};  // 14 digits yyyymmddhh24miss, or empty
  std::array<char, 20> BewUhr{};  // 14 digits yyyymmddhh24miss, or empty
  std::array<char, 4> BewLfn{};
  std::array<char, 4> BewArt{};
  std::array<char, 3> BewTas{};
  std::array<char, 4> BewEra{};
  std::array<char, 2> BewKze{};
  std::array<char, 2> BewBer{};
  std::array<char, 11> BewErq{};
  std::array<char, 31> BewKst{};
  std::array<char, 6> BewQua{};
  std::array<char, 31> BewRes{};
  std::array<char, 4> BewSrc{};  // last in memory, though selected before BewRes
};

// The booking cursor's columns in select order (BewSrc before BewRes), and
// which of them the fetch hands out trimmed: every text but the two dates.
inline constexpr size_t kBookingCursorColumns = 17;
inline constexpr size_t kBewDtmColumn = 4;
inline constexpr size_t kBewUhrColumn = 5;
inline constexpr bool IsTrimmedOnFetch(size_t column) {
  return column != kBewDtmColumn && column != kBewUhrColumn;
}

// What the fetch reports of the changes it made to a column's value (the
// kValue* bits of db/SqlRuntime.h): every change, but none to the two dates.
// A date goes into the export only as 14 digits, which a changed date text
// never is (cut to its 19 characters, a blank, 0xBF): the run leaves that
// field empty and names the booking for its date instead, once.
inline constexpr uint32_t ReportedOnFetch(size_t column, uint32_t changes) {
  return IsTrimmedOnFetch(column) ? changes : 0;
}

// Without trailing blanks and tabs; other white space and leading blanks stay.
inline std::string_view TrimmedRight(std::string_view text) {
  const size_t end = text.find_last_not_of(" \t");
  return end == std::string_view::npos ? std::string_view{} : text.substr(0, end + 1);
}

// Removes trailing blanks and tabs in place (TrimmedRight). Returns text.
char* TrimRight(char* text);

/*
 * Registers one SQL function on a connection that moves a stored "YYYY-MM-DD..." date text by a
 * number of months. The helpers read and check the date's digits and day range. A NULL argument, a
 * malformed date or a result outside years 0 to 9999 gives NULL. Anything after the tenth byte,
 * such as the time, is copied through unchanged.
 */
#include "db/sqlite/SqliteFunctions.h"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <string_view>

namespace {

bool IsLeapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int DaysInMonth(int y, int m) {
  static constexpr std::array<int, 12> kDays{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeapYear(y) ? 29 : kDays[m - 1];
}

// Reads count digits at text[pos]; -1 when one is missing.
int ReadNumber(std::string_view text, size_t pos, size_t count) {
  if (pos + count > text.size()) return -1;
  int value = 0;
  for (size_t i = pos; i < pos + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return -1;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

std::string_view TextArg(sqlite3_value* value) {
  const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(value));
  if (text == nullptr) return {};
  return {text, static_cast<size_t>(sqlite3_value_bytes(value))};
}

void AddMonths(sqlite3_context* ctx, int, sqlite3_value** argv) {
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL || sqlite3_value_type(argv[1]) == SQLITE_NULL) {
    sqlite3_result_null(ctx);
    return;
  }
  std::string_view date = TextArg(argv[0]);
  int y = ReadNumber(date, 0, 4), m = ReadNumber(date, 5, 2), d = ReadNumber(date, 8, 2);
  // ReadNumber at 8 succeeding proves the text has at least 10 bytes, so date[4] and date[7] can
  // be read.
  if (y < 0 || m < 1 || m > 12 || d < 1 || d > DaysInMonth(y, m) || date[4] != '-' ||
      date[7] != '-') {
    sqlite3_result_null(ctx);  // not a date: compares true with nothing
    return;
  }
  // Months are counted from year 0. For example, 2024-01-31 plus 1 gives 2024*12+0+1 = 24289,
  // which splits into year 2024 and month 2.
  long long months = y * 12LL + (m - 1) + sqlite3_value_int64(argv[1]);
  if (months < 0 || months >= 10000 * 12LL) {
    sqlite3_result_null(ctx);
    return;
  }
  int ny = static_cast<int>(months / 12), nm = static_cast<int>(months % 12) + 1;
  int last = DaysInMonth(ny, nm);
  // A source day that is its month's last stays last: 2023-02-28 + 1 gives 2023-03-31. A day the
  // target lacks is cut: 2024-01-31 + 1 gives 2024-02-29.
  int nd = (d == DaysInMonth(y, m) || d > last) ? last : d;

  std::array<char, 64> out{};
  // The tail is capped at 40 bytes, so 10 date bytes plus the tail fit the 64-byte buffer.
  std::string_view rest = date.substr(10, std::min<size_t>(date.size() - 10, 40));
  int n = std::snprintf(out.data(), out.size(), "%04d-%02d-%02d%.*s", ny, nm, nd,
                        static_cast<int>(rest.size()), rest.data());
  sqlite3_result_text(ctx, out.data(), n, SQLITE_TRANSIENT);
}

}  // namespace

int RegisterSqliteFunctions(sqlite3* db) {
  // DETERMINISTIC tells SQLite that equal arguments give equal results. INNOCUOUS lets schema
  // objects and triggers call it when trusted_schema is off.
  constexpr int kFlags = SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS;
  return sqlite3_create_function(db, "morvask_add_months", 2, kFlags, nullptr, AddMonths, nullptr,
                                 nullptr);
}

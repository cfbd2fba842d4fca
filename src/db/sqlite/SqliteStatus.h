// How the SQLite backend reports its outcome in sqlca.sqlcode.
//
// Every SQLite failure becomes -(10000 + extended result code), so the code
// can be looked up in SQLite's own list: a missing database file (CANTOPEN,
// 14) is -10014, a database locked by another writer past the busy timeout
// (BUSY, 5) is -10005, a file that is no database (NOTADB, 26) is -10026.
// Conditions that SQLite itself does not see have codes of their own in
// db/SqlStatus.h.
#pragma once

#include <cstdint>

#include "db/SqlStatus.h"

inline constexpr int32_t kSqliteStatusBase = 10000;

inline constexpr int32_t SqliteStatus(int extended_result_code) {
  return -(kSqliteStatusBase + extended_result_code);
}
// True for a status that SqliteStatus made (an extended result code fits in
// 16 bits).
inline constexpr bool IsSqliteResultStatus(int32_t status) {
  return status <= -kSqliteStatusBase && status >= -(kSqliteStatusBase + 0xFFFF);
}

// How long a statement waits for another process's write lock before it
// fails with SqliteStatus(SQLITE_BUSY). Long enough for a terminal's short
// insert, short enough that a stuck writer does not hang the scheduled run.
inline constexpr int kSqliteBusyTimeoutMs = 5000;

// What tools, tests and benchmarks may use of the SQLite backend: owners of
// SQLite's connections and prepared statements, and a database file opened
// as the backend opens it.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "db/Windows1252.h"

struct SqliteDbCloser {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
struct SqliteStmtFinalizer {
  void operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
};

using DbHandle = std::unique_ptr<sqlite3, SqliteDbCloser>;
using StmtHandle = std::unique_ptr<sqlite3_stmt, SqliteStmtFinalizer>;

// Opens the database file at path with flags (SQLITE_OPEN_*), with extended
// result codes and the busy timeout of kSqliteBusyTimeoutMs. Returns SQLite's
// result code; on failure db may still hold the connection, for its message.
int OpenSqliteFile(const std::string& path, int flags, DbHandle& db);

// The most memory the writer's page cache may take, whatever the file's size.
inline constexpr int64_t kSqliteCacheMaxKiB = 96 * 1024;

// Sizes the page cache of the connection that marks the rows (the program's
// writer, and the benchmarks' floor) to the database file: room for every
// page the file has when the run begins, at least SQLite's default and at most
// kSqliteCacheMaxKiB. Returns SQLite's result code.
int SizeSqliteCache(sqlite3* db);

// The name SQLite is given for the database file that NET8 names. SQLite
// takes UTF-8 names on Windows: there a NET8 that is not valid UTF-8 is read
// as Windows-1252 (as German operators' tools write it) and converted.
// Elsewhere a name is the file's bytes and stays as it is.
std::string SqliteFileName(std::string_view net8);

// text, read as Windows-1252, in UTF-8 (IsUtf8 tells a name that is UTF-8
// already: db/Windows1252.h).
std::string Utf8FromWindows1252(std::string_view text);

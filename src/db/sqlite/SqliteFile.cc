#include "db/sqlite/SqliteFile.h"

#include <algorithm>

#include "db/Windows1252.h"
#include "db/sqlite/SqliteStatus.h"

std::string Utf8FromWindows1252(std::string_view text) {
  std::string out;
  out.reserve(text.size() * 2);
  AppendUtf8FromWindows1252(text, out);
  return out;
}

std::string SqliteFileName(std::string_view net8) {
#ifdef _WIN32
  if (!IsUtf8(net8)) return Utf8FromWindows1252(net8);
#endif
  return std::string(net8);
}

int OpenSqliteFile(const std::string& path, int flags, DbHandle& db) {
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
  db.reset(raw);
  if (rc != SQLITE_OK) return rc;
  sqlite3_extended_result_codes(raw, 1);
  sqlite3_busy_timeout(raw, kSqliteBusyTimeoutMs);
  return SQLITE_OK;
}

// The mark rewrites one row of the table per booking, in the cursor's order,
// not the file's. With SQLite's default cache (2 MiB) a table larger than it
// is read page by page again and again, and dirty pages are spilled to the
// WAL in the middle of the transaction and read back from it: the cost per
// booking grows with the table. A cache that holds the whole file avoids
// both; the bound keeps a run on a large table within a fixed amount of
// memory above a run on a small one (the cache only takes what it is given
// pages for, so a small file costs nothing more).
int SizeSqliteCache(sqlite3* db) {
  sqlite3_stmt* raw = nullptr;
  int rc = sqlite3_prepare_v2(db,
                              "SELECT page_count * page_size FROM pragma_page_count(), "
                              "pragma_page_size()",
                              -1, &raw, nullptr);
  StmtHandle stmt(raw);
  if (rc != SQLITE_OK) return rc;
  rc = sqlite3_step(stmt.get());
  if (rc != SQLITE_ROW) return rc;
  const int64_t file_kib = sqlite3_column_int64(stmt.get(), 0) / 1024;
  constexpr int64_t kDefaultKiB = 2000;  // SQLite's own: cache_size=-2000
  const int64_t kib = std::clamp(file_kib + file_kib / 8, kDefaultKiB, kSqliteCacheMaxKiB);
  const std::string pragma = "PRAGMA cache_size=-" + std::to_string(kib);
  return sqlite3_exec(db, pragma.c_str(), nullptr, nullptr, nullptr);
}

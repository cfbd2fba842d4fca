#include "db/sqlite/SqliteFile.h"

#include "db/sqlite/SqliteStatus.h"

int OpenSqliteFile(const std::string& path, int flags, DbHandle& db) {
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
  db.reset(raw);
  if (rc != SQLITE_OK) return rc;
  sqlite3_extended_result_codes(raw, 1);
  sqlite3_busy_timeout(raw, kSqliteBusyTimeoutMs);
  return SQLITE_OK;
}

#include "db/sqlite/SqliteFile.h"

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

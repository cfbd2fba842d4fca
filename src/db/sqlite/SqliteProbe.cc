/*
 * Provides the installation check's probe on the writer connection: the backend's setup facts,
 * inserting one probe booking, and reading back rows by BewTID. Dates arrive as 14 digits and are
 * stored as "YYYY-MM-DD HH:MM:SS". Each call prepares its own statement, and failures become
 * statuses from the connection's extended error code.
 */
#include "db/sqlite/SqliteProbe.h"

#include <cstdio>
#include <string>
#include <vector>

#include "db/sqlite/SqliteFile.h"
#include "db/sqlite/SqliteStatus.h"

namespace {

int32_t Failure(sqlite3* db) { return SqliteStatus(sqlite3_extended_errcode(db)); }

// 14 digits as the table stores a date, "YYYY-MM-DD HH:MM:SS".
std::string StoredDate(const std::string& digits) {
  // 19 characters plus the terminator. For example, "20240131235959" becomes "2024-01-31
  // 23:59:59".
  char out[20];
  std::snprintf(out, sizeof out, "%.4s-%.2s-%.2s %.2s:%.2s:%.2s", digits.c_str(),
                digits.c_str() + 4, digits.c_str() + 6, digits.c_str() + 8, digits.c_str() + 10,
                digits.c_str() + 12);
  return out;
}

void BindText(sqlite3_stmt* stmt, int param, const std::optional<std::string>& value) {
  if (value) {
    sqlite3_bind_text(stmt, param, value->data(), static_cast<int>(value->size()),
                      SQLITE_TRANSIENT);
  } else {
    sqlite3_bind_null(stmt, param);
  }
}

}  // namespace

void SqliteProbeSetup(ProbeSetup& setup) {
  setup.server = std::string("SQLite ") + sqlite3_libversion();
  // TEXT columns declare no width, so each key width is 0.
  setup.key_widths = {0, 0, 0};
  setup.converts_texts = false;
  // The row witness reads the rows as this session's commit would leave them.
  setup.own_fate = CommitFate::kCommitted;
}

int32_t SqliteProbeInsert(sqlite3* writer, const ProbeBooking& b) {
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(writer,
                         "INSERT INTO Zkr321Bew (BewTID, BewIDN, BewSto, BewDtm, BewUhr, BewLfn, "
                         "BewRes, BewDat) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
                         -1, &raw, nullptr) != SQLITE_OK) {
    return Failure(writer);
  }
  const StmtHandle stmt(raw);
  // An absent BewDtm or BewUhr binds NULL, while BewDat is always converted.
  auto date = [](const std::optional<std::string>& digits) -> std::optional<std::string> {
    if (!digits) return std::nullopt;
    return StoredDate(*digits);
  };
  BindText(stmt.get(), 1, b.tid);
  BindText(stmt.get(), 2, b.idn);
  BindText(stmt.get(), 3, b.sto);
  BindText(stmt.get(), 4, date(b.dtm));
  BindText(stmt.get(), 5, date(b.uhr));
  BindText(stmt.get(), 6, b.lfn);
  BindText(stmt.get(), 7, b.res);
  BindText(stmt.get(), 8, StoredDate(b.dat));
  return sqlite3_step(stmt.get()) == SQLITE_DONE ? 0 : Failure(writer);
}

int32_t SqliteProbeRows(sqlite3* writer, const std::vector<std::string>& tids,
                        std::vector<ProbeRowNow>& rows) {
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(writer,
                         "SELECT BewTID, coalesce(BewUkz=4,0), coalesce(BewUdt<>'',0) "
                         "FROM Zkr321Bew WHERE BewTID=?1",
                         -1, &raw, nullptr) != SQLITE_OK) {
    return Failure(writer);
  }
  const StmtHandle stmt(raw);
  for (const std::string& tid : tids) {
    // The one prepared statement is reset and rebound for each TID. The vector's strings outlive
    // the steps, so SQLITE_STATIC holds.
    sqlite3_reset(stmt.get());
    sqlite3_bind_text(stmt.get(), 1, tid.data(), static_cast<int>(tid.size()), SQLITE_STATIC);
    int rc = SQLITE_ROW;
    // rows is appended to, never cleared. A TID with no row adds nothing, and one matching several
    // rows adds one entry per row.
    while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
      rows.push_back(
          {tid, sqlite3_column_int(stmt.get(), 1) == 1, sqlite3_column_int(stmt.get(), 2) == 1});
    }
    if (rc != SQLITE_DONE) return Failure(writer);
  }
  return 0;
}

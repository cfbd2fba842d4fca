/*
 * Builds booking rows and database files for the tests, and RawDb, a connection that runs SQL,
 * inserts a Row through numbered parameters and reads rows back with NULL as nullopt; its failures
 * become test failures or go to LastError.
 */
#include "SqliteBookingFiles.h"

#include "bewgen/BookingFiles.h"

Row PendingBooking(const std::string& tid, const std::string& idn, const std::string& uhr,
                   const std::string& lfn) {
  // BewDtm is BewUhr's date at midnight: "2024-03-15 10:11:12" gives "2024-03-15 00:00:00".
  return Row{{"BewTID", tid},
             {"BewLID", "L10"},
             {"BewIDN", idn},
             {"BewSto", "T10"},
             {"BewDtm", uhr.substr(0, 10) + " 00:00:00"},
             {"BewUhr", uhr},
             {"BewLfn", lfn},
             {"BewArt", "K"},
             {"BewTas", "3"},
             {"BewEra", "204"},
             {"BewKze", "K"},
             {"BewBer", "1"},
             {"BewErq", "7"},
             {"BewKst", "Kst 4711"},
             {"BewQua", "00"},
             {"BewSrc", "DTA"},
             {"BewRes", "R"},
             {"BewDat", uhr}};
}

std::string NewBookingFile(const std::string& path, const char* ddl) {
  EXPECT_EQ(CreateBookingDatabase(path, ddl), "") << path;
  return path;
}

RawDb::RawDb(const std::string& path, int flags) {
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
  // The handle is owned before rc is checked, since SQLite can hand one back even when the open
  // fails.
  db_.reset(raw);
  EXPECT_EQ(rc, SQLITE_OK) << path;
  // A lock another connection holds is retried for up to 5000 ms before SQLITE_BUSY.
  sqlite3_busy_timeout(raw, 5000);
}

int RawDb::Exec(const std::string& sql) {
  char* message = nullptr;
  const int rc = sqlite3_exec(db_.get(), sql.c_str(), nullptr, nullptr, &message);
  error_ = message != nullptr ? message : "";
  sqlite3_free(message);
  return rc;
}

void RawDb::Insert(const Row& row) {
  std::string columns, marks;
  for (const auto& [name, value] : row) {
    columns += (columns.empty() ? "" : ",") + name;
    marks += marks.empty() ? "?" : ",?";
  }
  std::string sql = "INSERT INTO Zkr321Bew (" + columns + ") VALUES (" + marks + ")";
  sqlite3_stmt* raw = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db_.get(), sql.c_str(), -1, &raw, nullptr), SQLITE_OK)
      << sqlite3_errmsg(db_.get());
  StmtHandle stmt(raw);
  int i = 0;
  // Both loops walk the same map in name order, so the i-th mark gets the i-th column:
  // {BewIDN:"1", BewTID:nullopt} gives (BewIDN,BewTID) VALUES (?,?), and the unbound second mark
  // stays NULL.
  for (const auto& [name, value] : row) {
    ++i;
    if (value) sqlite3_bind_text(stmt.get(), i, value->c_str(), -1, SQLITE_TRANSIENT);
  }
  EXPECT_EQ(sqlite3_step(stmt.get()), SQLITE_DONE) << sqlite3_errmsg(db_.get());
}

int RawDb::Read(const std::string& sql, std::vector<std::vector<Value>>& rows) {
  sqlite3_stmt* raw = nullptr;
  const int rc = sqlite3_prepare_v2(db_.get(), sql.c_str(), -1, &raw, nullptr);
  StmtHandle stmt(raw);
  if (rc != SQLITE_OK) {
    error_ = sqlite3_errmsg(db_.get());
    return rc;
  }
  // Empty SQL prepares to no statement and gives no rows; a step error ends the loop as if the
  // rows were done, and rc still reports the prepare's success.
  while (stmt != nullptr && sqlite3_step(stmt.get()) == SQLITE_ROW) {
    std::vector<Value>& row = rows.emplace_back();
    for (int c = 0; c < sqlite3_column_count(stmt.get()); ++c) {
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt.get(), c));
      row.push_back(text ? Value(text) : std::nullopt);
    }
  }
  return rc;
}

std::vector<std::vector<Value>> RawDb::Query(const std::string& sql) {
  std::vector<std::vector<Value>> rows;
  EXPECT_EQ(Read(sql, rows), SQLITE_OK) << error_;
  return rows;
}

std::string RawDb::Scalar(const std::string& sql) {
  auto rows = Query(sql);
  // A NULL in the first cell also gives "".
  return rows.empty() || rows[0].empty() || !rows[0][0] ? "" : *rows[0][0];
}

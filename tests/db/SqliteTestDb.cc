/*
 * Real SQLite helpers for the tests. RawDb keeps its own handle beside the program's session, so a
 * test can seed the booking table and read it back. TempDb builds the file from the DDL when it is
 * constructed and ends the session when it is destroyed. ConnectTo, Disconnect and FetchAll wrap
 * the SQL layer's connect, its session end and its fetch loop.
 */
#include "SqliteTestDb.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "db/SQLHlp.h"
#include "db/KortivaneSQL.h"
#include "db/SqlRuntime.h"
#include "bewgen/BookingFiles.h"

Row PendingBooking(const std::string& tid, const std::string& idn, const std::string& uhr,
                   const std::string& lfn) {
  // BewDtm keeps only the date part of uhr. For example, "2024-03-05 07:09:02" becomes "2024-03-05
  // 00:00:00". BewUkz and BewUdt are left out, so Insert leaves them NULL.
  return Row{{"BewTID", tid},        {"BewLID", "L10"},     {"BewIDN", idn},
             {"BewSto", "T10"},      {"BewDtm", uhr.substr(0, 10) + " 00:00:00"},
             {"BewUhr", uhr},        {"BewLfn", lfn},       {"BewArt", "K"},
             {"BewTas", "3"},        {"BewEra", "204"},     {"BewKze", "K"},
             {"BewBer", "1"},        {"BewErq", "7"},       {"BewKst", "Kst 4711"},
             {"BewQua", "00"},       {"BewSrc", "DTA"},     {"BewRes", "R"},
             {"BewDat", uhr}};
}

RawDb::RawDb(const std::string& path, int flags) {
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
  // The handle is handed to the owner before rc is checked, so it is closed even when the open
  // failed.
  db_.reset(raw);
  EXPECT_EQ(rc, SQLITE_OK) << path;
  // Waits up to 5000 ms for locks held by the program's own session instead of failing at once.
  sqlite3_busy_timeout(raw, 5000);
}

int RawDb::Exec(const std::string& sql) {
  return sqlite3_exec(db_.get(), sql.c_str(), nullptr, nullptr, nullptr);
}

void RawDb::Insert(const Row& row) {
  std::string columns, marks;
  for (const auto& [name, value] : row) {
    columns += (columns.empty() ? "" : ",") + name;
    marks += marks.empty() ? "?" : ",?";
  }
  std::string sql = "INSERT INTO Zkr321Bew (" + columns + ") VALUES (" + marks + ")";
  sqlite3_stmt* stmt = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db_.get(), sql.c_str(), -1, &stmt, nullptr), SQLITE_OK)
      << sqlite3_errmsg(db_.get());
  int i = 0;
  // Walks the same map in the same key order as the column list above, so parameter i belongs to
  // column i. A missing value leaves its parameter unbound, which SQLite treats as NULL.
  for (const auto& [name, value] : row) {
    ++i;
    if (value) sqlite3_bind_text(stmt, i, value->c_str(), -1, SQLITE_TRANSIENT);
  }
  EXPECT_EQ(sqlite3_step(stmt), SQLITE_DONE) << sqlite3_errmsg(db_.get());
  sqlite3_finalize(stmt);
}

std::vector<std::vector<Value>> RawDb::Query(const std::string& sql) {
  std::vector<std::vector<Value>> rows;
  sqlite3_stmt* stmt = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(db_.get(), sql.c_str(), -1, &stmt, nullptr), SQLITE_OK)
      << sqlite3_errmsg(db_.get());
  // If the prepare failed, stmt stays null, so no rows are read and the finalize is a no-op.
  while (stmt != nullptr && sqlite3_step(stmt) == SQLITE_ROW) {
    std::vector<Value> row;
    for (int c = 0; c < sqlite3_column_count(stmt); ++c) {
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, c));
      // Every column is read as text, and SQL NULL becomes nullopt.
      row.push_back(text ? Value(text) : std::nullopt);
    }
    rows.push_back(std::move(row));
  }
  sqlite3_finalize(stmt);
  return rows;
}

std::string RawDb::Scalar(const std::string& sql) {
  auto rows = Query(sql);
  // Gives "" both when there is no row and when the value is NULL.
  return rows.empty() || rows[0].empty() || !rows[0][0] ? "" : *rows[0][0];
}

TempDb::TempDb(const char* ddl) {
  std::string error = CreateBookingDatabase(path(), ddl);
  EXPECT_EQ(error, "");
}

// The session goes before its folder does.
TempDb::~TempDb() { Disconnect(); }

int32_t ConnectTo(const std::string& path) { return SQL_Connect("u", "p", path.c_str(), "KELDOMAR"); }

void Disconnect() { EndSqlSession(); }

// Reads rows until the first nonzero status, which is either the end of the data or an error. The
// record is reused, and push_back stores a copy of it.
std::vector<BewRecord> FetchAll(int32_t* end) {
  std::vector<BewRecord> rows;
  BewRecord record;
  int32_t status;
  while ((status = SQL_FetchBew(record)) == 0) rows.push_back(record);
  if (end != nullptr) *end = status;
  return rows;
}

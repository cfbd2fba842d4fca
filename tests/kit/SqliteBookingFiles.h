// Real SQLite database files for the tests: the declarations of the booking
// table an installation may have, a new file made with one, and a plain
// connection to look at a file from outside the program.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "db/sqlite/SqliteFile.h"

using Value = std::optional<std::string>;
using Row = std::map<std::string, Value>;  // column name to value; absent is NULL

// A pending booking with every column filled; tests override what they need.
Row PendingBooking(const std::string& tid, const std::string& idn, const std::string& uhr,
                   const std::string& lfn = "1");

// A declaration of the booking table an installation may have: the shipped
// DDL (key columns COLLATE RTRIM) or the plain one (default collation).
struct Declaration {
  const char* name;
  const char* ddl;  // path of the DDL file
};
inline constexpr Declaration kShippedDeclaration{"Shipped", MORVASK_SQLITE_DDL};
inline constexpr Declaration kPlainDeclaration{"Plain", MORVASK_SQLITE_PLAIN_DDL};
inline std::string DeclarationName(const ::testing::TestParamInfo<Declaration>& info) {
  return info.param.name;
}

// Makes a new database file at path with the booking table of the DDL file,
// as bewgen does, and returns path. A failure fails the calling test.
std::string NewBookingFile(const std::string& path, const char* ddl);

// A connection of its own to a database file, as another process has one:
// it waits up to five seconds for a lock.
class RawDb {
 public:
  explicit RawDb(const std::string& path, int flags = SQLITE_OPEN_READWRITE);
  sqlite3* get() const { return db_.get(); }
  int Exec(const std::string& sql);  // SQLite result code
  void Insert(const Row& row);
  // The rows of a query; a query that cannot be prepared fails the test.
  std::vector<std::vector<Value>> Query(const std::string& sql);
  // The same for a caller that judges the failure itself: SQLite's result
  // code of the prepare, the rows read until the first that is not a row.
  int Read(const std::string& sql, std::vector<std::vector<Value>>& rows);
  std::string Scalar(const std::string& sql);  // first column of the first row, "" for none
  // SQLite's message of the last Exec, or of the last Read that failed.
  const std::string& LastError() const { return error_; }

 private:
  DbHandle db_;
  std::string error_;
};

// Real SQLite database files for the tests: a fresh file made with the
// shipped DDL in a temporary directory, and a plain second connection to
// look at it from outside the program.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "db/BewRecord.h"
#include "kit/Files.h"
#include "kit/SqlSession.h"

using Value = std::optional<std::string>;
using Row = std::map<std::string, Value>;  // column name to value; absent is NULL

// A pending booking with every column filled; tests override what they need.
Row PendingBooking(const std::string& tid, const std::string& idn, const std::string& uhr,
                   const std::string& lfn = "1");

class RawDb {
 public:
  explicit RawDb(const std::string& path, int flags = SQLITE_OPEN_READWRITE);
  sqlite3* get() const { return db_.get(); }
  int Exec(const std::string& sql);  // SQLite result code
  void Insert(const Row& row);
  std::vector<std::vector<Value>> Query(const std::string& sql);
  std::string Scalar(const std::string& sql);  // first column of the first row, "" for none

 private:
  struct Closer {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
  };
  std::unique_ptr<sqlite3, Closer> db_;
};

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

// A temporary directory with a database file "bew.db" made with the DDL, and
// a session of the SQL runtime layer of its own for the test.
class TempDb {
 public:
  explicit TempDb(const char* ddl = MORVASK_SQLITE_DDL);
  ~TempDb();
  std::filesystem::path dir() const { return dir_.path(); }
  std::string path() const { return dir_.File("bew.db"); }

 private:
  TempDir dir_;
  TestSqlSession sql_;  // ends before its folder does
};

// Connects through SQL_Connect with user "u", password "p" and path.
int32_t ConnectTo(const std::string& path);
// Ends the current session's connection and its uncommitted work.
void Disconnect();

// Fetches every remaining row of the open cursor; the last status in *end.
std::vector<BewRecord> FetchAll(int32_t* end = nullptr);

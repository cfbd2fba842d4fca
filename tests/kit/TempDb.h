// A database file of a test's own on SQLite, with a session of the SQL
// runtime layer that the statement modules use while it lives. Its library,
// morvask_sqlite_testkit, links the SQLite backend.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "Files.h"
#include "SqliteBookingFiles.h"
#include "TestSqlSession.h"

// A temporary directory with a database file "bew.db" made with the DDL, and
// a session of the SQL runtime layer of its own for the test.
class TempDb {
 public:
  explicit TempDb(const char* ddl = kShippedDeclaration.ddl);
  ~TempDb();
  std::filesystem::path dir() const { return dir_.path(); }
  std::string path() const { return dir_.File("bew.db"); }

 private:
  TempDir dir_;
  TestSqlSession sql_;  // ends before its folder does
};

// Connects through SQL_Connect with user "u", password "p" and path.
int32_t ConnectTo(const std::string& path);

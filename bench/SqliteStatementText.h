// The SQLite text a bare floor sends for one of the program's statements:
// the dialect table's main text (a table with rowids), found by the
// statement's own text, so that floor and program send the same SQL.
#pragma once

#include <string_view>

#include "db/sqlite/SqliteDialect.h"

inline std::string_view SqliteStatementText(std::string_view statement) {
  const int index = FindSqliteDialect(statement);
  return index < 0 ? std::string_view{} : SqliteDialectTable()[static_cast<size_t>(index)].sqlite;
}

// The fixed table from each statement text of the program, as the Oracle
// runtime receives it, to the SQLite statement that gives the same rows, in
// the same order, with the same values. Texts are matched byte for byte;
// nothing is rewritten by pattern.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

#include "db/StatementTexts.h"

enum class SqliteConn {
  kWriter,  // the connection that holds the run's transaction
  kReader,  // the cursor's connection: a snapshot of the last commit
};

struct SqliteDialectEntry {
  std::string_view oracle;
  std::string_view sqlite;
  SqliteConn conn;
  // The cursor: its last columns are the stored key of the row, for the
  // runtime alone (see db/DeliveredKey.h), after the caller's columns.
  int stored_key_columns = 0;
  // The mark: its parameters ?1..?5 are compared with IS to the stored key
  // columns, bound with the delivered row's stored values when the caller
  // gives that row's key.
  bool marks_stored_key = false;
};

// The dynamic schema switch is recognised by its prefix alone
// (kSchemaSwitchPrefix).

inline constexpr size_t kSqliteDialectSize = 4;

std::span<const SqliteDialectEntry> SqliteDialectTable();

// The index of text in the table, or -1.
int FindSqliteDialect(std::string_view oracle_text);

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

// What the runtime does with a statement beyond running it.
enum class SqliteRole {
  kPlain,
  // The booking cursor: after the caller's columns come the runtime's own,
  // the row's rowid (sqlite), or its stored key (without_rowid; see
  // db/DeliveredKey.h).
  kCursor,
  // The transfer mark: ?1 is the delivered row's rowid (sqlite); a key that
  // is not the delivered row's binds ?1..?5, compared with IS to the key
  // columns (by_key, which returns the rowid of each row it changed). On a
  // table without rowids every mark goes by the key (without_rowid), the
  // delivered row's by its stored values.
  kMark,
};

struct SqliteDialectEntry {
  std::string_view oracle;
  std::string_view sqlite;  // on a table with rowids, the usual table
  SqliteConn conn;
  SqliteRole role = SqliteRole::kPlain;
  std::string_view by_key = {};         // kMark only
  std::string_view without_rowid = {};  // empty: sqlite
};

// Which of an entry's texts a statement runs.
enum class SqliteText { kMain, kByKey, kWithoutRowid };
inline constexpr size_t kSqliteTexts = 3;

// The text of entry for which; the main text where the entry has no other.
std::string_view SqliteTextOf(const SqliteDialectEntry& entry, SqliteText which);

// The cursor's own columns after the caller's: the rowid, or the five
// stored key columns on a table without rowids.
inline constexpr int kCursorRowidColumns = 1;
inline constexpr int kCursorStoredKeyColumns = 5;

// The dynamic schema switch is recognised by its prefix alone
// (kSchemaSwitchPrefix).

inline constexpr size_t kSqliteDialectSize = 7;

std::span<const SqliteDialectEntry> SqliteDialectTable();

// The index of text in the table, or -1.
int FindSqliteDialect(std::string_view oracle_text);

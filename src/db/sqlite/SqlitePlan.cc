/*
 * Turns SQLite's EXPLAIN QUERY PLAN rows for one statement into a StatementPlan: whether any step
 * reads the whole Zkr321Bew table, and otherwise which index or rowid lookup serves it. When the
 * whole table is read, its rows are counted. SqliteBacklog counts the rows matching the pending
 * index's condition and finds their oldest BewDtm. AskNumber runs each one-number query, and
 * Failure turns the connection's extended error code into a status.
 */
#include "db/sqlite/SqlitePlan.h"

#include <string>

#include "db/sqlite/SqliteFile.h"
#include "db/sqlite/SqliteStatus.h"

namespace {

int32_t Failure(sqlite3* db) { return SqliteStatus(sqlite3_extended_errcode(db)); }

// The first column of the one row of text (with ?1 bound to name, if given).
int32_t AskNumber(sqlite3* db, const char* text, std::string_view name, int64_t& number) {
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db, text, -1, &raw, nullptr) != SQLITE_OK) return Failure(db);
  const StmtHandle stmt(raw);
  if (!name.empty()) {
    // SQLITE_STATIC is enough here: name outlives the single step below.
    sqlite3_bind_text(stmt.get(), 1, name.data(), static_cast<int>(name.size()), SQLITE_STATIC);
  }
  const int rc = sqlite3_step(stmt.get());
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) return Failure(db);
  number = rc == SQLITE_ROW ? sqlite3_column_int64(stmt.get(), 0) : 0;
  return 0;
}

// The index a plan step reads ("... USING [COVERING ]INDEX name [(...)]"),
// or empty.
std::string IndexOf(std::string_view detail) {
  // For example, "SEARCH Zkr321Bew USING COVERING INDEX Zkr321Bew_Pending (BewIDN>?)" gives
  // "Zkr321Bew_Pending". "USING INTEGER PRIMARY KEY" has no "INDEX " and gives empty.
  const size_t at = detail.find("INDEX ");
  if (at == std::string_view::npos || detail.find(" USING ") == std::string_view::npos) return {};
  std::string_view name = detail.substr(at + 6);
  return std::string(name.substr(0, name.find(' ')));
}

}  // namespace

int32_t SqlitePlan(sqlite3* db, std::string_view sql, std::string_view serving_index,
                   StatementPlan& plan) {
  plan = StatementPlan{};
  plan.serving_index = serving_index;
  const std::string explain = "EXPLAIN QUERY PLAN " + std::string(sql);
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db, explain.c_str(), -1, &raw, nullptr) != SQLITE_OK) return Failure(db);
  const StmtHandle stmt(raw);
  int rc = SQLITE_ROW;
  while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
    // Column 3 of EXPLAIN QUERY PLAN is the human-readable detail of the step.
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt.get(), 3));
    const std::string_view detail = text != nullptr ? text : "";
    const bool scan = detail.starts_with("SCAN ");
    if (!scan && !detail.starts_with("SEARCH ")) continue;  // sorting, subqueries
    const std::string index = IndexOf(detail);
    if (index.empty()) {
      // Without an index, a SCAN reads the table, while a SEARCH looks rows up by rowid. A SEARCH
      // is recorded only if no index access came before it.
      if (scan)
        plan.whole_table = true;
      else if (plan.access.empty())
        plan.access = "rowid";
      continue;
    }
    int64_t partial = 0;
    if (int32_t status = AskNumber(
            db, "SELECT partial FROM pragma_index_list('Zkr321Bew') WHERE name=?1", index, partial);
        status != 0)
      return status;
    // Scanning a partial index reads only the rows its WHERE admits, so only a scan of a full
    // index counts as reading the whole table. A later index step overwrites an earlier one's
    // access.
    if (scan && partial == 0) {
      plan.whole_table = true;
    } else {
      plan.access = "Index " + index;
    }
  }
  if (rc != SQLITE_DONE) return Failure(db);
  if (plan.whole_table) {
    // Reading the whole table outweighs any index seen in another step, so no access is reported.
    plan.access.clear();
    return AskNumber(db, "SELECT count(*) FROM Zkr321Bew", {}, plan.table_rows);
  }
  return 0;
}

int32_t SqliteBacklog(sqlite3* db, PendingBacklog& backlog) {
  backlog = PendingBacklog{};
  sqlite3_stmt* raw = nullptr;
  // The WHERE repeats the partial index's condition in kSqlitePendingIndex, letting the planner
  // use that index. strftime gives 14 digits for a date it parses and NULL otherwise, when the raw
  // minimum is kept. With no matching rows, min is NULL and oldest stays empty.
  if (sqlite3_prepare_v2(db,
                         "SELECT count(*), coalesce(strftime('%Y%m%d%H%M%S',min(BewDtm)),"
                         "min(BewDtm)) FROM Zkr321Bew WHERE (BewUkz<>4 OR BewUkz IS NULL) "
                         "AND BewIDN<>' ' COLLATE RTRIM",
                         -1, &raw, nullptr) != SQLITE_OK)
    return Failure(db);
  const StmtHandle stmt(raw);
  if (sqlite3_step(stmt.get()) != SQLITE_ROW) return Failure(db);
  backlog.bookings = sqlite3_column_int64(stmt.get(), 0);
  const auto* oldest = reinterpret_cast<const char*>(sqlite3_column_text(stmt.get(), 1));
  if (oldest != nullptr) backlog.oldest = oldest;
  return 0;
}

// The plan of the booking cursor or the purge on SQLite, for the
// installation check: SQLite's EXPLAIN QUERY PLAN of the text the backend
// runs, on the connection that runs it.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string_view>

#include "db/SqlBackend.h"

// The CREATE INDEX that serves each statement, as the shipped declaration
// (sql/sqlite/zkr321bew.sql) has it; it works on a table whose key columns
// are declared plainly as well.
inline constexpr std::string_view kSqlitePendingIndex =
    "CREATE INDEX Zkr321Bew_Pending ON Zkr321Bew (BewIDN COLLATE RTRIM, BewDtm, BewUhr, "
    "BewLfn COLLATE RTRIM) WHERE (BewUkz<>4 OR BewUkz IS NULL) AND BewIDN<>' ' COLLATE RTRIM";
inline constexpr std::string_view kSqlitePurgeIndex =
    "CREATE INDEX Zkr321Bew_Purge ON Zkr321Bew (nullif(BewDat,''))";

// Fills plan for sql, which the index serving_index serves. A step that scans
// the table, or the whole of an index without a condition (a partial index
// holds only its rows), reads the whole table; the table's rows are then
// counted. 0 or the failure's status.
int32_t SqlitePlan(sqlite3* db, std::string_view sql, std::string_view serving_index,
                   StatementPlan& plan);

// The bookings the cursor's filter selects, counted, with the oldest's date,
// through the cursor's partial index where the table has it (then the cost
// follows the pending rows, not the table).
int32_t SqliteBacklog(sqlite3* db, PendingBacklog& backlog);

// The plan of the booking cursor or the purge on PostgreSQL, for the
// installation check: the server's EXPLAIN of the text the backend sends.
#pragma once

#include <libpq-fe.h>

#include <cstdint>
#include <string_view>

#include "db/SqlBackend.h"

// The CREATE INDEX that serves each statement, as sql/pg/zkr321bew.sql
// declares it.
inline constexpr std::string_view kPgPendingIndex =
    "CREATE INDEX zkr321bew_pending ON keldomar.zkr321bew (bewidn COLLATE \"C\", bewdtm, bewuhr, "
    "(NULLIF(bewlfn, '')) COLLATE \"C\") WHERE (bewukz <> 4 OR bewukz IS NULL) AND bewidn <> ' ' "
    "AND bewidn <> ''";
inline constexpr std::string_view kPgPurgeIndex =
    "CREATE INDEX zkr321bew_purge ON keldomar.zkr321bew (bewdat) WHERE bewukz = 4";

// Fills plan for sql, which serving_index serves, inside the session's open
// transaction. The plan is asked with sequential scans disabled for the
// question alone (SET LOCAL, then RESET): on a small table, or one without
// statistics yet, the planner rightly prefers a scan even where an index
// serves the statement; with them disabled, it scans only when no index can
// serve. A scan of the table, or of a whole index without an index condition
// (a partial index holds only its rows), reads the whole table; the table's
// rows are then counted. 0 or the failure's status.
int32_t PgPlan(PGconn* conn, std::string_view sql, std::string_view serving_index,
               StatementPlan& plan);

// The bookings the cursor's filter selects, counted, with the oldest's date,
// through the cursor's partial index where the table has it.
int32_t PgBacklog(PGconn* conn, PendingBacklog& backlog);

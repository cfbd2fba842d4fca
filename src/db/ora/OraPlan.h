// The plan of the booking cursor or the purge on Oracle, for the
// installation check: the server's EXPLAIN PLAN of the text the backend
// sends, read back from PLAN_TABLE.
#pragma once

#include <cstdint>
#include <string_view>

#include "db/SqlBackend.h"
#include "db/ora/OraSession.h"

// The CREATE INDEX that serves each statement, as sql/oracle/zkr321bew.sql
// declares it and docs/oracle.md advises it.
inline constexpr std::string_view kOraPendingIndex =
    "CREATE INDEX KELDOMAR.Zkr321Bew_Pending ON KELDOMAR.Zkr321Bew (BewIDN, BewDtm, BewUhr, "
    "BewLfn, BewUkz)";
inline constexpr std::string_view kOraPurgeIndex =
    "CREATE INDEX KELDOMAR.Zkr321Bew_Purge ON KELDOMAR.Zkr321Bew (BewUkz, BewDat)";

// Fills plan for sent, the text exactly as the backend sends it, which
// serving_index serves. The server explains it into the session's
// PLAN_TABLE under a statement id of the check's own; the rows are read by
// that id and deleted again (the check never commits, so none stays in any
// case). A step TABLE ACCESS FULL (or STORAGE FULL) on the booking table
// reads the whole table, and the table's rows are then counted; otherwise
// access names the index the plan reads. 0 or the failure's status: an
// account without a PLAN_TABLE gets ORA-00942, one that may not see the
// statement's objects through EXPLAIN PLAN ORA-01039 or ORA-01031; a plan
// of no rows is kSqlNotFound.
int32_t OraPlan(OraSession& s, std::string_view sent, std::string_view serving_index,
                StatementPlan& plan);

// The bookings the cursor's filter selects, counted, and the oldest's
// BewDtm: two queries, the second ordered by BewDtm and read to its first
// row (Oracle has no partial index: both read what the filter reads).
int32_t OraBacklog(OraSession& s, PendingBacklog& backlog);

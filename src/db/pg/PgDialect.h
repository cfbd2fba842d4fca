// The program's Oracle statement texts and what runs for them on PostgreSQL.
//
// Each known text maps to one statement of the same rows, order and values;
// an unknown text is refused. The schema switch is the one dynamic text and
// is recognised by its prefix.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "db/SqlRuntime.h"
#include "db/StatementTexts.h"

struct PgStatement {
  SqlKind kind;             // kOpen also stands for kFetch and kClose
  std::string_view oracle;  // the text the statement modules pass, byte for byte
  std::string_view pg;      // the PostgreSQL statement (the cursor's SELECT)
  const char* name;         // name of the prepared statement
  int inputs;               // in host variables ($1, $2, ...)
  int outputs;              // out host variables (columns)
  size_t index;             // position in the table, for per-connection state
  // The cursor: columns after the outputs that the runtime keeps for itself,
  // the stored key of the row (see db/DeliveredKey.h), then the row's
  // relation and row version (tableoid, ctid).
  int stored_key_columns = 0;
  int row_columns = 0;
};

inline constexpr size_t kPgStatementCount = 8;

// The mark of the row the cursor delivered: its row version ($1, ctid) in
// its relation ($2, tableoid), and still the stored key it was delivered
// with ($3..$7 in key order, NULL for a NULL column).
const PgStatement& PgRowMark();

// The server's local time cut to the second, as Oracle's SYSDATE gives it:
// cut, never rounded, so that 23:59:59.6 is still the old day. The clock is
// the transaction's start (localtimestamp), one time for the whole run.
#define MORVASK_PG_SERVER_CLOCK "localtimestamp"
#define MORVASK_PG_SYSDATE "date_trunc('second', " MORVASK_PG_SERVER_CLOCK ")"

// Three calendar months before the timestamp expression t, as Oracle's
// ADD_MONTHS(t, -3) counts them: the last day of a month, or a day the
// target month lacks, gives the target month's last day; the time stays.
#define MORVASK_PG_THREE_MONTHS_BEFORE(t)                                                 \
  "(CASE WHEN date_trunc('month', (" t ") + interval '1 day') <> date_trunc('month', (" t \
  ")) THEN date_trunc('month', (" t                                                       \
  ")) - interval '2 months' - interval '1 day'"                                           \
  " + ((" t ") - date_trunc('day', (" t "))) ELSE (" t ") - interval '3 months' END)"

// The statement for kind and text, or nullptr when the table has none.
const PgStatement* FindPgStatement(SqlKind kind, std::string_view oracle);

// For "ALTER SESSION SET CURRENT_SCHEMA=<name>" with <name> an unquoted
// identifier: true and the name as PostgreSQL folds it (lower case).
bool ParseSchemaSwitch(std::string_view text, std::string& schema);

// The table the run works on, looked for in the switched schema.
inline constexpr std::string_view kPgBookingTable = "zkr321bew";

/*
 * Asks the server how it would run a statement and reads EXPLAIN's text lines into the reads of
 * the booking table; it also counts the cursor's backlog. Run sends one text and maps any result
 * status other than the wanted one through PgFailureStatus. PgPlan parses the plan into Read
 * nodes, then takes the table's partial indexes from the catalog. Only when some read covers the
 * whole table is the table counted.
 */
#include "db/pg/PgPlan.h"

#include <algorithm>
#include <charconv>
#include <set>
#include <string>
#include <vector>

#include "db/pg/PgConnection.h"

namespace {

// Each call replaces what result held, so a caller that keeps a result must pass another holder.
int32_t Run(PGconn* conn, const std::string& sql, ExecStatusType want, PgResult& result) {
  result.reset(PQexec(conn, sql.c_str()));
  return PQresultStatus(result.get()) == want ? 0 : PgFailureStatus(conn, result.get());
}

// The word after marker in line, or empty.
std::string WordAfter(std::string_view line, std::string_view marker) {
  const size_t at = line.find(marker);
  if (at == std::string_view::npos) return {};
  const std::string_view rest = line.substr(at + marker.size());
  return std::string(rest.substr(0, rest.find(' ')));
}

// One node of the plan that reads the table or one of its indexes.
struct Read {
  bool table = false;  // a sequential scan
  std::string index;
  bool condition = false;  // an index condition limits it
};

}  // namespace

int32_t PgPlan(PGconn* conn, std::string_view sql, std::string_view serving_index,
               StatementPlan& plan) {
  plan = StatementPlan{};
  plan.serving_index = serving_index;
  PgResult result;
  if (int32_t status = Run(conn, "SET LOCAL enable_seqscan = off", PGRES_COMMAND_OK, result))
    return status;
  int32_t status = Run(conn, "EXPLAIN (COSTS OFF) " + std::string(sql), PGRES_TUPLES_OK, result);
  PgResult reset;
  // RESET gets its own holder so that the EXPLAIN lines in result stay readable for the parse
  // below.
  if (status == 0) status = Run(conn, "RESET enable_seqscan", PGRES_COMMAND_OK, reset);
  if (status != 0) return status;

  // A node's line is the first or begins with "->"; the lines between two
  // nodes are the first one's properties.
  std::vector<Read> reads;
  bool in_read = false;
  for (int row = 0; row < PQntuples(result.get()); ++row) {
    std::string_view line = PQgetvalue(result.get(), row, 0);
    // Strips the indent; a line of blanks alone has no non-blank, and the min clamps npos to the
    // size, leaving it empty.
    line.remove_prefix(std::min(line.find_first_not_of(' '), line.size()));
    // For example "  ->  Index Scan using zkr321bew_pending on zkr321bew" starts with "->" once
    // stripped; row 0 is the top node.
    const bool node = row == 0 || line.starts_with("->");
    if (!node) {
      // Only a read node's own property lines count; lines under any other node are skipped.
      if (in_read && line.starts_with("Index Cond:")) reads.back().condition = true;
      continue;
    }
    in_read = true;
    if (line.find("Seq Scan on ") != std::string_view::npos) {
      reads.push_back({true, {}, false});
    } else if (std::string index = WordAfter(line, "Scan using "); !index.empty()) {
      reads.push_back({false, index, false});
    } else if (std::string bitmap = WordAfter(line, "Bitmap Index Scan on "); !bitmap.empty()) {
      reads.push_back({false, bitmap, false});
    } else {
      in_read = false;
    }
  }

  // A scan of a partial index holds only the index's rows, so even without a condition it does not
  // read the whole table.
  std::set<std::string> partial;
  if (status = Run(conn,
                   "SELECT c.relname FROM pg_index i JOIN pg_class c ON c.oid = i.indexrelid"
                   " WHERE i.indrelid = 'keldomar.zkr321bew'::regclass AND i.indpred IS NOT NULL",
                   PGRES_TUPLES_OK, result);
      status != 0)
    return status;
  for (int row = 0; row < PQntuples(result.get()); ++row)
    partial.insert(PQgetvalue(result.get(), row, 0));

  for (const Read& read : reads) {
    // For example, a Bitmap Index Scan on zkr321bew_purge with no Index Cond line still reads only
    // the rows that the index's WHERE selects, and so leaves whole_table false.
    if (read.table || (!read.condition && !partial.contains(read.index))) {
      plan.whole_table = true;
    } else if (plan.access.empty()) {
      plan.access = "Index " + read.index;
    }
  }
  if (!plan.whole_table) return 0;
  // Where the whole table is read, the plan names no index access, only the row count.
  plan.access.clear();
  if (status = Run(conn, "SELECT count(*) FROM keldomar.zkr321bew", PGRES_TUPLES_OK, result);
      status != 0)
    return status;
  const std::string_view count = PQgetvalue(result.get(), 0, 0);
  // A text that does not parse leaves table_rows at the 0 of the reset above.
  std::from_chars(count.data(), count.data() + count.size(), plan.table_rows);
  return 0;
}

int32_t PgBacklog(PGconn* conn, PendingBacklog& backlog) {
  backlog = PendingBacklog{};
  PgResult result;
  // The date as the cursor delivers it: 14 digits for a year the format can
  // hold, the stored text otherwise (which the caller does not read).
  if (int32_t status =
          Run(conn,
              "SELECT count(*), CASE WHEN min(bewdtm) >= '0001-01-01' AND "
              "min(bewdtm) < '10000-01-01' THEN to_char(min(bewdtm), "
              "'YYYYMMDDHH24MISS') ELSE min(bewdtm)::text END FROM keldomar.zkr321bew"
              " WHERE (bewukz <> 4 OR bewukz IS NULL) AND bewidn <> ' ' AND bewidn <> ''",
              PGRES_TUPLES_OK, result))
    return status;
  // An aggregate without GROUP BY gives exactly one row; anything else is reported as an unknown
  // statement.
  if (PQntuples(result.get()) != 1) return kSqlErrUnknownStatement;
  const std::string_view count = PQgetvalue(result.get(), 0, 0);
  std::from_chars(count.data(), count.data() + count.size(), backlog.bookings);
  // min() over no rows is NULL, so with a count of 0 oldest stays empty.
  if (!PQgetisnull(result.get(), 0, 1)) backlog.oldest = PQgetvalue(result.get(), 0, 1);
  return 0;
}

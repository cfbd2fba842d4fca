/*
 * Runs the probe's catalog read, inserts and row reads through libpq, each wrapped by Guarded.
 * Every value goes as a text parameter of PQexecParams. A null pointer in the array stands for SQL
 * NULL. The 14-digit dates are first put into the form the server reads as a timestamp by
 * TimestampText. The table name is pasted into the statement text, since an identifier cannot be
 * bound.
 */
#include "db/pg/PgProbe.h"

#include <array>
#include <charconv>
#include <functional>
#include <optional>
#include <string>

#include "db/pg/PgConnection.h"

namespace {

// For statements that return no rows; any other status goes through PgFailureStatus.
int32_t Command(PGconn* conn, const char* sql) {
  const PgResult result(PQexec(conn, sql));
  return PQresultStatus(result.get()) == PGRES_COMMAND_OK ? 0 : PgFailureStatus(conn, result.get());
}

// Runs ask inside a savepoint while a transaction is open, and undoes it
// when it fails; outside a transaction it runs alone.
int32_t Guarded(PGconn* conn, const std::function<int32_t()>& ask) {
  // Outside a transaction there is nothing to roll back to, so ask's own status is returned as it
  // is.
  if (PQtransactionStatus(conn) != PQTRANS_INTRANS) return ask();
  if (int32_t status = Command(conn, "SAVEPOINT morvask_probe")) return status;
  const int32_t status = ask();
  if (status != 0) {
    // Over a broken connection nothing can be sent; the failure's own status is returned either
    // way.
    if (PQstatus(conn) != CONNECTION_BAD) {
      // PQexec runs both statements of the text in turn; releasing the savepoint after the
      // rollback removes it, so the next call can set the same name again.
      Command(conn, "ROLLBACK TO SAVEPOINT morvask_probe; RELEASE SAVEPOINT morvask_probe");
    }
    return status;
  }
  // On success ask's work stays in the transaction; a failed release becomes the status.
  return Command(conn, "RELEASE SAVEPOINT morvask_probe");
}

// 14 digits as the server reads a timestamp.
std::string TimestampText(const std::string& digits) {
  // Expects at least 14 digits; they are not checked here. The form is "dddd-dd-dd dd:dd:dd".
  return digits.substr(0, 4) + "-" + digits.substr(4, 2) + "-" + digits.substr(6, 2) + " " +
         digits.substr(8, 2) + ":" + digits.substr(10, 2) + ":" + digits.substr(12, 2);
}

}  // namespace

int32_t PgProbeSetup(PGconn* conn, const std::string& table, bool converts, ProbeSetup& setup) {
  const char* release = PQparameterStatus(conn, "server_version");
  // libpq reports server_version at login; "?" stands in where it gives none.
  setup.server = std::string("PostgreSQL ") + (release != nullptr ? release : "?");
  setup.converts_texts = converts;
  setup.reports_replacement = converts;
  // txid_status() of the session's own open transaction.
  setup.own_fate = CommitFate::kInProgress;
  return Guarded(conn, [&]() -> int32_t {
    std::array<const char*, 1> values{table.c_str()};
    // For char and varchar, atttypmod holds the declared length plus 4, so varchar(20) gives 24
    // and the query gives 20; text and other untyped widths have -1, which gives 0.
    const PgResult result(
        PQexecParams(conn,
                     "SELECT a.attname, CASE WHEN a.atttypmod > 4 THEN a.atttypmod - 4 ELSE 0 END"
                     " FROM pg_attribute a WHERE a.attrelid = $1::regclass"
                     " AND a.attname IN ('bewidn', 'bewsto', 'bewlfn') AND NOT a.attisdropped",
                     1, nullptr, values.data(), nullptr, nullptr, 0));
    if (PQresultStatus(result.get()) != PGRES_TUPLES_OK) return PgFailureStatus(conn, result.get());
    for (int row = 0; row < PQntuples(result.get()); ++row) {
      const std::string_view name = PQgetvalue(result.get(), row, 0);
      const std::string_view width = PQgetvalue(result.get(), row, 1);
      int32_t value = 0;
      std::from_chars(width.data(), width.data() + width.size(), value);
      // Only the three selected names come back; a column that is missing or dropped leaves its
      // slot as it was.
      const size_t at = name == "bewidn" ? 0 : name == "bewsto" ? 1 : 2;
      setup.key_widths[at] = value;
    }
    return 0;
  });
}

int32_t PgProbeInsert(PGconn* conn, const std::string& table, const ProbeBooking& b) {
  // The order follows $1 to $8; a missing value stays nullopt and is sent as NULL.
  std::array<std::optional<std::string>, 8> texts{
      b.tid,
      b.idn,
      b.sto,
      b.dtm ? std::optional(TimestampText(*b.dtm)) : std::nullopt,
      b.uhr ? std::optional(TimestampText(*b.uhr)) : std::nullopt,
      b.lfn,
      b.res,
      TimestampText(b.dat)};
  std::array<const char*, 8> values{};
  for (size_t i = 0; i < texts.size(); ++i) values[i] = texts[i] ? texts[i]->c_str() : nullptr;
  return Guarded(conn, [&]() -> int32_t {
    const std::string sql = "INSERT INTO " + table +
                            " (bewtid, bewidn, bewsto, bewdtm, bewuhr, bewlfn, bewres, bewdat)"
                            " VALUES ($1, $2, $3, $4, $5, $6, $7, $8)";
    const PgResult result(
        PQexecParams(conn, sql.c_str(), 8, nullptr, values.data(), nullptr, nullptr, 0));
    return PQresultStatus(result.get()) == PGRES_COMMAND_OK ? 0
                                                            : PgFailureStatus(conn, result.get());
  });
}

int32_t PgProbeRows(PGconn* conn, const std::string& table, const std::vector<std::string>& tids,
                    std::vector<ProbeRowNow>& rows) {
  // coalesce turns a NULL bewukz into false; libpq returns booleans as "t" or "f", which the loop
  // below reads.
  const std::string sql =
      "SELECT coalesce(bewukz = 4, false), bewudt IS NOT NULL FROM " + table + " WHERE bewtid = $1";
  return Guarded(conn, [&]() -> int32_t {
    for (const std::string& tid : tids) {
      std::array<const char*, 1> values{tid.c_str()};
      const PgResult result(
          PQexecParams(conn, sql.c_str(), 1, nullptr, values.data(), nullptr, nullptr, 0));
      if (PQresultStatus(result.get()) != PGRES_TUPLES_OK)
        return PgFailureStatus(conn, result.get());
      // rows is appended to, never cleared: a tid with several rows adds one entry for each, and a
      // tid with none adds nothing.
      for (int row = 0; row < PQntuples(result.get()); ++row) {
        rows.push_back({tid, *PQgetvalue(result.get(), row, 0) == 't',
                        *PQgetvalue(result.get(), row, 1) == 't'});
      }
    }
    return 0;
  });
}

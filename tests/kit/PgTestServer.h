// The PostgreSQL server the tests run against, as scripts/pg-test-server.sh
// exports it (MORVASK_PG_*), and a session on it as the booking table's
// owner, which fills and reads the table beside the run's unprivileged role.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "db/pg/PgConnection.h"

struct PgTestServer {
  std::string host, port, socket_dir, db, user, password, owner, owner_password;
  std::string Net8() const { return host + ":" + port + "/" + db; }
};

// The server from the environment, or nothing when it is not set.
std::optional<PgTestServer> PgTestServerFromEnv();

// SQL as the test server's superuser (postgres, by peer over its socket);
// empty when it ran, else why not (not root, no server).
std::string AsPgSuperuser(const std::string& sql);

// Why a test that needs the server skips without one.
inline constexpr char kNoPgTestServer[] =
    "no PostgreSQL test server: scripts/test.sh starts one; by hand run "
    "scripts/pg-test-server.sh start DIR and source DIR/pg.env";

using PgValue = std::optional<std::string>;  // nullopt: NULL
using PgRows = std::vector<std::vector<PgValue>>;

// SQL, run as the table's owner, after which the booking cursor fails
// (SQLSTATE P0001) when it reaches the row whose BewIDN is idn, in the batch
// that holds it: a row-level policy whose check refuses that row, met by a
// scan in the cursor's order. Every character reaches the run as some
// Windows-1252 byte, so no value can fail a fetch; this is how a test makes
// one fail. kPgAllRowsReadableSql undoes it; emptying the table does too.
std::string PgUnreadableRowSql(const std::string& idn);
inline constexpr char kPgAllRowsReadableSql[] =
    "DROP POLICY IF EXISTS unreadable_row ON keldomar.zkr321bew;"
    "ALTER TABLE keldomar.zkr321bew DISABLE ROW LEVEL SECURITY;"
    "DROP INDEX IF EXISTS keldomar.zkr321bew_cursor_order;"
    "DROP FUNCTION IF EXISTS keldomar.row_readable(text)";

// A connection as the table's owner, in autocommit: client encoding UTF8,
// the schema on the search path (a plain "Zkr321Bew" finds the table), and a
// lock timeout that ends a wait on a run that holds the table. A connection
// the server cut is made again.
class PgOwnerSession {
 public:
  // False, with the server's message in Error(), when the login fails.
  bool Connect(const PgTestServer& server);
  PGconn* get() const { return conn_.get(); }
  // Runs SQL; false, with the server's message in Error(), when it fails.
  bool Exec(const std::string& sql);
  // Appends the rows of a query to rows; false, with the server's message
  // in Error(), when it is not a query that succeeded.
  bool Query(const std::string& sql, PgRows& rows);
  // Empties the booking table and drops the triggers tests put on it.
  bool EmptyBookingTable();
  // The server's message of the last failure.
  const std::string& Error() const { return error_; }

 private:
  PgResult Run(const std::string& sql);

  PgConn conn_;
  std::string error_;
};

// A PostgreSQL server of one test's own (scripts/pg-test-server.sh), which
// the test may crash and start again without disturbing other tests. While
// it lives its connection data replace MORVASK_PG_* in this process, so that
// an Installation made meanwhile uses it. Needs root, as the script does.
class ScratchPgServer {
 public:
  ScratchPgServer();
  ~ScratchPgServer();
  ScratchPgServer(const ScratchPgServer&) = delete;
  ScratchPgServer& operator=(const ScratchPgServer&) = delete;

  // Empty when the server runs; else why not.
  const std::string& Unavailable() const { return why_; }
  // Stops it at once (every session cut), and starts it again on its port.
  bool Crash();
  bool Restart();

 private:
  bool Script(const std::string& command);

  std::string dir_;
  std::string why_;
  std::vector<std::pair<std::string, std::optional<std::string>>> replaced_;  // name, old value
};

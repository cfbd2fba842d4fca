/*
 * Reads the PostgreSQL test server's connection settings from MORVASK_PG_* variables and talks to
 * it through libpq as the table's owner. PgOwnerSession connects with the keldomar schema on the
 * search path. It runs each statement via Run, which reconnects once after a cut connection and
 * sends the statement again. Query results become rows in which SQL NULL stays distinct from an
 * empty string. ScratchPgServer starts a private server through the project's shell script and
 * loads the script's env file into this process's environment. Its destructor restores the
 * previous values and stops the server. AsPgSuperuser runs psql as the postgres user over the
 * local socket.
 */
#include "PgTestServer.h"

#include <unistd.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "Process.h"

namespace {

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

}  // namespace

std::optional<PgTestServer> PgTestServerFromEnv() {
  PgTestServer server{Env("MORVASK_PG_HOST"),       Env("MORVASK_PG_PORT"),
                      Env("MORVASK_PG_SOCKET_DIR"), Env("MORVASK_PG_DB"),
                      Env("MORVASK_PG_USER"),       Env("MORVASK_PG_PASSWORD"),
                      Env("MORVASK_PG_OWNER"),      Env("MORVASK_PG_OWNER_PASSWORD")};
  // Socket folder and both passwords may be empty. Host, port, database, run user and owner are
  // required, or there is no server.
  if (server.host.empty() || server.port.empty() || server.db.empty() || server.user.empty() ||
      server.owner.empty()) {
    return std::nullopt;
  }
  return server;
}

bool PgOwnerSession::Connect(const PgTestServer& server) {
  std::array<const char*, 8> keys{
      "host", "port", "dbname", "user", "password", "client_encoding", "options", nullptr};
  std::array<const char*, 8> values{server.host.c_str(),
                                    server.port.c_str(),
                                    server.db.c_str(),
                                    server.owner.c_str(),
                                    server.owner_password.c_str(),
                                    "UTF8",
                                    "-c search_path=keldomar -c lock_timeout=20s",
                                    nullptr};
  conn_.reset(PQconnectdbParams(keys.data(), values.data(), 0));
  if (PQstatus(conn_.get()) == CONNECTION_OK) return true;
  // The connection object is kept even on failure, and PQerrorMessage gives the reason.
  error_ = PQerrorMessage(conn_.get());
  return false;
}

// The result of sql; a connection that the server cut (it was restarted)
// is made again once.
PgResult PgOwnerSession::Run(const std::string& sql) {
  PgResult result(PQexec(conn_.get(), sql.c_str()));
  // CONNECTION_BAD after the exec means the link dropped. PQreset reconnects with the same
  // parameters and the statement is sent a second time. If the reconnect fails, the first result
  // is returned.
  if (PQstatus(conn_.get()) == CONNECTION_BAD) {
    PQreset(conn_.get());
    if (PQstatus(conn_.get()) == CONNECTION_OK) result.reset(PQexec(conn_.get(), sql.c_str()));
  }
  return result;
}

bool PgOwnerSession::Exec(const std::string& sql) {
  PgResult result = Run(sql);
  const ExecStatusType status = PQresultStatus(result.get());
  // TUPLES_OK also counts as success, so a SELECT passed to Exec succeeds.
  if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) return true;
  error_ = PQerrorMessage(conn_.get());
  return false;
}

bool PgOwnerSession::Query(const std::string& sql, PgRows& rows) {
  PgResult result = Run(sql);
  if (PQresultStatus(result.get()) != PGRES_TUPLES_OK) {
    error_ = PQerrorMessage(conn_.get());
    return false;
  }
  for (int r = 0; r < PQntuples(result.get()); ++r) {
    // Rows are appended, so rows already in the vector are kept.
    std::vector<PgValue>& row = rows.emplace_back();
    for (int c = 0; c < PQnfields(result.get()); ++c) {
      // A SQL NULL becomes an empty optional, distinct from an empty string.
      if (PQgetisnull(result.get(), r, c))
        row.emplace_back(std::nullopt);
      else
        row.emplace_back(PQgetvalue(result.get(), r, c));
    }
  }
  return true;
}

bool PgOwnerSession::EmptyBookingTable() {
  // The trigger drops use IF EXISTS, so a table without them passes. PQexec runs this
  // multi-statement string as one transaction, so a failure anywhere undoes all of it.
  return Exec(
      "DROP TRIGGER IF EXISTS refuse ON keldomar.zkr321bew;"
      "DROP TRIGGER IF EXISTS fail_mark ON keldomar.zkr321bew;" +
      std::string(kPgAllRowsReadableSql) + ";TRUNCATE keldomar.zkr321bew");
}

// The index in the cursor's order makes the scan meet the rows one by one as
// the batches are fetched, rather than all at the first fetch for a sort.
std::string PgUnreadableRowSql(const std::string& idn) {
  // idn is placed in the function body between single quotes, as it stands. Reading that row then
  // raises an error through the policy. Row level security applies the policy to roles other than
  // the table's owner, such as the run role.
  return "CREATE FUNCTION keldomar.row_readable(idn text) RETURNS boolean LANGUAGE plpgsql AS"
         " $$BEGIN IF idn = '" +
         idn +
         "' THEN RAISE EXCEPTION 'row unreadable'; END IF;"
         " RETURN true; END$$;"
         "GRANT EXECUTE ON FUNCTION keldomar.row_readable(text) TO PUBLIC;"
         "CREATE INDEX zkr321bew_cursor_order ON keldomar.zkr321bew"
         " (bewidn COLLATE \"C\", bewdtm, bewuhr, (NULLIF(bewlfn, '')) COLLATE \"C\");"
         "ANALYZE keldomar.zkr321bew;"
         "CREATE POLICY unreadable_row ON keldomar.zkr321bew"
         " USING (keldomar.row_readable(bewidn));"
         "ALTER TABLE keldomar.zkr321bew ENABLE ROW LEVEL SECURITY";
}

bool ScratchPgServer::Script(const std::string& command) {
  // The script's output and errors are appended to dir_.log beside the folder; a status of 0 means
  // success.
  const std::string line = "bash '" MORVASK_SOURCE_DIR "/scripts/pg-test-server.sh' " + command +
                           " '" + dir_ + "' >>'" + dir_ + ".log' 2>&1";
  return std::system(line.c_str()) == 0;
}

ScratchPgServer::ScratchPgServer() {
  std::string pattern =
      (std::filesystem::temp_directory_path() / "morvask-scratch-pg-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    why_ = "no temporary folder";
    return;
  }
  dir_ = pattern;
  // dir_ is already set here, so the destructor still stops and removes whatever exists when a
  // later step fails.
  if (::geteuid() != 0) {
    why_ = "a scratch PostgreSQL server needs root (scripts/pg-test-server.sh)";
    return;
  }
  if (!Script("start")) {
    why_ = "scripts/pg-test-server.sh start failed; see " + dir_ + ".log";
    return;
  }
  // The values as the shell reads them (the run role's password is quoted).
  const std::string values = dir_ + ".values";
  // The folder is passed as $0. env -0 prints NUL-separated entries, so values holding newlines or
  // quotes come through whole.
  const std::string line =
      "bash -c 'set -a; . \"$0/pg.env\"; env -0' '" + dir_ + "' >'" + values + "'";
  if (std::system(line.c_str()) != 0) {
    why_ = "cannot read " + dir_ + "/pg.env";
    return;
  }
  std::ifstream in(values, std::ios::binary);
  for (std::string entry; std::getline(in, entry, '\0');) {
    if (!entry.starts_with("MORVASK_PG_")) continue;
    const size_t equals = entry.find('=');
    const std::string name = entry.substr(0, equals);
    // The earlier value, or its absence, is saved before setenv overwrites it, so the destructor
    // can restore it.
    const char* old = std::getenv(name.c_str());
    replaced_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    ::setenv(name.c_str(), entry.substr(equals + 1).c_str(), 1);
  }
  std::filesystem::remove(values);
}

ScratchPgServer::~ScratchPgServer() {
  // The environment is restored first, even when the server never started.
  for (const auto& [name, old] : replaced_) {
    if (old)
      ::setenv(name.c_str(), old->c_str(), 1);
    else
      ::unsetenv(name.c_str());
  }
  // An empty dir_ means mkdtemp failed, so there is nothing to stop or remove.
  if (dir_.empty()) return;
  Script("stop");
  std::filesystem::remove(dir_ + ".log");
  std::filesystem::remove_all(dir_);
}

bool ScratchPgServer::Crash() { return Script("crash"); }
bool ScratchPgServer::Restart() { return Script("restart"); }

std::string AsPgSuperuser(const std::string& sql) {
  const char* socket = std::getenv("MORVASK_PG_SOCKET_DIR");
  const char* port = std::getenv("MORVASK_PG_PORT");
  const char* db = std::getenv("MORVASK_PG_DB");
  // Without root or these variables it returns a reason instead of running. An empty return means
  // success.
  if (::geteuid() != 0 || socket == nullptr || port == nullptr || db == nullptr) {
    return "needs root and the test server's socket to act as its superuser";
  }
  const ProcessResult r =
      RunProcess("/usr/sbin/runuser",
                 {"-u", "postgres", "--", "psql", "-X", "-q", "-v", "ON_ERROR_STOP=1", "-h", socket,
                  "-p", port, "-d", db, "-c", sql},
                 {});
  // On a nonzero exit the reason carries the command's captured output.
  return r.exit_code == 0 ? "" : "psql as postgres failed: " + r.out;
}

/*
 * Reads the benchmark server's settings from the environment once, into a function-local static
 * Server whose members Env fills, and opens libpq connections from them. Connect logs in as a
 * given user with WIN1252 as the client encoding. ConnectRunRole logs in as the server's user to
 * any host and port, such as a delay link. Exec runs one statement and reports a failure on
 * stderr.
 */
#include "BenchServer.h"

#include <array>
#include <cstdio>
#include <cstdlib>

// An unset variable yields fallback, but a variable set to the empty string yields the empty
// string.
std::string Env(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : fallback;
}

const Server& TheServer() {
  // Built on the first call, so later changes to the environment are not seen.
  static const Server server;
  return server;
}

bool ServerConfigured(const char* program) {
  // Only host and owner are checked; port, db and the other settings may still be empty.
  if (!TheServer().host.empty() && !TheServer().owner.empty()) return true;
  std::fprintf(stderr,
               "%s needs a server: scripts/pg-test-server.sh start DIR, then\n"
               "set -a; . DIR/pg.env; set +a; and run %s again\n",
               program, program);
  return false;
}

PgConn Connect(const std::string& user, const std::string& password) {
  const Server& s = TheServer();
  // The nullptr ends both arrays for PQconnectdbParams, and expand_dbname 0 takes dbname
  // literally.
  std::array<const char*, 7> keys{"host", "port", "dbname", "user", "password", "client_encoding",
                                  nullptr};
  std::array<const char*, 7> values{s.host.c_str(),   s.port.c_str(), s.db.c_str(), user.c_str(),
                                    password.c_str(), "WIN1252",      nullptr};
  return PgConn(PQconnectdbParams(keys.data(), values.data(), 0));
}

PgConn ConnectRunRole(const std::string& host, const std::string& port) {
  const Server& s = TheServer();
  std::array<const char*, 6> keys{"host", "port", "dbname", "user", "password", nullptr};
  std::array<const char*, 6> values{host.c_str(),   port.c_str(),       s.db.c_str(),
                                    s.user.c_str(), s.password.c_str(), nullptr};
  return PgConn(PQconnectdbParams(keys.data(), values.data(), 0));
}

bool Exec(PGconn* conn, const char* sql) {
  PgResult result(PQexec(conn, sql));
  ExecStatusType status = PQresultStatus(result.get());
  // PGRES_TUPLES_OK is accepted, so row-returning statements such as FETCH also count as success.
  if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) return true;
  std::fprintf(stderr, "%s: %s", sql, PQerrorMessage(conn));
  return false;
}

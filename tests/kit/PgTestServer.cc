#include "PgTestServer.h"

#include <array>
#include <cstdlib>

namespace {

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

}  // namespace

std::optional<PgTestServer> PgTestServerFromEnv() {
  PgTestServer server{Env("MORVASK_PG_HOST"),  Env("MORVASK_PG_PORT"),
                      Env("MORVASK_PG_SOCKET_DIR"), Env("MORVASK_PG_DB"),
                      Env("MORVASK_PG_USER"),  Env("MORVASK_PG_PASSWORD"),
                      Env("MORVASK_PG_OWNER"), Env("MORVASK_PG_OWNER_PASSWORD")};
  if (server.host.empty() || server.port.empty() || server.db.empty() || server.user.empty() ||
      server.owner.empty()) {
    return std::nullopt;
  }
  return server;
}

bool PgOwnerSession::Connect(const PgTestServer& server) {
  std::array<const char*, 8> keys{"host", "port", "dbname", "user", "password",
                                  "client_encoding", "options", nullptr};
  std::array<const char*, 8> values{server.host.c_str(), server.port.c_str(),
                                    server.db.c_str(), server.owner.c_str(),
                                    server.owner_password.c_str(), "UTF8",
                                    "-c search_path=keldomar -c lock_timeout=20s", nullptr};
  conn_.reset(PQconnectdbParams(keys.data(), values.data(), 0));
  if (PQstatus(conn_.get()) == CONNECTION_OK) return true;
  error_ = PQerrorMessage(conn_.get());
  return false;
}

bool PgOwnerSession::Exec(const std::string& sql) {
  PgResult result(PQexec(conn_.get(), sql.c_str()));
  const ExecStatusType status = PQresultStatus(result.get());
  if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) return true;
  error_ = PQerrorMessage(conn_.get());
  return false;
}

bool PgOwnerSession::Query(const std::string& sql, PgRows& rows) {
  PgResult result(PQexec(conn_.get(), sql.c_str()));
  if (PQresultStatus(result.get()) != PGRES_TUPLES_OK) {
    error_ = PQerrorMessage(conn_.get());
    return false;
  }
  for (int r = 0; r < PQntuples(result.get()); ++r) {
    std::vector<PgValue>& row = rows.emplace_back();
    for (int c = 0; c < PQnfields(result.get()); ++c) {
      if (PQgetisnull(result.get(), r, c)) row.emplace_back(std::nullopt);
      else row.emplace_back(PQgetvalue(result.get(), r, c));
    }
  }
  return true;
}

bool PgOwnerSession::EmptyBookingTable() {
  return Exec("DROP TRIGGER IF EXISTS refuse ON keldomar.zkr321bew;"
              "DROP TRIGGER IF EXISTS fail_mark ON keldomar.zkr321bew;"
              "TRUNCATE keldomar.zkr321bew");
}

/*
 * Describes the PostgreSQL test server from the MORVASK_PG_* environment variables and builds the
 * PgTest fixture on it. SetUp skips the test when the server is not described. Otherwise it opens
 * a connection as the table's owner, drops triggers earlier tests may have left and empties the
 * booking table. Owner, OwnerQuery, Insert and RefuseChanges then work through that owner
 * connection, while Login opens the run's own session through SQL_Connect, which TearDown ends.
 */
#include "PgTestServer.h"

#include <array>
#include <cstdlib>

#include "db/SQLHlp.h"

namespace {

// Unset and empty variables both come back as an empty string, so one emptiness test below covers
// both.
std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

}  // namespace

std::optional<PgTestServer> PgTestServerFromEnv() {
  // The initializers follow the struct's field order: host, port, socket directory, database,
  // user, password, owner, owner password.
  PgTestServer server{Env("MORVASK_PG_HOST"),  Env("MORVASK_PG_PORT"),
                      Env("MORVASK_PG_SOCKET_DIR"), Env("MORVASK_PG_DB"),
                      Env("MORVASK_PG_USER"),  Env("MORVASK_PG_PASSWORD"),
                      Env("MORVASK_PG_OWNER"), Env("MORVASK_PG_OWNER_PASSWORD")};
  // The socket directory and both passwords may be empty; without any of the other five, the
  // server counts as not described.
  if (server.host.empty() || server.port.empty() || server.db.empty() || server.user.empty() ||
      server.owner.empty()) {
    return std::nullopt;
  }
  return server;
}

void PgTest::SetUp() {
  std::optional<PgTestServer> server = PgTestServerFromEnv();
  if (!server) {
    GTEST_SKIP() << "no PostgreSQL test server: scripts/test.sh starts one; by hand run "
                    "scripts/pg-test-server.sh start DIR and source DIR/pg.env";
  }
  server_ = *server;
  // Keys and values are parallel nullptr-terminated arrays for PQconnectdbParams, and with
  // expand_dbname 0 the database name is taken literally. The owner waits at most 20 seconds for a
  // lock, so a lock held by the run's session fails the owner's statement instead of hanging the
  // test.
  std::array<const char*, 8> keys{"host", "port", "dbname", "user", "password",
                                  "client_encoding", "options", nullptr};
  std::array<const char*, 8> values{server_.host.c_str(), server_.port.c_str(),
                                    server_.db.c_str(), server_.owner.c_str(),
                                    server_.owner_password.c_str(), "UTF8",
                                    "-c lock_timeout=20s", nullptr};
  owner_.reset(PQconnectdbParams(keys.data(), values.data(), 0));
  ASSERT_EQ(PQstatus(owner_.get()), CONNECTION_OK) << PQerrorMessage(owner_.get());
  // Triggers a test may have left behind (RefuseChanges, the end-to-end tests).
  Owner("DROP TRIGGER IF EXISTS refuse ON keldomar.zkr321bew;"
        "DROP TRIGGER IF EXISTS fail_mark ON keldomar.zkr321bew;"
        "TRUNCATE keldomar.zkr321bew");
}

// ids goes into the IN list as it stands, so it must already be SQL literals. The trigger fires
// before each row's update or delete, and its exception aborts the whole statement.
void PgTest::RefuseChanges(const std::string& ids) {
  Owner("CREATE OR REPLACE FUNCTION keldomar.refuse() RETURNS trigger LANGUAGE plpgsql AS"
        " $$BEGIN RAISE EXCEPTION 'refused: %', OLD.bewidn; END$$;"
        "DROP TRIGGER IF EXISTS refuse ON keldomar.zkr321bew;"
        "CREATE TRIGGER refuse BEFORE UPDATE OR DELETE ON keldomar.zkr321bew FOR EACH ROW"
        " WHEN (OLD.bewidn IN (" + ids + ") OR OLD.bewtid = 'refuse')"
        " EXECUTE FUNCTION keldomar.refuse()");
}

void PgTest::TearDown() { EndSqlSession(); }

void PgTest::Owner(const std::string& sql) {
  PgResult result(PQexec(owner_.get(), sql.c_str()));
  ExecStatusType status = PQresultStatus(result.get());
  ASSERT_TRUE(status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK)
      << sql << ": " << PQerrorMessage(owner_.get());
}

// Failures here are only expected, so a failed query gives no rows and the test goes on. NULL
// cells become nullopt so they stay distinct from empty strings.
PgRows PgTest::OwnerQuery(const std::string& sql) {
  PgResult result(PQexec(owner_.get(), sql.c_str()));
  EXPECT_EQ(PQresultStatus(result.get()), PGRES_TUPLES_OK) << sql << ": "
                                                           << PQerrorMessage(owner_.get());
  PgRows rows;
  for (int r = 0; r < PQntuples(result.get()); ++r) {
    std::vector<PgValue>& row = rows.emplace_back();
    for (int c = 0; c < PQnfields(result.get()); ++c) {
      if (PQgetisnull(result.get(), r, c)) row.emplace_back(std::nullopt);
      else row.emplace_back(PQgetvalue(result.get(), r, c));
    }
  }
  return rows;
}

void PgTest::Insert(const std::map<std::string, std::string>& columns) {
  // The defaults form a complete row with BewUkz and BewUdt NULL. An unknown column name fails the
  // assertion below instead of adding a column.
  std::map<std::string, std::string> row{
      {"bewtid", "'T1'"}, {"bewlid", "'L1'"}, {"bewidn", "'1001'"},
      {"bewsto", "'A'"}, {"bewdtm", "'2024-03-05 00:00:00'"},
      {"bewuhr", "'2024-03-05 07:09:02'"}, {"bewlfn", "'1'"}, {"bewart", "'K'"},
      {"bewtas", "'1'"}, {"bewera", "'E1'"}, {"bewkze", "'K'"}, {"bewber", "'B'"},
      {"bewerq", "'Q'"}, {"bewkst", "'KST'"}, {"bewqua", "'Q1'"}, {"bewsrc", "'DTA'"},
      {"bewres", "'R'"}, {"bewukz", "NULL"}, {"bewudt", "NULL"},
      {"bewdat", "localtimestamp(0)"}};  // too young for the purge
  for (const auto& [name, value] : columns) {
    ASSERT_TRUE(row.contains(name)) << name;
    row[name] = value;
  }
  std::string names, values;
  // Names and values come from one pass over the map, so each name stays at the position of its
  // value.
  for (const auto& [name, value] : row) {
    names += (names.empty() ? "" : ", ") + name;
    values += (values.empty() ? "" : ", ") + value;
  }
  Owner("INSERT INTO keldomar.zkr321bew (" + names + ") VALUES (" + values + ")");
}

// An empty net8 stands for the full host:port/db form; the login uses the run's role, not the
// owner.
int32_t PgTest::Login(const std::string& net8) {
  return SQL_Connect(server_.user.c_str(), server_.password.c_str(),
                     (net8.empty() ? server_.Net8() : net8).c_str(), "KELDOMAR");
}

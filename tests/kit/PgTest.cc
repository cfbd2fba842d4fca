/*
 * A fixture for the PostgreSQL tests. SetUp reads the server from the environment, skips the test
 * when none is set, connects the owner session and empties the booking table. Insert and
 * InsertNumbered build a full column list from BookingColumns' defaults, with the caller's values
 * laid over them. They run it through Owner, which fails the test fatally on an SQL error.
 * OwnerQuery records only a nonfatal failure and returns whatever rows it got. Login opens the SQL
 * runtime session with the server's credentials, and TearDown ends it.
 */
#include "PgTest.h"

#include <optional>

#include "db/SQLHlp.h"

void PgTest::SetUp() {
  std::optional<PgTestServer> server = PgTestServerFromEnv();
  // GTEST_SKIP returns from SetUp, so nothing below runs without a server.
  if (!server) GTEST_SKIP() << kNoPgTestServer;
  server_ = *server;
  ASSERT_TRUE(owner_.Connect(server_)) << owner_.Error();
  // Triggers a test may have left behind (RefuseChanges, the end-to-end tests).
  ASSERT_TRUE(owner_.EmptyBookingTable()) << owner_.Error();
}

void PgTest::RefuseChanges(const std::string& ids) {
  // The trigger fires per row before the change, so its exception aborts the whole update or
  // delete statement.
  Owner(
      "CREATE OR REPLACE FUNCTION keldomar.refuse() RETURNS trigger LANGUAGE plpgsql AS"
      " $$BEGIN RAISE EXCEPTION 'refused: %', OLD.bewidn; END$$;"
      "DROP TRIGGER IF EXISTS refuse ON keldomar.zkr321bew;"
      "CREATE TRIGGER refuse BEFORE UPDATE OR DELETE ON keldomar.zkr321bew FOR EACH ROW"
      " WHEN (OLD.bewidn IN (" +
      ids +
      ") OR OLD.bewtid = 'refuse')"
      " EXECUTE FUNCTION keldomar.refuse()");
}

void PgTest::TearDown() { EndSqlSession(); }

void PgTest::Owner(const std::string& sql) {
  ASSERT_TRUE(owner_.Exec(sql)) << sql << ": " << owner_.Error();
}

PgRows PgTest::OwnerQuery(const std::string& sql) {
  PgRows rows;
  EXPECT_TRUE(owner_.Query(sql, rows)) << sql << ": " << owner_.Error();
  return rows;
}

namespace {

// The column names and values of a complete pending booking with the given
// columns replaced; an unknown column fails the test.
void BookingColumns(const std::map<std::string, std::string>& columns, std::string& names,
                    std::string& values) {
  std::map<std::string, std::string> row{
      {"bewtid", "'T1'"},
      {"bewlid", "'L1'"},
      {"bewidn", "'1001'"},
      {"bewsto", "'A'"},
      {"bewdtm", "'2024-03-05 00:00:00'"},
      {"bewuhr", "'2024-03-05 07:09:02'"},
      {"bewlfn", "'1'"},
      {"bewart", "'K'"},
      {"bewtas", "'1'"},
      {"bewera", "'E1'"},
      {"bewkze", "'K'"},
      {"bewber", "'B'"},
      {"bewerq", "'Q'"},
      {"bewkst", "'KST'"},
      {"bewqua", "'Q1'"},
      {"bewsrc", "'DTA'"},
      {"bewres", "'R'"},
      {"bewukz", "NULL"},
      {"bewudt", "NULL"},
      {"bewdat", "localtimestamp(0)"}};  // too young for the purge
  for (const auto& [name, value] : columns) {
    // ASSERT in a void helper only returns from the helper; callers wrap it in
    // ASSERT_NO_FATAL_FAILURE so the test stops too.
    ASSERT_TRUE(row.contains(name)) << name;
    row[name] = value;
  }
  // std::map iterates in key order, so names and values line up column for column.
  for (const auto& [name, value] : row) {
    names += (names.empty() ? "" : ", ") + name;
    values += (values.empty() ? "" : ", ") + value;
  }
}

}  // namespace

void PgTest::Insert(const std::map<std::string, std::string>& columns) {
  std::string names, values;
  ASSERT_NO_FATAL_FAILURE(BookingColumns(columns, names, values));
  Owner("INSERT INTO keldomar.zkr321bew (" + names + ") VALUES (" + values + ")");
}

void PgTest::InsertNumbered(int n, const std::map<std::string, std::string>& columns) {
  std::string names, values;
  ASSERT_NO_FATAL_FAILURE(BookingColumns(columns, names, values));
  // The same value list is selected once per row of generate_series, which is why the expressions
  // may refer to i.
  Owner("INSERT INTO keldomar.zkr321bew (" + names + ") SELECT " + values +
        " FROM generate_series(1, " + std::to_string(n) + ") AS i");
}

int32_t PgTest::Login(const std::string& net8) {
  // An empty net8 uses the server's own connect string.
  return SQL_Connect(server_.user.c_str(), server_.password.c_str(),
                     (net8.empty() ? server_.Net8() : net8).c_str(), "KELDOMAR");
}

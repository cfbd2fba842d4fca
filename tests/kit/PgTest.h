// A fixture for the tests of the PostgreSQL backend in the test's own
// process: it skips without a test server, empties the booking table before
// each test, fills it through the table's owner, and gives the test a session
// of the SQL runtime layer of its own. Its library, morvask_pg_testkit, links
// the PostgreSQL backend.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>

#include "PgTestServer.h"
#include "TestSqlSession.h"

class PgTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Runs SQL as the table's owner (client encoding UTF8, autocommit).
  void Owner(const std::string& sql);
  PgRows OwnerQuery(const std::string& sql);
  // Inserts one booking: a complete pending row with the given columns
  // replaced. Values are SQL expressions ("'abc'", "NULL", "localtimestamp").
  void Insert(const std::map<std::string, std::string>& columns = {});
  // Inserts n bookings as Insert does, in one statement; the expressions may
  // use i, the booking's number from 1 to n.
  void InsertNumbered(int n, const std::map<std::string, std::string>& columns);
  // Makes the server refuse (SQLSTATE P0001) every update or delete of a row
  // whose BewIDN is in ids ("'a', 'b'") or whose BewTID is 'refuse'.
  void RefuseChanges(const std::string& ids);
  // Logs in as the run's role with SQL_Connect, schema KELDOMAR.
  int32_t Login(const std::string& net8 = "");

  PgTestServer server_;
  PgOwnerSession owner_;
  TestSqlSession sql_;
};

// Login, schema switch, server clock and the run's one transaction, at the
// level of SqlRun and the session module.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>

#include "db/KortivaneSQL.h"
#include "db/SQLHlp.h"
#include "db/SqlRuntime.h"
#include "db/StatementTexts.h"
#include "db/pg/PgStatus.h"
#include "kit/PgTest.h"
#include "kit/ScopedEnv.h"
#include "kit/TextShape.h"

namespace {

using PgSessionTest = PgTest;

// Each of the three service forms must log in and then run a statement. host:port/db names
// everything, host/db relies on PGPORT, and a bare database name relies on PGHOST, here the
// server's socket directory.
TEST_F(PgSessionTest, LogsInWithEveryNet8Form) {
  ScopedEnv env;
  // libpq's defaults fill what a form leaves out: the port, the socket.
  env.Set("PGPORT", server_.port);
  env.Set("PGHOST", server_.socket_dir);
  for (const std::string& net8 : {server_.Net8(), server_.host + "/" + server_.db, server_.db}) {
    EXPECT_EQ(Login(net8), 0) << net8;
    std::array<char, 20> now{};
    // Reading the server clock checks that the login left a usable session, not only that
    // SQL_Connect returned 0.
    EXPECT_EQ(SQL_GetSysDate(now.data()), 0) << net8;
  }
}

TEST_F(PgSessionTest, FailedLoginsGiveTheirOwnNegativeStatusAndNoPassword) {
  // Blanks and both quote kinds make the password a text that cannot turn up in the output by
  // chance, so finding it in stdout or stderr means it was printed.
  const std::string wrong_password = "Falsch 'pw\" x";
  // Each case gives the exact status expected: SQLSTATE-based values for the server's refusals,
  // and kPgErrConnectFailed when nothing listens on port 1. The last two cases show that the login
  // checks both that the schema exists and that it holds the booking table.
  struct Case {
    const char* what;
    std::string password, net8, schema;
    int32_t status;
  } cases[] = {
      {"wrong password", wrong_password, server_.Net8(), "KELDOMAR", SqlStateStatus("28P01")},
      {"unknown database", server_.password, server_.host + ":" + server_.port + "/nosuchdb",
       "KELDOMAR", SqlStateStatus("3D000")},
      {"nobody listening", server_.password, "127.0.0.1:1/" + server_.db, "KELDOMAR",
       kPgErrConnectFailed},
      {"unknown schema", server_.password, server_.Net8(), "NOSUCH", SqlStateStatus("3F000")},
      {"schema without the table", server_.password, server_.Net8(), "PUBLIC",
       SqlStateStatus("42P01")},
  };
  for (const Case& c : cases) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    int32_t status =
        SQL_Connect(server_.user.c_str(), c.password.c_str(), c.net8.c_str(), c.schema.c_str());
    std::string out = testing::internal::GetCapturedStdout();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, c.status) << c.what;
    EXPECT_LT(status, 0) << c.what;
    EXPECT_EQ(out.find(c.password), std::string::npos) << c.what;
    EXPECT_EQ(err.find(c.password), std::string::npos) << c.what;
  }
}

TEST_F(PgSessionTest, ServerClockAsTextCutToTheBuffer) {
  ASSERT_EQ(Login(), 0);
  std::array<char, 20> now{};
  // The 19-character shape checked below, plus its terminator, fills the declared length of 20.
  std::array<SqlHostVar, 1> vars{SqlHostVar{now.data(), 20, SqlDir::kOut, kSqlTypeString, nullptr}};
  SqlRun({SqlKind::kSelectInto, kSysDateText, vars});
  ASSERT_EQ(sqlca.sqlcode, 0);
  EXPECT_TRUE(HasShape(now.data(), "99.99.9999 99:99:99")) << now.data();
  PgRows server_day = OwnerQuery("SELECT to_char(localtimestamp, 'DD.MM.YYYY')");
  EXPECT_EQ(std::string(now.data(), 10), *server_day[0][0]);

  std::array<char, 11> small{};
  small.fill('#');
  // The buffer has 11 bytes but declares only 10, with the 11th filled with '#'. A 10-byte host
  // variable takes 9 characters and the terminator.
  vars[0] = SqlHostVar{small.data(), 10, SqlDir::kOut, kSqlTypeString, nullptr};
  SqlRun({SqlKind::kSelectInto, kSysDateText, vars});
  ASSERT_EQ(sqlca.sqlcode, 0);
  EXPECT_STREQ(small.data(), std::string(now.data(), 9).c_str());
  EXPECT_EQ(small[10], '#');  // nothing written past the 10 bytes
}

TEST_F(PgSessionTest, RefusesUnknownTextsAndMisfittingHostVariables) {
  ASSERT_EQ(Login(), 0);
  std::array<char, 20> out{};
  std::array<SqlHostVar, 1> one{SqlHostVar{out.data(), 20, SqlDir::kOut, kSqlTypeString, nullptr}};
  // Only texts in the dialect table run, and this one differs from kSysDateText.
  SqlRun({SqlKind::kSelectInto, "select sysdate from dual", one});
  EXPECT_EQ(sqlca.sqlcode, kSqlErrUnknownStatement);
  // kMarkTransferText is known but takes the five input variables that Mark passes, so one output
  // variable is refused.
  SqlRun({SqlKind::kUpdate, kMarkTransferText, one});
  EXPECT_EQ(sqlca.sqlcode, kSqlErrBadHostVars);
  // A statement text handed to PREPARE in a host variable must also be one of the dialect table's
  // texts, and this DROP is refused the same way.
  std::array<char, 101> drop{"DROP TABLE keldomar.zkr321bew"};
  std::array<SqlHostVar, 1> dynamic{
      SqlHostVar{drop.data(), 101, SqlDir::kIn, kSqlTypeString, nullptr}};
  SqlRun({SqlKind::kPrepare, {}, dynamic});
  EXPECT_EQ(sqlca.sqlcode, kSqlErrUnknownStatement);
  SqlRun({SqlKind::kExecute, {}, {}});
  EXPECT_EQ(sqlca.sqlcode, kSqlErrNothingPrepared);
  BewRecord booking;
  EXPECT_EQ(SQL_FetchBew(booking), kSqlErrCursorNotOpen);
  EXPECT_EQ(SQL_CloseBew(), kSqlErrCursorNotOpen);
  // None of it broke the transaction.
  EXPECT_EQ(SQL_Commit(), 1);
}

// Marks one booking at the SqlRun level with the given key texts.
int32_t Mark(std::array<std::string, 5> key) {
  // Zeroed 51-byte buffers with at most 50 bytes copied keep a terminator even for a longer key.
  // The five texts are, in order, the row's BewIDN, BewSto, BewDtm, BewUhr and BewLfn, with the
  // dates as 14-digit texts.
  std::array<std::array<char, 51>, 5> buffers{};
  std::array<SqlHostVar, 5> vars{};
  for (size_t i = 0; i < 5; ++i) {
    std::strncpy(buffers[i].data(), key[i].c_str(), 50);
    vars[i] = SqlHostVar{buffers[i].data(), 51, SqlDir::kIn, kSqlTypeString, nullptr};
  }
  SqlRun({SqlKind::kUpdate, kMarkTransferText, vars});
  return sqlca.sqlcode;
}

TEST_F(PgSessionTest, AFailedMarkUndoesOnlyItselfAndTheRunGoesOn) {
  Insert({{"bewidn", "'1001'"}});
  // Two rows of one key; the server refuses the change of the second, after
  // the first one's change was already made by the same statement.
  Insert({{"bewidn", "'1002'"}, {"bewtid", "'first'"}});
  Insert({{"bewidn", "'1002'"}, {"bewtid", "'refuse'"}});
  Insert({{"bewidn", "'1003'"}});
  // No row has an empty BewIDN, so only the row whose BewTID is 'refuse' is refused.
  RefuseChanges("''");
  ASSERT_EQ(Login(), 0);
  EXPECT_EQ(Mark({"1001", "A", "20240305000000", "20240305070902", "1"}), 0);
  EXPECT_EQ(sqlca.sqlerrd[2], 1);
  // A date text with month 13 fails on the server with SQLSTATE 22008.
  EXPECT_EQ(Mark({"1001", "A", "20241399000000", "20240305070902", "1"}), SqlStateStatus("22008"));
  // The statement's change to the 'first' row is undone with it: sqlerrd[2] is 0, and the final
  // rows show that row unmarked.
  EXPECT_EQ(Mark({"1002", "A", "20240305000000", "20240305070902", "1"}), SqlStateStatus("P0001"));
  EXPECT_EQ(sqlca.sqlerrd[2], 0);
  EXPECT_EQ(Mark({"1003", "A", "20240305000000", "20240305070902", "1"}), 0);
  EXPECT_EQ(sqlca.sqlerrd[2], 1);
  EXPECT_EQ(SQL_Commit(), 1);
  // The marks of 1001 and 1003 survive the two failures between them, so a failed mark rolls back
  // only its own statement.
  EXPECT_EQ(OwnerQuery("SELECT bewidn, bewtid, bewukz FROM keldomar.zkr321bew ORDER BY 1, 2"),
            (PgRows{{"1001", "T1", "4"},
                    {"1002", "first", std::nullopt},
                    {"1002", "refuse", std::nullopt},
                    {"1003", "T1", "4"}}));
}

TEST_F(PgSessionTest, EmptyKeyTextsMatchNothingAsOracleNulls) {
  Insert({{"bewsto", "''"}, {"bewlfn", "''"}});
  ASSERT_EQ(Login(), 0);
  // Empty texts do not match the stored empty strings: the mark changes no row yet still returns
  // 0.
  EXPECT_EQ(Mark({"1001", "", "20240305000000", "20240305070902", ""}), 0);
  EXPECT_EQ(sqlca.sqlerrd[2], 0);
  EXPECT_EQ(Mark({"1001", "A", "", "20240305070902", "1"}), 0);
  EXPECT_EQ(sqlca.sqlerrd[2], 0);
}

TEST_F(PgSessionTest, KeyStoredWithTrailingBlanksIsFoundByItsTrimmedTexts) {
  // The fetch delivers "A" and "1"; the mark must find the row with them.
  Insert({{"bewsto", "'A   '"}, {"bewlfn", "'1 '"}});
  ASSERT_EQ(Login(), 0);
  // The stored 'A   ' and '1 ' match the trimmed texts, so the comparison ignores trailing blanks
  // in the row.
  EXPECT_EQ(Mark({"1001", "A", "20240305000000", "20240305070902", "1"}), 0);
  EXPECT_EQ(sqlca.sqlerrd[2], 1);
}

TEST_F(PgSessionTest, KeyInTheSkippedSummerTimeHourIsFound) {
  ScopedEnv env;
  env.Set("PGTZ", "Europe/Berlin");  // the run's session time zone
  // This wall-clock time is one that the session time zone skips at its spring change.
  Insert({{"bewuhr", "'2024-03-31 02:30:00'"}});
  ASSERT_EQ(Login(), 0);
  // One changed row shows that the key text matched the stored time, even though that hour does
  // not exist in the session's zone.
  EXPECT_EQ(Mark({"1001", "A", "20240305000000", "20240331023000", "1"}), 0);
  EXPECT_EQ(sqlca.sqlerrd[2], 1);
}

}  // namespace

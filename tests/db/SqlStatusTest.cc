// The program's own status codes can never be mistaken for a database's
// number, whatever the executable: not an ORA number (five digits at most),
// not an SQLite result code, not a SQLSTATE.
#include <gtest/gtest.h>

#include "db/SqlStatus.h"
#include "db/sqlite/SqliteStatus.h"

namespace {

// PostgreSQL's codes: the negated base-36 value of the SQLSTATE, errors from
// class 03 on, "03000" being 3 * 36^3.
constexpr int32_t kFirstSqlStateError = -3 * 36 * 36 * 36;

TEST(SqlStatus, OwnCodesLieWhereNoDatabaseNumberCan) {
  for (int32_t own : {kSqlErrUnknownStatement,
                      kSqlErrNotConnected,
                      kSqlErrCursorNotOpen,
                      kSqlErrBadHostVars,
                      kSqlErrNothingPrepared,
                      kSqlErrBadConnectText,
                      kSqlErrConnectTextTooLong,
                      kSqliteErrNoTable,
                      kSqliteErrCursorAfterChange,
                      kSqliteErrNoWal,
                      kPgErrConnectFailed,
                      kPgErrConnectionLost,
                      kPgErrNoResult,
                      kPgErrUnexpectedResult,
                      kPgErrConnectTimeout,
                      kPgErrSessionLostBeforeCommit,
                      kOraErrClientNotLoaded,
                      kOraErrSessionLostBeforeCommit,
                      kOraErrClientIncomplete,
                      kOraErrEnvironment,
                      kOraErrNoOraNumber}) {
    EXPECT_LE(own, -100000) << own << " has the form of an ORA number";
    EXPECT_GT(own, kFirstSqlStateError) << own << " has the form of a SQLSTATE";
    EXPECT_FALSE(IsSqliteResultStatus(own)) << own << " has the form of an SQLite code";
    EXPECT_EQ(-own / 1000, 102) << own << " is not one of the program's six-digit 102 codes";
  }
  EXPECT_TRUE(IsSqliteResultStatus(SqliteStatus(14)));
  EXPECT_TRUE(IsLayerStatus(kSqlErrBadHostVars));
  EXPECT_FALSE(IsLayerStatus(-2004)) << "ORA-02004 is the server's";
}

}  // namespace

// Every status code the SQL runtime layer leaves in sqlca.sqlcode, in one
// list: what the layer itself reports, and a range of its own for each
// backend, so that a code names its cause whatever the executable.
// docs/status-codes.md explains them for the operator.
//
//   0                  success
//   1403               no row (kSqlNotFound); never an error
//   -102001 .. -102099 the layer itself, the same on every backend
//   -102101 .. -102199 SQLite: conditions SQLite itself does not see
//   -102201 .. -102299 PostgreSQL: failures that have no SQLSTATE
//   -102301 .. -102399 Oracle: failures before the client gives an ORA number
//   -10000 - rc        SQLite: its extended result code rc (0 .. 65535) (SqliteStatus)
//   -N, N >= 139968    PostgreSQL: the base-36 value of the SQLSTATE
//   -N, N < 100000     Oracle: the ORA number N (at most five digits)
//
// The program's own codes have six digits and begin with 102: no ORA number
// (five digits at most), no SQLite code (-75535 and up) and no SQLSTATE
// (-139968 and down) can take that form, whatever the executable.
#pragma once

#include <cstdint>

inline constexpr int32_t kSqlNotFound = 1403;

// The layer itself.
inline constexpr int32_t kSqlErrUnknownStatement = -102001;  // text not in the dialect table
inline constexpr int32_t kSqlErrNotConnected = -102002;      // statement without a connection
inline constexpr int32_t kSqlErrCursorNotOpen = -102003;     // fetch or close without open
inline constexpr int32_t kSqlErrBadHostVars = -102004;  // host variables do not fit the statement
inline constexpr int32_t kSqlErrNothingPrepared = -102005;  // execute without a prepare
inline constexpr int32_t kSqlErrBadConnectText = -102006;   // connect text without "/" or "@"
// True for a status the layer itself gave: nothing was sent to the database.
inline constexpr bool IsLayerStatus(int32_t status) {
  return status <= -102001 && status >= -102099;
}

// The statement modules: the connect text "user/password@service" does not
// fit the 100 characters of the statement buffer; nothing was sent.
inline constexpr int32_t kSqlErrConnectTextTooLong = -102010;

// SQLite.
// The schema switch found no table Zkr321Bew in the database file.
inline constexpr int32_t kSqliteErrNoTable = -102101;
// The cursor was opened after this transaction had changed rows: its
// snapshot could not include them, so it refuses instead of delivering
// rows that are already marked.
inline constexpr int32_t kSqliteErrCursorAfterChange = -102102;
// The database file could not be put into WAL mode, which the read-consistent
// cursor needs (for example a file on a network share).
inline constexpr int32_t kSqliteErrNoWal = -102103;

// PostgreSQL.
inline constexpr int32_t kPgErrConnectFailed =
    -102201;  // no server answered: unknown host, refused
inline constexpr int32_t kPgErrConnectionLost = -102202;  // the connection broke during the run
inline constexpr int32_t kPgErrNoResult = -102203;        // libpq gave no result (out of memory)
inline constexpr int32_t kPgErrUnexpectedResult =
    -102204;  // an answer of a kind the statement cannot give
inline constexpr int32_t kPgErrConnectTimeout = -102205;  // the login took longer than 15 s
// The session was gone before the commit (the server ended it, or the
// connection broke): COMMIT was never sent, and the server rolled back.
inline constexpr int32_t kPgErrSessionLostBeforeCommit = -102206;

// Oracle.
// The client library could not be loaded (not installed, not on the loader's
// search path, or MORVASK_OCI_LIB names a file that is not there).
inline constexpr int32_t kOraErrClientNotLoaded = -102301;
// A library was loaded but lacks an OCI entry point: not an Oracle client.
inline constexpr int32_t kOraErrClientIncomplete = -102302;
// The client could not create its environment (no ORA number exists yet).
inline constexpr int32_t kOraErrEnvironment = -102303;
// A client call failed without leaving an ORA number in its error handle.
inline constexpr int32_t kOraErrNoOraNumber = -102304;
// The session had ended before the commit (a statement of the run was told
// so): the commit was not sent, and the server rolled the work back.
inline constexpr int32_t kOraErrSessionLostBeforeCommit = -102305;
// A mark the server had applied could not be answered: the run's work was
// rolled back instead of committed, and its lines are taken back.
inline constexpr int32_t kOraErrMarkUnanswered = -102306;

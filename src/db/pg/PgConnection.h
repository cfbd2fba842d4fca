// Owning handles for libpq's connection and result objects.
#pragma once

#include <libpq-fe.h>

#include <cstdint>
#include <memory>

#include "db/pg/PgConnectText.h"

struct PgConnFinish {
  void operator()(PGconn* conn) const { PQfinish(conn); }
};
struct PgResultClear {
  void operator()(PGresult* result) const { PQclear(result); }
};
using PgConn = std::unique_ptr<PGconn, PgConnFinish>;
using PgResult = std::unique_ptr<PGresult, PgResultClear>;

// Logs in with the parts of the connect text, client encoding UTF8: the
// server converts every character it holds, and the backend converts to the
// export's Windows-1252 itself, with a replacement for a character that
// Windows-1252 lacks, where the server's own conversion would fail the
// whole statement. In a database of encoding SQL_ASCII the session is
// WIN1252, as the bytes pass unconverted there.
// Returns 0 with conn set, or a negative status with conn empty. Waits at
// most kPgLoginSeconds; notices of the server are dropped, not printed.
inline constexpr int kPgLoginSeconds = 15;
int32_t PgLogin(const PgConnectParts& parts, PgConn& conn);

// True when the session's texts are UTF-8 and need converting; false for a
// database of encoding SQL_ASCII, where the server converts nothing and the
// bytes pass as stored.
bool PgSessionConverts(const PGconn* conn);

// The status of a statement that did not succeed.
int32_t PgFailureStatus(PGconn* conn, const PGresult* result);

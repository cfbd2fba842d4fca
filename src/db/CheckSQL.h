// The statements of the installation check: the mark and the purge as a run
// makes them but meeting no row, the server's release, the plans of the
// cursor and the purge, the pending bookings (which the run's summary also
// reports), and the end of the session without a commit.
#pragma once

#include <cstdint>

#include "db/SqlBackend.h"

// Each returns the sqlcode of its statement and leaves in rows how many rows
// it changed (none, by its condition; the caller never commits either way).
int32_t SQL_CheckMark(int32_t& rows);
int32_t SQL_CheckPurge(int32_t& rows);

// True while a connection is open: after SQL_Connect failed, whether the
// login itself succeeded and the schema switch did not.
bool SQL_Connected();

// The server's release (SqlBackend::Release).
int32_t SQL_ServerRelease(ServerRelease& release);

// How the server would reach the rows of the booking cursor and of the purge
// (SqlBackend::Plan), asked without running them.
int32_t SQL_CursorPlan(StatementPlan& plan);
int32_t SQL_PurgePlan(StatementPlan& plan);

// The cause a failed login's status names (SqlBackend::LoginFailureOf).
LoginFailure SQL_LoginFailureOf(int32_t status);

// The bookings the cursor's filter selects now (SqlBackend::Backlog).
int32_t SQL_PendingBacklog(PendingBacklog& backlog);

// Ends the session with a rollback: the connection is dropped with its
// uncommitted work.
void SQL_EndWithoutCommit();

/*
 * Runs the installation check's mark and purge and hands its other questions to the current SQL
 * session, each returning that call's status unchanged.
 */
#include "db/CheckSQL.h"

#include "db/SqlFront.h"
#include "db/SqlRuntime.h"
#include "db/StatementTexts.h"

namespace {

int32_t RunChange(SqlKind kind, std::string_view text, int32_t& rows) {
  SqlRun({kind, text, {}});
  // A failed statement reports zero changed rows, so rows never carries sqlerrd[2] from an error.
  rows = sqlca.sqlcode == 0 ? sqlca.sqlerrd[2] : 0;
  return sqlca.sqlcode;
}

}  // namespace

int32_t SQL_CheckMark(int32_t& rows) { return RunChange(SqlKind::kUpdate, kCheckMarkText, rows); }

int32_t SQL_CheckPurge(int32_t& rows) { return RunChange(SqlKind::kDelete, kCheckPurgeText, rows); }

bool SQL_Connected() { return CurrentSqlSession().Connected(); }

int32_t SQL_ServerRelease(ServerRelease& release) { return CurrentSqlSession().Release(release); }

int32_t SQL_CursorPlan(StatementPlan& plan) {
  return CurrentSqlSession().Plan(kBookingCursorText, plan);
}

int32_t SQL_PurgePlan(StatementPlan& plan) {
  return CurrentSqlSession().Plan(kDeleteOldText, plan);
}

LoginFailure SQL_LoginFailureOf(int32_t status) {
  return CurrentSqlSession().LoginFailureOf(status);
}

int32_t SQL_PendingBacklog(PendingBacklog& backlog) { return CurrentSqlSession().Backlog(backlog); }

// No SQL_Commit runs here; the session ends through Disconnect alone.
void SQL_EndWithoutCommit() { CurrentSqlSession().Disconnect(); }

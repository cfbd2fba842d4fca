/*
 * Hands each probe call unchanged to the current session's Probe capability of the same name and
 * returns that call's status as it comes.
 */
#include "db/ProbeSQL.h"

#include "db/SqlFront.h"

int32_t SQL_ProbeBegin(ProbeSetup& setup) { return CurrentSqlSession().ProbeBegin(setup); }

int32_t SQL_ProbeInsert(const ProbeBooking& booking) {
  return CurrentSqlSession().ProbeInsert(booking);
}

int32_t SQL_ProbeMarkPath(std::string& how, bool& fell_back) {
  return CurrentSqlSession().ProbeMarkPath(how, fell_back);
}

int32_t SQL_ProbeRows(const std::vector<std::string>& tids, std::vector<ProbeRowNow>& rows) {
  return CurrentSqlSession().ProbeRows(tids, rows);
}

int32_t SQL_ProbeRollback() { return CurrentSqlSession().ProbeRollback(); }

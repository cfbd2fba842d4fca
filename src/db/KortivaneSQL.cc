#include "db/KortivaneSQL.h"

#include <array>
#include <cstring>
#include <string_view>

#include "db/SqlFront.h"
#include "db/SqlRuntime.h"
#include "db/StatementTexts.h"

namespace {

// The server time, empty until a query succeeds.
std::array<char, 20> serverTime{};

// The module's own record: the fetch fills it, the mark takes its key from it.
BewRecord bew{};

// The one indicator all fetched columns share; nobody reads it.
int16_t bewIndicator = 0;

template <size_t N>
SqlHostVar Out(std::array<char, N>& buffer, int16_t* indicator = nullptr) {
  return {buffer.data(), static_cast<int32_t>(N), SqlDir::kOut, kSqlTypeString, indicator};
}

template <size_t N>
SqlHostVar In(std::array<char, N>& buffer) {
  return {buffer.data(), static_cast<int32_t>(N), SqlDir::kIn, kSqlTypeString, nullptr};
}

// The cursor's columns in select order; BewSrc comes before BewRes here.
std::array<SqlHostVar, 17> fetchVars{
    Out(bew.BewTID, &bewIndicator), Out(bew.BewLID, &bewIndicator),
    Out(bew.BewIDN, &bewIndicator), Out(bew.BewSto, &bewIndicator),
    Out(bew.BewDtm, &bewIndicator), Out(bew.BewUhr, &bewIndicator),
    Out(bew.BewLfn, &bewIndicator), Out(bew.BewArt, &bewIndicator),
    Out(bew.BewTas, &bewIndicator), Out(bew.BewEra, &bewIndicator),
    Out(bew.BewKze, &bewIndicator), Out(bew.BewBer, &bewIndicator),
    Out(bew.BewErq, &bewIndicator), Out(bew.BewKst, &bewIndicator),
    Out(bew.BewQua, &bewIndicator), Out(bew.BewSrc, &bewIndicator),
    Out(bew.BewRes, &bewIndicator),
};

std::array<SqlHostVar, 5> markVars{
    In(bew.BewIDN), In(bew.BewSto), In(bew.BewDtm), In(bew.BewUhr), In(bew.BewLfn),
};

void TrimFetchedFields() {
  static_assert(fetchVars.size() == kBookingCursorColumns);
  for (size_t column = 0; column < fetchVars.size(); ++column) {
    if (IsTrimmedOnFetch(column)) TrimRight(fetchVars[column].addr);
  }
}

// The mark's statement, with booking's key in the module's record.
SqlStmt StartMark(const BewRecord& booking) {
  bew = booking;
  if (bew.BewIDN[0] == '\0') std::strcpy(bew.BewIDN.data(), " ");
  return {SqlKind::kUpdate, kMarkTransferText, markVars};
}

// A mark's status from its outcome. An update that changed no row leaves the
// booking pending while the run believes it handed over; it is reported as
// "no row" instead of success.
int32_t MarkStatus(const Sqlca& ca) {
  if (ca.sqlcode == 0 && ca.sqlerrd[2] == 0) return kSqlNotFound;
  return ca.sqlcode;
}

}  // namespace

int32_t SQL_GetSysDate(char* out) {
  std::array<SqlHostVar, 1> vars{Out(serverTime)};
  SqlRun({SqlKind::kSelectInto, kSysDateText, vars});
  std::memcpy(out, serverTime.data(), serverTime.size());
  return sqlca.sqlcode;
}

int32_t SQL_OpenBew() {
  SqlRun({SqlKind::kOpen, kBookingCursorText, {}});
  return sqlca.sqlcode;
}

int32_t SQL_FetchBew(BewRecord& booking) {
  bew = BewRecord{};
  SqlRun({SqlKind::kFetch, kBookingCursorText, fetchVars});
  TrimFetchedFields();
  booking = bew;
  return sqlca.sqlcode;
}

uint32_t SQL_FetchedBewChanges() { return CurrentSqlSession().FetchedChanges(); }

int32_t SQL_CloseBew() {
  SqlRun({SqlKind::kClose, kBookingCursorText, {}});
  return sqlca.sqlcode;
}

int32_t SQL_MarkTranfer(const BewRecord& booking) {
  SqlRun(StartMark(booking));
  return MarkStatus(sqlca);
}

int32_t SQL_MarkWindow() { return CurrentSqlSession().ChangeWindow(); }

int32_t SQL_SendMark(const BewRecord& booking) {
  return CurrentSqlSession().SendChange(StartMark(booking));
}

int32_t SQL_MarkAnswer() {
  CurrentSqlSession().ReceiveChange(sqlca);
  return MarkStatus(sqlca);
}

int32_t SQL_DeleteOld() {
  SqlRun({SqlKind::kDelete, kDeleteOldText, {}});
  return sqlca.sqlcode;
}

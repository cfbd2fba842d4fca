#include "db/KortivaneSQL.h"

#include <array>
#include <cstring>
#include <string_view>

#include "db/SqlFront.h"
#include "db/SqlRuntime.h"
#include "db/StatementTexts.h"

namespace {

// The server time, empty until a query succeeds.
std::array<char, 20> server_time{};

// The module's own record: the fetch fills it, the mark takes its key from it.
BewRecord bew{};

// The one indicator all fetched columns share; nobody reads it.
int16_t bew_indicator = 0;

template <size_t N>
SqlHostVar Out(std::array<char, N>& buffer, int16_t* indicator = nullptr) {
  return {buffer.data(), static_cast<int32_t>(N), SqlDir::kOut, kSqlTypeString, indicator};
}

template <size_t N>
SqlHostVar In(std::array<char, N>& buffer) {
  return {buffer.data(), static_cast<int32_t>(N), SqlDir::kIn, kSqlTypeString, nullptr};
}

// The cursor's columns in select order; BewSrc comes before BewRes here.
std::array<SqlHostVar, 17> fetch_vars{
    Out(bew.BewTID, &bew_indicator), Out(bew.BewLID, &bew_indicator),
    Out(bew.BewIDN, &bew_indicator), Out(bew.BewSto, &bew_indicator),
    Out(bew.BewDtm, &bew_indicator), Out(bew.BewUhr, &bew_indicator),
    Out(bew.BewLfn, &bew_indicator), Out(bew.BewArt, &bew_indicator),
    Out(bew.BewTas, &bew_indicator), Out(bew.BewEra, &bew_indicator),
    Out(bew.BewKze, &bew_indicator), Out(bew.BewBer, &bew_indicator),
    Out(bew.BewErq, &bew_indicator), Out(bew.BewKst, &bew_indicator),
    Out(bew.BewQua, &bew_indicator), Out(bew.BewSrc, &bew_indicator),
    Out(bew.BewRes, &bew_indicator),
};

std::array<SqlHostVar, 5> mark_vars{
    In(bew.BewIDN), In(bew.BewSto), In(bew.BewDtm), In(bew.BewUhr), In(bew.BewLfn),
};

void TrimFetchedFields() {
  static_assert(fetch_vars.size() == kBookingCursorColumns);
  for (size_t column = 0; column < fetch_vars.size(); ++column) {
    if (IsTrimmedOnFetch(column)) TrimRight(fetch_vars[column].addr);
  }
}

// The mark's statement, with booking's key in the module's record.
SqlStmt StartMark(const BewRecord& booking) {
  bew = booking;
  if (bew.BewIDN[0] == '\0') std::strcpy(bew.BewIDN.data(), " ");
  return {SqlKind::kUpdate, kMarkTransferText, mark_vars};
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
  std::array<SqlHostVar, 1> vars{Out(server_time)};
  SqlRun({SqlKind::kSelectInto, kSysDateText, vars});
  std::memcpy(out, server_time.data(), server_time.size());
  return sqlca.sqlcode;
}

int32_t SQL_OpenBew() {
  SqlRun({SqlKind::kOpen, kBookingCursorText, {}});
  return sqlca.sqlcode;
}

int32_t SQL_FetchBew(BewRecord& booking) {
  bew = BewRecord{};
  SqlRun({SqlKind::kFetch, kBookingCursorText, fetch_vars});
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

#include "db/AuditSQL.h"

#include "db/SqlRuntime.h"
#include "db/StatementTexts.h"

namespace {

AuditRow audit_row{};

template <size_t N>
SqlHostVar Out(std::array<char, N>& buffer) {
  return {buffer.data(), static_cast<int32_t>(N), SqlDir::kOut, kSqlTypeString, nullptr};
}

// The cursor's columns in select order.
std::array<SqlHostVar, 11> audit_vars{
    Out(audit_row.booking.BewIDN),
    Out(audit_row.booking.BewSto),
    Out(audit_row.booking.BewDtm),
    Out(audit_row.booking.BewUhr),
    Out(audit_row.booking.BewLfn),
    Out(audit_row.booking.BewEra),
    Out(audit_row.booking.BewKze),
    Out(audit_row.booking.BewBer),
    Out(audit_row.booking.BewSrc),
    Out(audit_row.ukz),
    Out(audit_row.udt),
};

// The two dates stay as delivered, as the booking cursor's do: a date that
// is no 14 digits gives an empty field in the line either way.
constexpr size_t kAuditDtmColumn = 2;
constexpr size_t kAuditUhrColumn = 3;

}  // namespace

int32_t SQL_OpenAudit() {
  SqlRun({SqlKind::kOpen, kAuditCursorText, {}});
  return sqlca.sqlcode;
}

int32_t SQL_FetchAudit(AuditRow& row) {
  audit_row = AuditRow{};
  SqlRun({SqlKind::kFetch, kAuditCursorText, audit_vars});
  for (size_t column = 0; column < audit_vars.size(); ++column) {
    if (column != kAuditDtmColumn && column != kAuditUhrColumn) TrimRight(audit_vars[column].addr);
  }
  row = audit_row;
  return sqlca.sqlcode;
}

int32_t SQL_CloseAudit() {
  SqlRun({SqlKind::kClose, kAuditCursorText, {}});
  return sqlca.sqlcode;
}

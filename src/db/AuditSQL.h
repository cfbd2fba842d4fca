// The statement of morvask-audit: its cursor over every booking with an ID,
// pending or transferred. Nothing is marked or deleted; the session ends
// without a commit (SQL_EndWithoutCommit, db/CheckSQL.h).
#pragma once

#include <array>
#include <cstdint>

#include "db/BewRecord.h"

// One row of the audit's cursor. booking holds the key columns and the
// columns of the code filter (BewEra, BewKze, BewBer, BewSrc) as the booking
// cursor delivers them: trimmed, cut to their fields, Windows-1252; the
// other columns stay empty.
struct AuditRow {
  BewRecord booking;
  std::array<char, 12> ukz{};  // BewUkz as text, trimmed; "4": transferred
  std::array<char, 20> udt{};  // BewUdt as yyyymmddhh24miss, or empty
};

int32_t SQL_OpenAudit();
int32_t SQL_FetchAudit(AuditRow& row);
int32_t SQL_CloseAudit();

// What the backend tests do through the statement modules on the session
// SqlRun uses now: read the rest of the booking cursor, and mark a booking
// by a key of their own. The test binary links the statement modules.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

#include "db/BewRecord.h"
#include "db/KortivaneSQL.h"

// Fetches every remaining row of the open cursor; the last status in *end.
inline std::vector<BewRecord> FetchAll(int32_t* end = nullptr) {
  std::vector<BewRecord> rows;
  BewRecord record;
  int32_t status;
  while ((status = SQL_FetchBew(record)) == 0) rows.push_back(record);
  if (end != nullptr) *end = status;
  return rows;
}

// A record that holds only a booking's key, as SQL_MarkTranfer takes it:
// dates as 14 digits yyyymmddhh24miss.
inline BewRecord BookingKey(const char* idn, const char* sto, const char* dtm, const char* uhr,
                            const char* lfn) {
  BewRecord r;
  std::snprintf(r.BewIDN.data(), r.BewIDN.size(), "%s", idn);
  std::snprintf(r.BewSto.data(), r.BewSto.size(), "%s", sto);
  std::snprintf(r.BewDtm.data(), r.BewDtm.size(), "%s", dtm);
  std::snprintf(r.BewUhr.data(), r.BewUhr.size(), "%s", uhr);
  std::snprintf(r.BewLfn.data(), r.BewLfn.size(), "%s", lfn);
  return r;
}

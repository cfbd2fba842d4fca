// The statements of the installation check's probe beyond the run's own:
// its bookings, how its marks went, its rows as the session sees them, and
// the rollback (SqlBackend's Probe* capabilities on the current session).
// Each returns the status of its statement; kSqlErrUnknownStatement on a
// backend that cannot probe.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "db/SqlBackend.h"

int32_t SQL_ProbeBegin(ProbeSetup& setup);
int32_t SQL_ProbeInsert(const ProbeBooking& booking);
int32_t SQL_ProbeMarkPath(std::string& how, bool& fell_back);
int32_t SQL_ProbeRows(const std::vector<std::string>& tids, std::vector<ProbeRowNow>& rows);
int32_t SQL_ProbeRollback();

// The installation check's probe on Oracle: the table's key widths from the
// catalog (ALL_TAB_COLUMNS), the probe's own bookings and its rows as the
// session sees them (SqlBackend's Probe* capabilities). The statements are
// the probe's own and go through their own statement handles, never the
// run's fixed ones.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "db/SqlBackend.h"
#include "db/ora/OraSession.h"

int32_t OraProbeWidths(OraSession& s, ProbeSetup& setup);
// res goes through UNISTR, so that a character the session's Windows-1252
// lacks reaches the server as the character itself.
int32_t OraProbeInsert(OraSession& s, const ProbeBooking& booking);
int32_t OraProbeRows(OraSession& s, const std::vector<std::string>& tids,
                     std::vector<ProbeRowNow>& rows);

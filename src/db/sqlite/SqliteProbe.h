// The installation check's probe on SQLite: the probe's own bookings, and
// its rows as the writer sees them (SqlBackend's Probe* capabilities).
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <vector>

#include "db/SqlBackend.h"

// SQLite's release; a TEXT column declares no width, and texts pass as their
// stored bytes.
void SqliteProbeSetup(ProbeSetup& setup);
int32_t SqliteProbeInsert(sqlite3* writer, const ProbeBooking& booking);
int32_t SqliteProbeRows(sqlite3* writer, const std::vector<std::string>& tids,
                        std::vector<ProbeRowNow>& rows);

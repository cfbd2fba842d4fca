// The installation check's probe on PostgreSQL: the table's key widths from
// the catalog, the probe's own bookings and its rows as the session sees
// them (SqlBackend's Probe* capabilities). Each runs inside a savepoint of
// its own while a transaction is open, so that a refused statement undoes
// only itself.
#pragma once

#include <libpq-fe.h>

#include <cstdint>
#include <string>
#include <vector>

#include "db/SqlBackend.h"

// table is the booking table with its schema, as the schema switch named it
// (the switch's search path ends with the probe's rollback).
//
// The server's release and the declared widths; converts: the session
// converts texts into Windows-1252 (a UTF8 database, see PgLogin).
int32_t PgProbeSetup(PGconn* conn, const std::string& table, bool converts, ProbeSetup& setup);
int32_t PgProbeInsert(PGconn* conn, const std::string& table, const ProbeBooking& booking);
int32_t PgProbeRows(PGconn* conn, const std::string& table, const std::vector<std::string>& tids,
                    std::vector<ProbeRowNow>& rows);

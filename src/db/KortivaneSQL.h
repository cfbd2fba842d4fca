// The statements of a run: the server clock, the booking cursor, the transfer
// mark and the purge. Each returns the sqlcode of its statement.
#pragma once

#include <cstdint>

#include "db/BewRecord.h"

int32_t SQL_GetSysDate(char* out);  // out: at least 20 bytes
int32_t SQL_OpenBew();
int32_t SQL_FetchBew(BewRecord& booking);
int32_t SQL_CloseBew();
// What the last SQL_FetchBew had to change in its booking's values so that
// each stays one field of one line: bits kValueBytesBlanked (a line feed,
// carriage return or NUL became a blank), kValueCharsReplaced (a character
// Windows-1252 lacks became its replacement) and kValueCut (a value longer
// than its field was cut to it), db/SqlRuntime.h; none for BewDtm and BewUhr
// (ReportedOnFetch in db/BewRecord.h).
uint32_t SQL_FetchedBewChanges();
int32_t SQL_MarkTranfer(const BewRecord& booking);
// Marks in flight: how many marks may be sent before the oldest answer is
// taken (1: each send runs its mark at once and keeps its answer); the send,
// which returns 0 when the mark is on its way and else the mark's status (it
// then has no answer); and the answer of the oldest mark on its way, as
// SQL_MarkTranfer returns it.
int32_t SQL_MarkWindow();
int32_t SQL_SendMark(const BewRecord& booking);
int32_t SQL_MarkAnswer();
int32_t SQL_DeleteOld();

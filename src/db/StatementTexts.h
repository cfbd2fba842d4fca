// The program's statement texts, as the statement modules pass them to the
// SQL runtime layer: Oracle texts, byte for byte. They are written here and
// nowhere else; the backends' dialect tables, the tests, the client stand-in
// and the benchmarks refer to these names.
#pragma once

#include <string_view>

// The schema switch; the schema's name follows the prefix.
inline constexpr std::string_view kSchemaSwitchPrefix = "ALTER SESSION SET CURRENT_SCHEMA=";

// The server's date and time into one 20-byte output.
inline constexpr std::string_view kSysDateText =
    "select TO_CHAR(SYSDATE,'dd.mm.yyyy hh24:mi:ss') into :b0  from dual";

// The cursor over the bookings not yet transferred, in key order.
inline constexpr std::string_view kBookingCursorText =
    "select BewTID ,BewLID ,BewIDN ,BewSto ,to_char(BewDtm,'yyyymmddhh24miss') "
    ",to_char(BewUhr,'yyyymmddhh24miss') ,BewLfn ,BewArt ,BewTas ,BewEra ,BewKze ,BewBer ,BewErq "
    ",BewKst ,BewQua ,BewSrc ,BewRes  from KELDOMAR.Zkr321Bew where ((BewUkz<>4 or BewUkz is "
    "null ) and BewIDN<>' ') order by BewIdn,BewDtm,BewUhr,BewLfn";

// The transfer mark of one booking by its five key values.
inline constexpr std::string_view kMarkTransferText =
    "update KELDOMAR.Zkr321Bew  set BewUkz=4,BewUdt=SYSTIMESTAMP where ((((BewIDN=:b0 and "
    "BewSto=:b1) and BewDtm=to_date(:b2,'yyyymmddhh24miss')) and "
    "BewUhr=to_date(:b3,'yyyymmddhh24miss')) and BewLfn=:b4)";

// The purge of transferred bookings older than three months.
inline constexpr std::string_view kDeleteOldText =
    "delete  from KELDOMAR.ZKR321BEW  where (BewDat<ADD_MONTHS(SYSDATE,(-3)) and BewUkz=4)";

// The installation check's mark and purge: the same table, columns and
// privileges as the transfer mark and the purge, with a condition no row
// meets, so that they change nothing.
inline constexpr std::string_view kCheckMarkText =
    "update KELDOMAR.Zkr321Bew  set BewUkz=4,BewUdt=SYSTIMESTAMP where (BewIDN=' ' and 1=0)";
inline constexpr std::string_view kCheckPurgeText =
    "delete  from KELDOMAR.ZKR321BEW  where ((BewDat<ADD_MONTHS(SYSDATE,(-3)) and BewUkz=4) and "
    "1=0)";

// The audit's cursor (morvask-audit): every booking with an ID, pending or
// transferred, by the columns that form its line's key fields, decide its
// code filter, and tell its transfer mark. It reads and changes nothing else.
inline constexpr std::string_view kAuditCursorText =
    "select BewIDN ,BewSto ,to_char(BewDtm,'yyyymmddhh24miss') "
    ",to_char(BewUhr,'yyyymmddhh24miss') ,BewLfn ,BewEra ,BewKze ,BewBer ,BewSrc ,BewUkz "
    ",to_char(BewUdt,'yyyymmddhh24miss')  from KELDOMAR.Zkr321Bew where BewIDN<>' '";

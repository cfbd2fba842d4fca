#include "db/sqlite/SqliteDialect.h"

#include <array>

// Equivalences the SQLite texts keep:
//  - Dates are stored as "YYYY-MM-DD HH:MM:SS"; to_char(...,'yyyymmddhh24miss')
//    is strftime('%Y%m%d%H%M%S', ...), which gives NULL for NULL.
//  - SYSDATE and SYSTIMESTAMP are the local time ('now','localtime').
//  - The cursor's filter and order name their collations, so the rows and
//    their order do not depend on how the installation declared the table:
//    BewIDN compares with RTRIM, as blank-padded CHAR columns do, so a
//    blank-only BewIDN equals ' ' and is not delivered.
//  - The mark compares every key column with IS under the column's own
//    collation, so the five-column index serves it on any declaration. The
//    runtime binds the stored key of the delivered row (NULLs, trailing
//    blanks and tabs as stored); a key that is not the delivered row's is
//    bound as given, an empty text as NULL.
//  - An empty text is NULL: an empty BewIDN is not delivered, an empty BewDat
//    is never old.
//  - Oracle sorts NULL after every value.
//  - ADD_MONTHS is morvask_add_months (see SqliteFunctions.h).
namespace {

constexpr std::array kTable{
    SqliteDialectEntry{
        kSysDateText,
        "SELECT strftime('%d.%m.%Y %H:%M:%S','now','localtime')",
        SqliteConn::kWriter,
    },
    SqliteDialectEntry{
        kBookingCursorText,
        "SELECT BewTID, BewLID, BewIDN, BewSto, strftime('%Y%m%d%H%M%S',BewDtm), "
        "strftime('%Y%m%d%H%M%S',BewUhr), BewLfn, BewArt, BewTas, BewEra, BewKze, BewBer, "
        "BewErq, BewKst, BewQua, BewSrc, BewRes, BewIDN, BewSto, BewDtm, BewUhr, BewLfn "
        "FROM Zkr321Bew "
        "WHERE (BewUkz<>4 OR BewUkz IS NULL) AND BewIDN<>' ' COLLATE RTRIM "
        "ORDER BY BewIDN COLLATE RTRIM, BewDtm COLLATE BINARY NULLS LAST, "
        "BewUhr COLLATE BINARY NULLS LAST, BewLfn COLLATE RTRIM NULLS LAST",
        SqliteConn::kReader,
        5,
    },
    SqliteDialectEntry{
        kMarkTransferText,
        "UPDATE Zkr321Bew SET BewUkz=4, BewUdt=strftime('%Y-%m-%d %H:%M:%f000','now','localtime') "
        "WHERE BewIDN IS ?1 AND BewSto IS ?2 AND BewDtm IS ?3 AND BewUhr IS ?4 AND BewLfn IS ?5",
        SqliteConn::kWriter,
        0,
        true,
    },
    SqliteDialectEntry{
        kDeleteOldText,
        "DELETE FROM Zkr321Bew WHERE nullif(BewDat,'')<"
        "morvask_add_months(datetime('now','localtime'),-3) AND BewUkz=4",
        SqliteConn::kWriter,
    },
};

static_assert(kTable.size() == kSqliteDialectSize);

}  // namespace

std::span<const SqliteDialectEntry> SqliteDialectTable() { return kTable; }

int FindSqliteDialect(std::string_view oracle_text) {
  for (size_t i = 0; i < kTable.size(); ++i) {
    if (kTable[i].oracle == oracle_text) return static_cast<int>(i);
  }
  return -1;
}

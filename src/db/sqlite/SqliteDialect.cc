#include "db/sqlite/SqliteDialect.h"

#include <array>

// Equivalences the SQLite texts keep:
//  - Dates are stored as "YYYY-MM-DD HH:MM:SS"; to_char(...,'yyyymmddhh24miss')
//    is strftime('%Y%m%d%H%M%S', ...), which gives NULL for NULL. The cursor
//    delivers a stored value strftime cannot read (a year past 9999, any
//    other text) as its own text rather than as NULL, so that the run can
//    name it; a NULL stays NULL. The order and the index use the stored
//    columns, not these texts.
//  - SYSDATE and SYSTIMESTAMP are the local time ('now','localtime').
//  - The cursor's filter and order name their collations, so the rows and
//    their order do not depend on how the installation declared the table:
//    BewIDN compares with RTRIM, as blank-padded CHAR columns do, so a
//    blank-only BewIDN equals ' ' and is not delivered.
//  - The mark of the row the cursor delivered names that row by its rowid,
//    which the cursor reads as its last column: two rows with the same key
//    (twins) are each marked by their own mark, and a row the cursor never
//    delivered is never marked. The writer holds its transaction from the
//    connect on, so no rowid changes under a run.
//  - A key that is not the delivered row's (and every mark on a table
//    declared WITHOUT ROWID, which has no rowid) is compared with IS under
//    each key column's own collation, so the five-column index serves it on
//    any declaration. The runtime binds the stored key of the delivered row
//    (NULLs, trailing blanks and tabs as stored); a key that is not the
//    delivered row's is bound as given, an empty text as NULL.
//  - An empty text is NULL: an empty BewIDN is not delivered, an empty BewDat
//    is never old.
//  - Oracle sorts NULL after every value.
//  - ADD_MONTHS is morvask_add_months (see SqliteFunctions.h).
namespace {

// The dates: 14 digits, or the stored value when strftime cannot read it.
#define MORVASK_CURSOR_COLUMNS                                               \
  "SELECT BewTID, BewLID, BewIDN, BewSto, "                                  \
  "coalesce(strftime('%Y%m%d%H%M%S',BewDtm),BewDtm), "                       \
  "coalesce(strftime('%Y%m%d%H%M%S',BewUhr),BewUhr), "                       \
  "BewLfn, BewArt, BewTas, BewEra, BewKze, BewBer, BewErq, BewKst, BewQua, " \
  "BewSrc, BewRes, "
#define MORVASK_CURSOR_REST                                            \
  " FROM Zkr321Bew "                                                   \
  "WHERE (BewUkz<>4 OR BewUkz IS NULL) AND BewIDN<>' ' COLLATE RTRIM " \
  "ORDER BY BewIDN COLLATE RTRIM, BewDtm COLLATE BINARY NULLS LAST, "  \
  "BewUhr COLLATE BINARY NULLS LAST, BewLfn COLLATE RTRIM NULLS LAST"
#define MORVASK_MARK_SET \
  "UPDATE Zkr321Bew SET BewUkz=4, BewUdt=strftime('%Y-%m-%d %H:%M:%f000','now','localtime') "
#define MORVASK_MARK_KEY \
  "WHERE BewIDN IS ?1 AND BewSto IS ?2 AND BewDtm IS ?3 AND BewUhr IS ?4 AND BewLfn IS ?5"

constexpr std::array kTable{
    SqliteDialectEntry{
        kSysDateText,
        "SELECT strftime('%d.%m.%Y %H:%M:%S','now','localtime')",
        SqliteConn::kWriter,
    },
    SqliteDialectEntry{
        kBookingCursorText,
        MORVASK_CURSOR_COLUMNS "rowid" MORVASK_CURSOR_REST,
        SqliteConn::kReader,
        SqliteRole::kCursor,
        {},
        MORVASK_CURSOR_COLUMNS "BewIDN, BewSto, BewDtm, BewUhr, BewLfn" MORVASK_CURSOR_REST,
    },
    SqliteDialectEntry{
        kMarkTransferText,
        MORVASK_MARK_SET "WHERE rowid=?1",
        SqliteConn::kWriter,
        SqliteRole::kMark,
        MORVASK_MARK_SET MORVASK_MARK_KEY " RETURNING rowid",
        MORVASK_MARK_SET MORVASK_MARK_KEY,
    },
    SqliteDialectEntry{
        kDeleteOldText,
        "DELETE FROM Zkr321Bew WHERE nullif(BewDat,'')<"
        "morvask_add_months(datetime('now','localtime'),-3) AND BewUkz=4",
        SqliteConn::kWriter,
    },
    // The installation check's: a write on the same table that meets no row.
    SqliteDialectEntry{
        kCheckMarkText,
        MORVASK_MARK_SET "WHERE BewIDN=' ' AND 0",
        SqliteConn::kWriter,
    },
    SqliteDialectEntry{
        kCheckPurgeText,
        "DELETE FROM Zkr321Bew WHERE nullif(BewDat,'')<"
        "morvask_add_months(datetime('now','localtime'),-3) AND BewUkz=4 AND 0",
        SqliteConn::kWriter,
    },
    // The audit's cursor: every booking with an ID, on the reader's
    // snapshot, its dates as the booking cursor gives them.
    SqliteDialectEntry{
        kAuditCursorText,
        "SELECT BewIDN, BewSto, "
        "coalesce(strftime('%Y%m%d%H%M%S',BewDtm),BewDtm), "
        "coalesce(strftime('%Y%m%d%H%M%S',BewUhr),BewUhr), "
        "BewLfn, BewEra, BewKze, BewBer, BewSrc, BewUkz, strftime('%Y%m%d%H%M%S',BewUdt) "
        "FROM Zkr321Bew WHERE BewIDN<>' ' COLLATE RTRIM",
        SqliteConn::kReader,
    },
};

#undef MORVASK_CURSOR_COLUMNS
#undef MORVASK_CURSOR_REST
#undef MORVASK_MARK_SET
#undef MORVASK_MARK_KEY

static_assert(kTable.size() == kSqliteDialectSize);

}  // namespace

std::span<const SqliteDialectEntry> SqliteDialectTable() { return kTable; }

std::string_view SqliteTextOf(const SqliteDialectEntry& entry, SqliteText which) {
  switch (which) {
    case SqliteText::kMain: break;
    case SqliteText::kByKey:
      if (!entry.by_key.empty()) return entry.by_key;
      break;
    case SqliteText::kWithoutRowid:
      if (!entry.without_rowid.empty()) return entry.without_rowid;
      break;
  }
  return entry.sqlite;
}

int FindSqliteDialect(std::string_view oracle_text) {
  for (size_t i = 0; i < kTable.size(); ++i) {
    if (kTable[i].oracle == oracle_text) return static_cast<int>(i);
  }
  return -1;
}

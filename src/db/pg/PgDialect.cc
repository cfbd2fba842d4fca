#include "db/pg/PgDialect.h"

#include <array>

namespace {

// Notes that hold for every statement below:
//  - Oracle stores an empty text as NULL. Here a column may hold '', so the
//    cursor skips an empty BewIDN, and an empty bind value is made NULL, which
//    matches nothing, as in Oracle.
//  - The 14-digit key texts become timestamps by PostgreSQL's ISO input
//    ("yyyymmdd hhmmss"), not to_timestamp(), which goes through the session
//    time zone and moves a time in the hour skipped at the change to summer
//    time, so the booking would never be found again.
//  - Keys sort by their bytes (COLLATE "C"), as in SQLite, whatever collation
//    the database was created with.
//  - to_char(..., 'YYYYMMDDHH24MISS') gives 14 digits for the years 1 to 9999
//    only: 15 and more for a later year, 14 without the era for a BC date,
//    and the empty text for infinity and -infinity. The cursor delivers such
//    a date as its own text instead (bewdtm::text: '10000-01-01 10:08:00',
//    '0044-03-15 12:00:00 BC', 'infinity'), never as 14 digits and never
//    empty, so that the run can name it; a NULL stays NULL. The order and
//    the index use the stored columns, not these texts.
//  - The cursor also selects the stored key of each row, its relation
//    (tableoid: the table may be partitioned or have inheritance children,
//    and a row version's address is unique only within one relation) and its
//    row version (ctid). A mark given that row's key runs the row mark below
//    with those values: it changes that row version and no other, whatever
//    its blanks, NULLs or declaration, and never a twin with the same key.
constexpr std::array<PgStatement, kPgStatementCount> kStatements{{
    {SqlKind::kSelectInto, kSysDateText,
     "SELECT to_char(" MORVASK_PG_SYSDATE ", 'DD.MM.YYYY HH24:MI:SS')", "morvask_sysdate", 0, 1, 0},
    {SqlKind::kOpen, kBookingCursorText,
     // The dates are named apart from the stored columns, which the order
     // names (a CASE takes the name of its ELSE).
     "SELECT bewtid, bewlid, bewidn, bewsto,"
     " CASE WHEN bewdtm >= '0001-01-01' AND bewdtm < '10000-01-01'"
     " THEN to_char(bewdtm, 'YYYYMMDDHH24MISS') ELSE bewdtm::text END AS bewdtm_text,"
     " CASE WHEN bewuhr >= '0001-01-01' AND bewuhr < '10000-01-01'"
     " THEN to_char(bewuhr, 'YYYYMMDDHH24MISS') ELSE bewuhr::text END AS bewuhr_text,"
     " bewlfn, bewart, bewtas, bewera, bewkze, bewber, bewerq, bewkst, bewqua, bewsrc, bewres,"
     " bewidn, bewsto, bewdtm, bewuhr, bewlfn, tableoid, ctid FROM keldomar.zkr321bew"
     " WHERE (bewukz <> 4 OR bewukz IS NULL) AND bewidn <> ' ' AND bewidn <> ''"
     " ORDER BY bewidn COLLATE \"C\", bewdtm, bewuhr, NULLIF(bewlfn, '') COLLATE \"C\"",
     "morvask_bookings", 0, 17, 1, 5, 2},
    {SqlKind::kUpdate, kMarkTransferText,
     // A key that is not the delivered row's. The fetch delivers BewSto and
     // BewLfn without trailing blanks; like blank-padded CHAR columns they
     // must still find their row. BewIDN is compared as stored, so that the
     // index finds the rows by it.
     "UPDATE keldomar.zkr321bew SET bewukz = 4, bewudt = statement_timestamp()"
     " WHERE bewidn = NULLIF($1::text, '') AND rtrim(bewsto, ' ') = NULLIF($2::text, '')"
     " AND bewdtm = overlay(NULLIF($3::text, '') placing ' ' from 9 for 0)::timestamp(0)"
     " AND bewuhr = overlay(NULLIF($4::text, '') placing ' ' from 9 for 0)::timestamp(0)"
     " AND rtrim(bewlfn, ' ') = NULLIF($5::text, '')",
     "morvask_mark", 5, 0, 2},
    {SqlKind::kDelete, kDeleteOldText,
     "DELETE FROM keldomar.zkr321bew"
     " WHERE bewdat < " MORVASK_PG_THREE_MONTHS_BEFORE(MORVASK_PG_SYSDATE) " AND bewukz = 4",
     "morvask_purge", 0, 0, 3},
    // The row mark. A version that another transaction updated or deleted
    // after the cursor read it is not found: when that transaction has
    // committed before the mark, the version is no longer visible to it;
    // when it still holds the row, the mark waits, and the re-check of the
    // row's newest version fails on ctid. The mark then changes no row.
    {SqlKind::kUpdate,
     {},
     "UPDATE keldomar.zkr321bew SET bewukz = 4, bewudt = statement_timestamp()"
     " WHERE ctid = $1 AND tableoid = $2 AND bewidn = $3 AND bewsto IS NOT DISTINCT FROM $4"
     " AND bewdtm IS NOT DISTINCT FROM $5 AND bewuhr IS NOT DISTINCT FROM $6"
     " AND bewlfn IS NOT DISTINCT FROM $7",
     "morvask_mark_row",
     7,
     0,
     4},
    // The installation check's mark and purge: the same privileges (UPDATE
    // of the mark's columns, DELETE), no row.
    {SqlKind::kUpdate, kCheckMarkText,
     "UPDATE keldomar.zkr321bew SET bewukz = 4, bewudt = statement_timestamp()"
     " WHERE bewidn = ' ' AND false",
     "morvask_check_mark", 0, 0, 5},
    {SqlKind::kDelete, kCheckPurgeText,
     "DELETE FROM keldomar.zkr321bew"
     " WHERE bewdat < " MORVASK_PG_THREE_MONTHS_BEFORE(MORVASK_PG_SYSDATE) " AND bewukz = 4"
                                                                           " AND false",
     "morvask_check_purge", 0, 0, 6},
    // The audit's cursor: every booking with an ID, its dates as the
    // booking cursor gives them.
    {SqlKind::kOpen, kAuditCursorText,
     "SELECT bewidn, bewsto,"
     " CASE WHEN bewdtm >= '0001-01-01' AND bewdtm < '10000-01-01'"
     " THEN to_char(bewdtm, 'YYYYMMDDHH24MISS') ELSE bewdtm::text END,"
     " CASE WHEN bewuhr >= '0001-01-01' AND bewuhr < '10000-01-01'"
     " THEN to_char(bewuhr, 'YYYYMMDDHH24MISS') ELSE bewuhr::text END,"
     " bewlfn, bewera, bewkze, bewber, bewsrc, bewukz, to_char(bewudt, 'YYYYMMDDHH24MISS')"
     " FROM keldomar.zkr321bew WHERE bewidn <> ' ' AND bewidn <> ''",
     "morvask_audit", 0, 11, 7},
}};

bool IsCursorKind(SqlKind kind) {
  return kind == SqlKind::kOpen || kind == SqlKind::kFetch || kind == SqlKind::kClose;
}

}  // namespace

const PgStatement* FindPgStatement(SqlKind kind, std::string_view oracle) {
  SqlKind wanted = IsCursorKind(kind) ? SqlKind::kOpen : kind;
  for (const PgStatement& statement : kStatements) {
    if (!statement.oracle.empty() && statement.kind == wanted && statement.oracle == oracle) {
      return &statement;
    }
  }
  return nullptr;
}

const PgStatement& PgRowMark() { return kStatements[4]; }

bool ParseSchemaSwitch(std::string_view text, std::string& schema) {
  if (!text.starts_with(kSchemaSwitchPrefix)) return false;
  std::string_view name = text.substr(kSchemaSwitchPrefix.size());
  bool starts_with_letter = !name.empty() && ((name.front() >= 'A' && name.front() <= 'Z') ||
                                              (name.front() >= 'a' && name.front() <= 'z'));
  if (!starts_with_letter || name.size() > 63) {
    return false;
  }
  schema.clear();
  for (char c : name) {
    bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    bool other = (c >= '0' && c <= '9') || c == '_' || c == '$';
    if (!letter && !other) return false;
    schema.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  }
  return true;
}

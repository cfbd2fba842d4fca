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
//  - The cursor also selects the stored key of each row; a mark given that
//    row's key runs one of the two stored-key marks below with those values,
//    so the row is found whatever its blanks, NULLs or declaration.
constexpr std::array<PgStatement, kPgStatementCount> kStatements{{
    {SqlKind::kSelectInto,
     kSysDateText,
     "SELECT to_char(" MORVASK_PG_SYSDATE ", 'DD.MM.YYYY HH24:MI:SS')",
     "morvask_sysdate", 0, 1, 0},
    {SqlKind::kOpen,
     kBookingCursorText,
     "SELECT bewtid, bewlid, bewidn, bewsto, to_char(bewdtm, 'YYYYMMDDHH24MISS'),"
     " to_char(bewuhr, 'YYYYMMDDHH24MISS'), bewlfn, bewart, bewtas, bewera, bewkze, bewber,"
     " bewerq, bewkst, bewqua, bewsrc, bewres, bewidn, bewsto, bewdtm, bewuhr, bewlfn"
     " FROM keldomar.zkr321bew"
     " WHERE (bewukz <> 4 OR bewukz IS NULL) AND bewidn <> ' ' AND bewidn <> ''"
     " ORDER BY bewidn COLLATE \"C\", bewdtm, bewuhr, NULLIF(bewlfn, '') COLLATE \"C\"",
     "morvask_bookings", 0, 17, 1, 5},
    {SqlKind::kUpdate,
     kMarkTransferText,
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
    {SqlKind::kDelete,
     kDeleteOldText,
     "DELETE FROM keldomar.zkr321bew"
     " WHERE bewdat < " MORVASK_PG_THREE_MONTHS_BEFORE(MORVASK_PG_SYSDATE) " AND bewukz = 4",
     "morvask_purge", 0, 0, 3},
    // The two stored-key marks; the parameters take the columns' types.
    {SqlKind::kUpdate, {},
     "UPDATE keldomar.zkr321bew SET bewukz = 4, bewudt = statement_timestamp()"
     " WHERE bewidn = $1 AND bewsto = $2 AND bewdtm = $3 AND bewuhr = $4 AND bewlfn = $5",
     "morvask_mark_stored", 5, 0, 4},
    {SqlKind::kUpdate, {},
     "UPDATE keldomar.zkr321bew SET bewukz = 4, bewudt = statement_timestamp()"
     " WHERE bewidn = $1 AND bewsto IS NOT DISTINCT FROM $2 AND bewdtm IS NOT DISTINCT FROM $3"
     " AND bewuhr IS NOT DISTINCT FROM $4 AND bewlfn IS NOT DISTINCT FROM $5",
     "morvask_mark_stored_nulls", 5, 0, 5},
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

const PgStatement& PgStoredKeyMark(bool has_null) { return kStatements[has_null ? 5 : 4]; }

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

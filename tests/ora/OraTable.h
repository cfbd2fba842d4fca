// The database of the client stand-in: one table with its declaration,
// indexes and rows, the server's logon and NLS settings, kept in a table
// file, and the execution of parsed statements against it.
//
// The table file, one record a line, fields separated by tabs; a value
// field is \N for NULL and escapes \\ \t \n \r; dates are written
// YYYY-MM-DD HH24:MI:SS, timestamps with six fraction digits after a point:
//
//   login   <user> <password> <service>   the one logon the server takes
//                                         (without the line: any logon)
//   nls     <parameter> <value>           NLS_COMP, NLS_SORT, NLS_DATE_FORMAT of
//                                         every new session (as the instance or a
//                                         logon trigger sets them)
//   table   <schema> <name>
//   column  <name> <type> [<length>]      VARCHAR2, CHAR, NUMBER, DATE, TIMESTAMP
//   index   <name> <key> ...               a key is a column, or the text of an
//                                         expression (a function-based index)
//   noplantable                           the program's user has no PLAN_TABLE:
//                                         EXPLAIN PLAN fails with ORA-00942
//   refuse  <column> <value> <ora>        an update trigger: updating a row whose
//                                         column holds value fails with ORA-<ora>
//   next    <n>                           the number of the next new row's ROWID
//   row     <rowid> <value> ...           in column order
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "OraEval.h"
#include "OraParse.h"

namespace oraeval {

struct Column {
  std::string name;
  Type type = Type::kVarchar2;
  int length = 0;
};

struct Index {
  std::string name;
  std::vector<std::string> columns;  // or an expression's text, see the table file
};

struct Refusal {
  std::string column;
  std::string value;
  int ora = 0;
};

struct StoredRow {
  std::string rowid;
  std::vector<Value> values;
};

struct Database {
  std::optional<std::vector<std::string>> login;  // user, password, service
  Nls nls;
  std::string schema, table;
  std::vector<Column> columns;
  std::vector<Index> indexes;
  std::vector<Refusal> refusals;
  uint64_t next_row = 0;
  std::vector<StoredRow> rows;
  // PLAN_TABLE, which EXPLAIN PLAN fills, is there for every user (as the
  // public synonym of the database's own plan table is).
  bool plan_table = true;
};

// The table file. On failure why says what is wrong.
bool LoadDatabase(const std::string& path, Database& db, std::string& why);
bool SaveDatabase(const std::string& path, const Database& db, std::string& why);

// A new ROWID: 18 characters of the extended form.
std::string NewRowid(Database& db);

// The value a column stores for v: converted to its type, CHAR padded to
// its length; a text longer than the column fails with ORA-12899.
int ColumnValue(const Column& column, const Value& v, const Nls& nls, Value& out);
// A value of the table file as the column holds it, and back.
int ColumnValueOfText(const Column& column, const std::optional<std::string>& text, Value& out);
std::optional<std::string> TextOfColumnValue(const Value& v);

// Applies CREATE TABLE, CREATE INDEX or DROP INDEX to the database, as its
// owner does; 0 or the ORA number.
int Declare(Database& db, const Statement& ddl);

// One session on the database.
struct Session {
  Nls nls;
  std::string current_schema;
  // The rows EXPLAIN PLAN wrote to PLAN_TABLE in this session: a table of
  // the session's own, as the database's plan table is a temporary one.
  Database plan;
};

// What the plan model needs of the table (OraPlan.h).
// Whether table names the database's table, in the session's schema.
bool NamesTable(const Database& db, const Session& session, const TableName& table);
// 0, or ORA-00904 when the expression names a column the table lacks.
int ResolveColumns(const Database& db, const Expr* e);
// How the server reaches the rows of a WHERE clause (Outcome::access);
// for "rowid", rowid_value is the expression that gives the address.
std::string AccessPath(const Database& db, const Session& session, const Expr* where,
                       const Expr** rowid_value);

// Opens a session as the server does at a logon: 0, ORA-01017 for a user or
// password the login line does not name, ORA-12154 for another service.
int LogOn(const Database& db, const std::string& user, const std::string& password,
          const std::string& service, Session& session);

struct Outcome {
  std::vector<std::vector<Value>> rows;  // a query's rows, read-consistent as of the execute
  uint32_t row_count = 0;                // rows an update or delete changed
  // How the server reaches the rows: "rowid" (the row's address), "index
  // <name>" (a range or equality on the index's leading column that a
  // binary index answers), "full" (every row), "dual", or "" (no table).
  std::string access;
};

// Runs a parsed statement with its bind values (by position); 0 or the ORA
// number. A failed update or delete changes nothing.
int Execute(Database& db, Session& session, const Statement& statement,
            const std::vector<Value>& binds, Outcome& out);

}  // namespace oraeval

// The SQL the client stand-in's evaluator takes, parsed from the text a
// statement handle was prepared with: the subset the program sends, and the
// declarations a test makes its table with.
//
//   SELECT expr {, expr} FROM table|DUAL [WHERE cond] [ORDER BY expr [ASC|DESC] {, ...}]
//          [FOR UPDATE [NOWAIT]]
//   UPDATE table SET column = expr {, column = expr} [WHERE cond]
//   DELETE [FROM] table [WHERE cond]
//   INSERT INTO table (column {, column}) VALUES (expr {, expr})
//   ALTER SESSION SET name = value
//   CREATE TABLE table (column type {, column type})   VARCHAR2(n) CHAR(n) NUMBER[(p[,s])]
//                                                      DATE TIMESTAMP[(n)]
//   CREATE [UNIQUE] INDEX name ON table (key {, key})   a key is a column or
//                                                      an expression (function-based)
//   DROP INDEX name
//   EXPLAIN PLAN [SET STATEMENT_ID = 'text'] [INTO table] FOR select|update|delete
//
// Expressions: literals, columns, binds (:name, numbered by occurrence, as
// binding by position numbers them), ROWID, ROWNUM, SYSDATE, SYSTIMESTAMP,
// NULL, function calls, COUNT(*) as a query's whole select list, CAST(expr AS DATE|TIMESTAMP), || +
// - * /, unary minus; conditions with AND, OR, NOT, = <> != ^= < <= > >=, IS [NOT] NULL. Unquoted
// names are upper-cased, as the server folds them. A SELECT with an INTO clause is refused with
// ORA-00905: INTO is embedded SQL, not SQL.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "OraEval.h"

namespace oraeval {

enum class StatementKind : uint8_t {
  kSelect,
  kUpdate,
  kDelete,
  kInsert,
  kAlterSession,
  kCreateTable,
  kCreateIndex,
  kDropIndex,
  kExplainPlan
};

struct TableName {
  std::string schema;  // empty: the session's current schema
  std::string name;    // DUAL for the one-row table
};

struct OrderItem {
  std::unique_ptr<Expr> expr;
  bool descending = false;
};

struct ColumnDecl {
  std::string name;
  Type type = Type::kVarchar2;
  int length = 0;  // VARCHAR2 and CHAR: the declared length in bytes
};

struct Statement {
  StatementKind kind = StatementKind::kSelect;
  TableName table;
  std::vector<std::unique_ptr<Expr>> select;  // kSelect
  std::unique_ptr<Expr> where;                // may be null
  std::vector<OrderItem> order_by;
  bool for_update = false;
  bool nowait = false;
  std::vector<std::pair<std::string, std::unique_ptr<Expr>>> set;  // kUpdate, kInsert
  std::string parameter, setting;                                  // kAlterSession
  std::vector<ColumnDecl> columns;                                 // kCreateTable
  std::string index_name;                                          // kCreateIndex, kDropIndex
  // Each key's column, or an expression's text (function-based index),
  // and the expressions in the order they stand among the keys.
  std::vector<std::string> index_columns;
  std::vector<std::unique_ptr<Expr>> index_expressions;
  std::string statement_id;              // kExplainPlan; its table is the plan table
  std::unique_ptr<Statement> explained;  // kExplainPlan
  size_t binds = 0;                      // placeholders, by occurrence
};

// 0 or the ORA number of the parse error.
int Parse(std::string_view text, Statement& out);

// The statements of a script (a DDL file): split at each ';' outside quotes
// and comments; blank pieces are left out.
std::vector<std::string> SplitStatements(std::string_view script);

}  // namespace oraeval

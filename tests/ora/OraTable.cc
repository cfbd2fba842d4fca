/*
 * Runs SQL statements against a single table held in memory, with Oracle's error numbers as
 * results: every entry point returns 0 on success or an ORA number, never throwing. LoadDatabase
 * reads the table, its columns, indexes, refusals, login and rows from a tab-separated text file,
 * and SaveDatabase writes the same records back. LogOn fills a Session with the file's NLS
 * settings and the user as current schema. Execute then sends each parsed statement to Query,
 * Change, Insert or ExplainInto, which share Resolve, Access and RowsToVisit to check column
 * names, report the access path and choose the rows. The Session also owns the PLAN_TABLE that
 * EXPLAIN PLAN fills and later queries read.
 */
#include "OraTable.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <fstream>
#include <sstream>

#include "OraPlan.h"

namespace oraeval {

namespace {

constexpr int kTableNotFound = 942;            // ORA-00942
constexpr int kInvalidIdentifier = 904;        // ORA-00904
constexpr int kValueTooLarge = 12899;          // ORA-12899
constexpr int kUserDoesNotExist = 1435;        // ORA-01435
constexpr int kInvalidNlsValue = 12705;        // ORA-12705
constexpr int kInvalidAlterOption = 2248;      // ORA-02248
constexpr int kInsufficientPrivileges = 1031;  // ORA-01031
constexpr int kInvalidLogon = 1017;            // ORA-01017
constexpr int kUnknownService = 12154;         // ORA-12154
constexpr int kInconsistentTypes = 932;        // ORA-00932
constexpr int kNameAlreadyUsed = 955;          // ORA-00955
constexpr int kNoSuchIndex = 1418;             // ORA-01418

// The digits of NewRowid's block and slot numbers, in the standard base64 alphabet order: index 0
// is 'A', index 26 is 'a'.
constexpr std::string_view kBase64 =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Only ASCII letters are raised, and every other byte is kept as it is.
std::string Upper(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return text;
}

// Makes a value fit one tab-separated field on one line. NULL becomes \N, while an empty text
// stays an empty field. A text that is literally \N is written as \\N, so it cannot be read back
// as NULL.
std::string Escape(const std::optional<std::string>& value) {
  if (!value) return "\\N";
  std::string out;
  for (char c : *value) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  return out;
}

std::optional<std::string> Unescape(const std::string& field) {
  if (field == "\\N") return std::nullopt;
  std::string out;
  for (size_t i = 0; i < field.size(); ++i) {
    if (field[i] != '\\' || i + 1 == field.size()) {
      out += field[i];
      continue;
    }
    switch (field[++i]) {
      case 't': out += '\t'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      default: out += field[i];
    }
  }
  return out;
}

// A whole field as a number; false for anything else (never throws).
template <typename T>
bool NumberField(const std::string& field, T& out) {
  const char* end = field.data() + field.size();
  auto [at, error] = std::from_chars(field.data(), end, out);
  return error == std::errc() && at == end;
}

// getline gives no field after a final tab, so one empty field is added: "a\tb\t" gives
// {"a","b",""}. An empty line gives no fields, which is why LoadDatabase skips empty lines before
// reading f[0].
std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> fields;
  std::stringstream in(line);
  std::string field;
  while (std::getline(in, field, '\t')) fields.push_back(field);
  if (!line.empty() && line.back() == '\t') fields.emplace_back();
  return fields;
}

// The "?" is reached only for a value outside the enum.
const char* TypeName(Type type) {
  switch (type) {
    case Type::kVarchar2: return "VARCHAR2";
    case Type::kChar: return "CHAR";
    case Type::kNumber: return "NUMBER";
    case Type::kDate: return "DATE";
    case Type::kTimestamp: return "TIMESTAMP";
    case Type::kRowid: return "ROWID";
  }
  return "?";
}

// ROWID is not among the names tried, so a table file cannot declare a ROWID column. Matching is
// case-sensitive.
bool TypeOfName(const std::string& name, Type& type) {
  for (Type t : {Type::kVarchar2, Type::kChar, Type::kNumber, Type::kDate, Type::kTimestamp}) {
    if (name == TypeName(t)) {
      type = t;
      return true;
    }
  }
  return false;
}

// The parameter name is matched ignoring case. NLS_COMP must be BINARY or LINGUISTIC, and NLS_SORT
// must pass IsKnownSort and is stored uppercased. NLS_DATE_FORMAT is stored as given, without
// checks. Any other parameter gives ORA-02248.
int SetNls(Nls& nls, const std::string& parameter, const std::string& value) {
  const std::string p = Upper(parameter);
  if (p == "NLS_COMP") {
    const std::string v = Upper(value);
    if (v != "BINARY" && v != "LINGUISTIC") return kInvalidNlsValue;
    nls.linguistic_comp = v == "LINGUISTIC";
  } else if (p == "NLS_SORT") {
    if (!IsKnownSort(value)) return kInvalidNlsValue;
    nls.sort = Upper(value);
  } else if (p == "NLS_DATE_FORMAT") {
    nls.date_format = value;
  } else {
    return kInvalidAlterOption;
  }
  return 0;
}

// Compares names exactly, case included, and returns the first match, or -1 when there is none.
int ColumnIndex(const Database& db, const std::string& name) {
  for (size_t i = 0; i < db.columns.size(); ++i)
    if (db.columns[i].name == name) return static_cast<int>(i);
  return -1;
}

// Every column an expression names must exist.
int Resolve(const Database& db, const Expr* e) {
  if (e == nullptr) return 0;
  if (e->kind == ExprKind::kColumn && ColumnIndex(db, e->name) < 0) return kInvalidIdentifier;
  for (const auto& arg : e->args)
    if (int ora = Resolve(db, arg.get())) return ora;
  return 0;
}

// ROWID and ROWNUM count as row references too. So in "ROWNUM = 1" neither side is row-free, and
// the conjunct is no key comparison.
bool RefersToRow(const Expr& e) {
  if (e.kind == ExprKind::kColumn || e.kind == ExprKind::kRowid || e.kind == ExprKind::kRownum)
    return true;
  return std::any_of(e.args.begin(), e.args.end(), [](const auto& a) { return RefersToRow(*a); });
}

// Flattens nested ANDs into a list. An OR or any other node stays one conjunct, and a missing
// WHERE gives an empty list.
void Conjuncts(const Expr* e, std::vector<const Expr*>& out) {
  if (e == nullptr) return;
  if (e->kind == ExprKind::kAnd) {
    Conjuncts(e->args[0].get(), out);
    Conjuncts(e->args[1].get(), out);
  } else {
    out.push_back(e);
  }
}

// The comparison of a bare row reference with a row-free expression, if
// the conjunct is one: what a B-tree access can use.
const Expr* KeyOfComparison(const Expr& c, const Expr*& other) {
  if (c.kind != ExprKind::kCompare || c.op == CompareOp::kNe) return nullptr;
  for (int side = 0; side < 2; ++side) {
    const Expr& key = *c.args[static_cast<size_t>(side)];
    const Expr& rest = *c.args[static_cast<size_t>(1 - side)];
    if ((key.kind == ExprKind::kColumn || key.kind == ExprKind::kRowid) && !RefersToRow(rest)) {
      other = &rest;
      return &key;
    }
  }
  return nullptr;
}

// How the server reaches the rows of a WHERE clause (see Outcome::access).
// A binary index cannot answer a linguistic comparison of texts.
std::string Access(const Database& db, const Session& session, const Expr* where,
                   const Expr** rowid_value) {
  std::vector<const Expr*> conjuncts;
  Conjuncts(where, conjuncts);
  std::string path = "full";
  for (const Expr* c : conjuncts) {
    const Expr* other = nullptr;
    const Expr* key = KeyOfComparison(*c, other);
    if (key == nullptr) continue;
    if (key->kind == ExprKind::kRowid) {
      if (c->op != CompareOp::kEq) continue;
      *rowid_value = other;
      return "rowid";
    }
    // Callers run Resolve on the WHERE first, so the key's column is found here.
    const Column& column = db.columns[static_cast<size_t>(ColumnIndex(db, key->name))];
    const bool text = column.type == Type::kVarchar2 || column.type == Type::kChar;
    // A comparison counts as linguistic only when NLS_COMP is LINGUISTIC and NLS_SORT is not
    // BINARY.
    const bool linguistic = session.nls.linguistic_comp && Upper(session.nls.sort) != "BINARY";
    if (text && linguistic) continue;
    for (const Index& index : db.indexes) {
      if (!index.columns.empty() && index.columns.front() == key->name && path == "full")
        path = "index " + index.name;
    }
  }
  return path;
}

// The column names in declaration order, matching the order of each row's values, so a RowContext
// can look names up by position.
struct Names {
  std::vector<std::string> list;
  explicit Names(const Database& db) {
    for (const Column& c : db.columns) list.push_back(c.name);
  }
};

// The context holds pointers to session, names, row and binds, so it is valid only while they
// live. With no row (DUAL, INSERT) column values and ROWID stay unset. Callers set rownum
// themselves.
RowContext ContextFor(const Session& session, const Names& names, const StoredRow* row,
                      const std::vector<Value>& binds, const DateTime& now,
                      const DateTime& now_precise) {
  RowContext context;
  context.nls = &session.nls;
  context.binds = &binds;
  context.sysdate = now;
  context.systimestamp = now_precise;
  if (row != nullptr) {
    context.names = &names.list;
    context.values = &row->values;
    context.rowid = row->rowid;
  }
  return context;
}

// The rows a statement visits: with access by ROWID only the row at that
// address can qualify; otherwise every row, in stored order.
int RowsToVisit(const Database& db, const Session& session, const Expr* rowid_value,
                const std::vector<Value>& binds, std::vector<size_t>& out) {
  out.clear();
  if (rowid_value == nullptr) {
    for (size_t r = 0; r < db.rows.size(); ++r) out.push_back(r);
    return 0;
  }
  RowContext context;
  context.nls = &session.nls;
  context.binds = &binds;
  Value given, rowid;
  if (int ora = Evaluate(*rowid_value, context, given)) return ora;
  if (given.null) return 0;
  if (int ora = ToRowid(given, rowid)) return ora;
  for (size_t r = 0; r < db.rows.size(); ++r)
    if (db.rows[r].rowid == rowid.text) out.push_back(r);
  return 0;
}

// An unqualified name takes the session's current schema. Schema and table are both compared
// ignoring case.
bool SameTable(const Database& db, const Session& session, const TableName& table) {
  const std::string schema = table.schema.empty() ? session.current_schema : table.schema;
  return Upper(schema) == Upper(db.schema) && Upper(table.name) == Upper(db.table);
}

// The catalog view ALL_TAB_COLUMNS, as far as the table's own columns go:
// OWNER, TABLE_NAME, COLUMN_NAME, DATA_TYPE and CHAR_LENGTH (a text column's
// declared length; in the stand-in's single-byte texts, bytes are characters).
Database CatalogOf(const Database& db) {
  Database catalog;
  catalog.schema = "SYS";
  catalog.table = "ALL_TAB_COLUMNS";
  for (const char* name : {"OWNER", "TABLE_NAME", "COLUMN_NAME", "DATA_TYPE"})
    catalog.columns.push_back({name, Type::kVarchar2, 128});
  catalog.columns.push_back({"CHAR_LENGTH", Type::kNumber, 0});
  for (const Column& c : db.columns) {
    // Indexed by Type's numeric value, so the array must follow the order of Type's enumerators.
    static constexpr std::array<const char*, 6> kTypeNames{"VARCHAR2", "CHAR",      "NUMBER",
                                                           "DATE",     "TIMESTAMP", "ROWID"};
    catalog.rows.push_back(
        {NewRowid(catalog),
         {Value::Text(Upper(db.schema)), Value::Text(Upper(db.table)), Value::Text(c.name),
          Value::Text(kTypeNames[static_cast<size_t>(c.type)]), Value::Number(c.length)}});
  }
  return catalog;
}

bool IsCatalog(const TableName& table) {
  return Upper(table.name) == "ALL_TAB_COLUMNS" &&
         (table.schema.empty() || Upper(table.schema) == "SYS");
}

// A query naming the catalog runs against CatalogOf(db) with SYS as current schema, so SameTable
// accepts SYS.ALL_TAB_COLUMNS. The check on db.table stops that recursion after one level. Both
// clocks are read once, so SYSDATE is the same for every row.
int Query(const Database& db, const Session& session, const Statement& s,
          const std::vector<Value>& binds, Outcome& out) {
  if (IsCatalog(s.table) && Upper(db.table) != "ALL_TAB_COLUMNS") {
    Session in_catalog = session;
    in_catalog.current_schema = "SYS";
    return Query(CatalogOf(db), in_catalog, s, binds, out);
  }
  const DateTime now = LocalNow(false), precise = LocalNow(true);
  const Names names(db);
  struct Selected {
    std::vector<Value> columns;
    std::vector<Value> keys;
  };
  std::vector<Selected> selected;
  // select count(*): one row, the number of rows the query takes.
  const bool count_only = s.select.size() == 1 && s.select[0]->kind == ExprKind::kCall &&
                          s.select[0]->name == "COUNT(*)";
  // rownum is the number of rows accepted so far plus one, as Oracle numbers them before sorting.
  // For "ROWNUM = 2" the first row is tested as 1 and rejected, so the count stays 0 and every
  // later row is tested as 1 again: no row is ever taken. A WHERE that is unknown, as with NULL,
  // rejects the row.
  auto take = [&](const StoredRow* row, int64_t rownum, bool& accepted) -> int {
    RowContext context = ContextFor(session, names, row, binds, now, precise);
    context.rownum = rownum;
    accepted = true;
    if (s.where) {
      Tri holds;
      if (int ora = Test(*s.where, context, holds)) return ora;
      accepted = holds == Tri::kTrue;
    }
    if (!accepted) return 0;
    Selected item;
    if (count_only) {
      selected.push_back(std::move(item));
      return 0;
    }
    for (const auto& e : s.select) {
      Value v;
      if (int ora = Evaluate(*e, context, v)) return ora;
      item.columns.push_back(std::move(v));
    }
    for (const OrderItem& o : s.order_by) {
      Value v;
      if (int ora = Evaluate(*o.expr, context, v)) return ora;
      item.keys.push_back(std::move(v));
    }
    selected.push_back(std::move(item));
    return 0;
  };

  // DUAL is matched case-sensitively and needs no table check. It is one pass with no row, and its
  // WHERE may still reject that pass and leave zero rows.
  const bool dual = s.table.name == "DUAL" && (s.table.schema.empty() || s.table.schema == "SYS");
  if (dual) {
    bool accepted = false;
    if (int ora = take(nullptr, 1, accepted)) return ora;
    out.access = "dual";
  } else {
    // The table is checked before any column, and then the select list, the WHERE and the ORDER BY
    // in that order, so the first failure in that order is the one reported.
    if (!SameTable(db, session, s.table)) return kTableNotFound;
    for (const auto& e : s.select)
      if (int ora = Resolve(db, e.get())) return ora;
    if (int ora = Resolve(db, s.where.get())) return ora;
    for (const OrderItem& o : s.order_by)
      if (int ora = Resolve(db, o.expr.get())) return ora;
    const Expr* rowid_value = nullptr;
    out.access = Access(db, session, s.where.get(), &rowid_value);
    std::vector<size_t> visit;
    if (int ora = RowsToVisit(db, session, rowid_value, binds, visit)) return ora;
    int64_t rownum = 0;
    for (size_t r : visit) {
      bool accepted = false;
      if (int ora = take(&db.rows[r], rownum + 1, accepted)) return ora;
      if (accepted) ++rownum;
    }
  }

  // Gives one row even when nothing qualified: COUNT(*) over no rows is 0.
  if (count_only) {
    out.rows.push_back({Value::Number(static_cast<double>(selected.size()))});
    return 0;
  }

  // ORDER BY sorts by NLS_SORT; NULL sorts after every value (first when
  // descending). Rows equal in every key keep their order.
  int failure = 0;
  std::stable_sort(selected.begin(), selected.end(), [&](const Selected& a, const Selected& b) {
    for (size_t k = 0; k < s.order_by.size(); ++k) {
      const Value& x = a.keys[k];
      const Value& y = b.keys[k];
      const bool descending = s.order_by[k].descending;
      // Ascending: a NULL x returns y.null, which is false, and a NULL y returns true, so NULLs go
      // last. Descending reverses this.
      if (x.null || y.null) {
        if (x.null == y.null) continue;
        return descending ? x.null : y.null;
      }
      int order = 0;
      if (int ora = CompareValues(x, y, session.nls, Collation::kOrderBy, true, order))
        failure = ora;
      if (order != 0) return descending ? order > 0 : order < 0;
    }
    return false;
  });
  if (failure != 0) return failure;
  for (Selected& item : selected) out.rows.push_back(std::move(item.columns));
  return 0;
}

// Serves UPDATE and DELETE. Each SET target must be a known column and its expression must resolve
// before any row is read.
int Change(Database& db, const Session& session, const Statement& s,
           const std::vector<Value>& binds, Outcome& out) {
  if (!SameTable(db, session, s.table)) return kTableNotFound;
  if (int ora = Resolve(db, s.where.get())) return ora;
  std::vector<std::pair<size_t, const Expr*>> assignments;
  for (const auto& [name, e] : s.set) {
    const int index = ColumnIndex(db, name);
    if (index < 0) return kInvalidIdentifier;
    if (int ora = Resolve(db, e.get())) return ora;
    assignments.emplace_back(static_cast<size_t>(index), e.get());
  }
  const DateTime now = LocalNow(false), precise = LocalNow(true);
  const Names names(db);
  const Expr* rowid_value = nullptr;
  out.access = Access(db, session, s.where.get(), &rowid_value);

  // The rows the statement changes, and their new values; nothing is
  // applied until every row has passed.
  std::vector<size_t> visit;
  if (int ora = RowsToVisit(db, session, rowid_value, binds, visit)) return ora;
  std::vector<size_t> hit;
  std::vector<std::vector<Value>> changed;
  int64_t rownum = 0;
  // ROWNUM is counted as in Query, over rows whose WHERE holds.
  for (size_t r : visit) {
    const StoredRow& row = db.rows[r];
    RowContext context = ContextFor(session, names, &row, binds, now, precise);
    context.rownum = rownum + 1;
    Tri holds = Tri::kTrue;
    if (s.where) {
      if (int ora = Test(*s.where, context, holds)) return ora;
    }
    if (holds != Tri::kTrue) continue;
    ++rownum;
    hit.push_back(r);
    if (s.kind == StatementKind::kDelete) continue;
    // A row holding a refused value fails the whole UPDATE with that refusal's ORA number, before
    // anything is applied. DELETE skips this check.
    for (const Refusal& refusal : db.refusals) {
      const int column = ColumnIndex(db, refusal.column);
      if (column < 0) continue;
      const Value& v = row.values[static_cast<size_t>(column)];
      if (!v.null && v.text == refusal.value) return refusal.ora;
    }
    // The new values go into a copy while the context still points at the row's old values. So SET
    // A = B, B = A swaps the two, and each expression sees the row as it was.
    std::vector<Value> values = row.values;
    for (const auto& [index, e] : assignments) {
      Value v;
      if (int ora = Evaluate(*e, context, v)) return ora;
      if (int ora = ColumnValue(db.columns[index], v, session.nls, values[index])) return ora;
    }
    changed.push_back(std::move(values));
  }
  if (s.kind == StatementKind::kDelete) {
    // Erasing from the highest index down keeps the lower indices still to be erased valid.
    for (auto r = hit.rbegin(); r != hit.rend(); ++r)
      db.rows.erase(db.rows.begin() + static_cast<std::ptrdiff_t>(*r));
  } else {
    for (size_t k = 0; k < hit.size(); ++k) db.rows[hit[k]].values = std::move(changed[k]);
  }
  out.row_count = static_cast<uint32_t>(hit.size());
  return 0;
}

// One new row at a new address; the columns it does not name are NULL.
int Insert(Database& db, const Session& session, const Statement& s,
           const std::vector<Value>& binds, Outcome& out) {
  if (!SameTable(db, session, s.table)) return kTableNotFound;
  const Names names(db);
  const RowContext context =
      ContextFor(session, names, nullptr, binds, LocalNow(false), LocalNow(true));
  std::vector<Value> values;
  for (const Column& c : db.columns) values.push_back(Value::Null(c.type));
  for (const auto& [name, e] : s.set) {
    const int index = ColumnIndex(db, name);
    if (index < 0) return kInvalidIdentifier;
    Value v;
    if (int ora = Evaluate(*e, context, v)) return ora;
    const auto at = static_cast<size_t>(index);
    if (int ora = ColumnValue(db.columns[at], v, session.nls, values[at])) return ora;
  }
  // NewRowid advances the table's next_row, so each insert gets a new address.
  db.rows.push_back({NewRowid(db), std::move(values)});
  out.row_count = 1;
  return 0;
}

// Whether a statement names PLAN_TABLE, unqualified, as the public synonym
// is found from any schema.
bool IsPlanTable(const Database& db, const TableName& table) {
  return db.plan_table && table.schema.empty() && Upper(table.name) == "PLAN_TABLE";
}

// The session's PLAN_TABLE, with the columns the plan's readers name.
Database& PlanTable(Session& session) {
  Database& plan = session.plan;
  if (plan.columns.empty()) {
    plan.table = "PLAN_TABLE";
    plan.columns = {{"STATEMENT_ID", Type::kVarchar2, 30}, {"ID", Type::kNumber, 0},
                    {"PARENT_ID", Type::kNumber, 0},       {"OPERATION", Type::kVarchar2, 30},
                    {"OPTIONS", Type::kVarchar2, 255},     {"OBJECT_OWNER", Type::kVarchar2, 128},
                    {"OBJECT_NAME", Type::kVarchar2, 128}};
  }
  plan.schema = session.current_schema;
  return plan;
}

// EXPLAIN PLAN: the statement's steps (OraPlan.h) as rows of PLAN_TABLE,
// each with its parent, the step before it.
int ExplainInto(const Database& db, Session& session, const Statement& s) {
  if (!IsPlanTable(db, s.table)) return kTableNotFound;
  std::vector<PlanStep> steps;
  if (int ora = Explain(db, session, *s.explained, steps)) return ora;
  Database& plan = PlanTable(session);
  for (size_t id = 0; id < steps.size(); ++id) {
    const PlanStep& step = steps[id];
    plan.rows.push_back(
        {NewRowid(plan),
         {Value::Text(s.statement_id), Value::Number(static_cast<double>(id)),
          id == 0 ? Value::Null(Type::kNumber) : Value::Number(static_cast<double>(id - 1)),
          Value::Text(step.operation), Value::Text(step.options),
          Value::Text(step.object.empty() ? "" : db.schema), Value::Text(step.object)}});
  }
  return 0;
}

// An index key that is an expression's text rather than a column's name.
bool IsExpressionKey(const std::string& key) {
  return std::any_of(key.begin(), key.end(), [](char c) {
    return !((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
             c == '_' || c == '$' || c == '#');
  });
}

}  // namespace

// NamesTable, ResolveColumns and AccessPath make these helpers callable from outside this file,
// with the same behaviour.
bool NamesTable(const Database& db, const Session& session, const TableName& table) {
  return SameTable(db, session, table);
}

int ResolveColumns(const Database& db, const Expr* e) { return Resolve(db, e); }

std::string AccessPath(const Database& db, const Session& session, const Expr* where,
                       const Expr** rowid_value) {
  return Access(db, session, where, rowid_value);
}

// The low 8 bits of the counter give a 3-digit slot and the rest a 6-digit block, each written
// most significant digit first in base64, after a fixed prefix. n = 0 gives prefix + "AAAAAA" +
// "AAA". n = 300 gives block 1, slot 44: prefix + "AAAAAB" + "AAs".
std::string NewRowid(Database& db) {
  // Object, file, block and row number, as an extended ROWID spells them.
  const uint64_t n = db.next_row++;
  std::string rowid = "AAASdQAAE";
  uint64_t block = n >> 8, slot = n & 0xFF;
  std::string block_digits(6, 'A'), slot_digits(3, 'A');
  for (int i = 5; i >= 0; --i, block >>= 6)
    block_digits[static_cast<size_t>(i)] = kBase64[block & 63];
  for (int i = 2; i >= 0; --i, slot >>= 6) slot_digits[static_cast<size_t>(i)] = kBase64[slot & 63];
  return rowid + block_digits + slot_digits;
}

// NULL stays NULL, typed as the column. A text is converted under the NLS settings, its length in
// bytes is checked against the declared length, and only then is a CHAR padded with blanks.
// CHAR(4) given "S" stores "S   ", and VARCHAR2(3) given "ABCD" gives ORA-12899.
int ColumnValue(const Column& column, const Value& v, const Nls& nls, Value& out) {
  if (v.null) {
    out = Value::Null(column.type);
    return 0;
  }
  switch (column.type) {
    case Type::kVarchar2:
    case Type::kChar: {
      Value text;
      if (int ora = ToText(v, nls, text)) return ora;
      if (static_cast<int>(text.text.size()) > column.length) return kValueTooLarge;
      if (column.type == Type::kChar) text.text.resize(static_cast<size_t>(column.length), ' ');
      text.type = column.type;
      out = text;
      return 0;
    }
    case Type::kNumber: return ToNumber(v, out);
    case Type::kDate:
    case Type::kTimestamp: return ToDate(v, nls, column.type, out);
    case Type::kRowid: return ToRowid(v, out);
  }
  return kInconsistentTypes;
}

// Both \N and an empty field load as NULL. Dates are split at the first '.'. More than 10
// characters selects the format with time, and a fraction is right-padded to microseconds: ".5"
// gives 500000. A fraction on a DATE, or one longer than 6 digits, gives ORA-01830. Other types go
// through ColumnValue with default NLS settings.
int ColumnValueOfText(const Column& column, const std::optional<std::string>& text, Value& out) {
  if (!text || text->empty()) {
    out = Value::Null(column.type);
    return 0;
  }
  if (column.type == Type::kDate || column.type == Type::kTimestamp) {
    // YYYY-MM-DD, YYYY-MM-DD HH24:MI:SS, and for a timestamp .ffffff after it.
    std::string_view t = *text;
    std::string_view fraction;
    if (const size_t point = t.find('.'); point != std::string_view::npos) {
      fraction = t.substr(point + 1);
      t = t.substr(0, point);
    }
    DateTime when;
    const std::string_view format = t.size() > 10 ? "YYYY-MM-DD HH24:MI:SS" : "YYYY-MM-DD";
    if (int ora = ParseDate(t, format, when)) return ora;
    if (!fraction.empty()) {
      if (column.type == Type::kDate || fraction.size() > 6) return 1830;  // ORA-01830
      std::string digits(fraction);
      digits.resize(6, '0');
      Value micros;
      if (int ora = ToNumber(Value::Text(digits), micros)) return ora;
      when.micros = static_cast<int32_t>(micros.number);
    }
    out = Value::Time(when, column.type);
    return 0;
  }
  return ColumnValue(column, Value::Text(*text), Nls{}, out);
}

// Writes what ColumnValueOfText reads back: a DATE with its time and a TIMESTAMP with six fraction
// digits, independent of the session's date format.
std::optional<std::string> TextOfColumnValue(const Value& v) {
  if (v.null) return std::nullopt;
  if (v.type == Type::kDate || v.type == Type::kTimestamp) {
    std::string text;
    FormatDate(v.time,
               v.type == Type::kDate ? "YYYY-MM-DD HH24:MI:SS" : "YYYY-MM-DD HH24:MI:SS.FF6",
               v.type == Type::kTimestamp, text);
    return text;
  }
  if (v.type == Type::kNumber) return NumberText(v.number);
  return v.text;
}

// db is emptied first, so on failure it holds only the records read so far. A row record needs
// exactly as many values as there are columns, so columns must come before rows. A refusal of \N
// fails the Unescape test and is reported as not a record. A later nls or next line overrides an
// earlier one.
bool LoadDatabase(const std::string& path, Database& db, std::string& why) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    why = "cannot read " + path;
    return false;
  }
  db = Database{};
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    if (line.empty() || line[0] == '#') continue;
    const std::vector<std::string> f = Fields(line);
    const std::string where = path + ":" + std::to_string(number) + ": ";
    const std::string& record = f[0];
    if (record == "login" && f.size() == 4) {
      db.login = std::vector<std::string>{f[1], f[2], f[3]};
    } else if (record == "nls" && f.size() == 3) {
      if (SetNls(db.nls, f[1], f[2]) != 0) {
        why = where + "unknown NLS setting";
        return false;
      }
    } else if (record == "table" && f.size() == 3) {
      db.schema = f[1];
      db.table = f[2];
    } else if (record == "column" && f.size() >= 3) {
      Column column{f[1], Type::kVarchar2, 0};
      if (!TypeOfName(f[2], column.type) || (f.size() > 3 && !NumberField(f[3], column.length))) {
        why = where + "not a column type: " + f[2];
        return false;
      }
      db.columns.push_back(column);
    } else if (record == "noplantable" && f.size() == 1) {
      db.plan_table = false;
    } else if (record == "index" && f.size() >= 3) {
      db.indexes.push_back({f[1], std::vector<std::string>(f.begin() + 2, f.end())});
    } else if (record == "refuse" && f.size() == 4 && Unescape(f[2])) {
      Refusal refusal{f[1], *Unescape(f[2]), 0};
      if (!NumberField(f[3], refusal.ora)) {
        why = where + "not an ORA number: " + f[3];
        return false;
      }
      db.refusals.push_back(refusal);
    } else if (record == "next" && f.size() == 2) {
      if (!NumberField(f[1], db.next_row)) {
        why = where + "not a row number: " + f[1];
        return false;
      }
    } else if (record == "row" && f.size() == db.columns.size() + 2) {
      StoredRow row{f[1], {}};
      if (!IsRowidText(row.rowid)) {
        why = where + "not a ROWID: " + row.rowid;
        return false;
      }
      for (size_t i = 0; i < db.columns.size(); ++i) {
        Value v;
        if (int ora = ColumnValueOfText(db.columns[i], Unescape(f[i + 2]), v)) {
          why = where + db.columns[i].name + ": ORA-" + std::to_string(ora);
          return false;
        }
        row.values.push_back(std::move(v));
      }
      db.rows.push_back(std::move(row));
    } else {
      why = where + "not a record of the table file";
      return false;
    }
  }
  return true;
}

// The whole file is built in memory and written in one go, and a write failure is seen only after
// close. Records come in the order LoadDatabase needs: columns before rows. A length appears only
// when positive, matching the optional fourth column field.
bool SaveDatabase(const std::string& path, const Database& db, std::string& why) {
  std::ostringstream out;
  out << "# The client stand-in's database (tests/ora/OraTable.h)\n";
  if (db.login)
    out << "login\t" << (*db.login)[0] << '\t' << (*db.login)[1] << '\t' << (*db.login)[2] << '\n';
  out << "nls\tNLS_COMP\t" << (db.nls.linguistic_comp ? "LINGUISTIC" : "BINARY") << '\n';
  out << "nls\tNLS_SORT\t" << db.nls.sort << '\n';
  out << "nls\tNLS_DATE_FORMAT\t" << db.nls.date_format << '\n';
  out << "table\t" << db.schema << '\t' << db.table << '\n';
  for (const Column& c : db.columns) {
    out << "column\t" << c.name << '\t' << TypeName(c.type);
    if (c.length > 0) out << '\t' << c.length;
    out << '\n';
  }
  for (const Index& index : db.indexes) {
    out << "index\t" << index.name;
    for (const std::string& c : index.columns) out << '\t' << c;
    out << '\n';
  }
  if (!db.plan_table) out << "noplantable\n";
  for (const Refusal& r : db.refusals)
    out << "refuse\t" << r.column << '\t' << Escape(r.value) << '\t' << r.ora << '\n';
  out << "next\t" << db.next_row << '\n';
  for (const StoredRow& row : db.rows) {
    out << "row\t" << row.rowid;
    for (const Value& v : row.values) out << '\t' << Escape(TextOfColumnValue(v));
    out << '\n';
  }
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << out.str();
  file.close();
  if (!file) {
    why = "cannot write " + path;
    return false;
  }
  return true;
}

// CREATE INDEX matches the table name ignoring case and schema. Plain keys must be existing
// columns, expression keys are resolved, and index names must be new, compared case-sensitively.
// DROP INDEX needs an exact name.
int Declare(Database& db, const Statement& ddl) {
  if (ddl.kind == StatementKind::kCreateTable) {
    db.schema = ddl.table.schema;
    db.table = ddl.table.name;
    db.columns.clear();
    for (const ColumnDecl& c : ddl.columns) db.columns.push_back({c.name, c.type, c.length});
    return 0;
  }
  if (ddl.kind == StatementKind::kCreateIndex) {
    if (Upper(ddl.table.name) != Upper(db.table)) return kTableNotFound;
    for (const std::string& c : ddl.index_columns)
      if (!IsExpressionKey(c) && ColumnIndex(db, c) < 0) return kInvalidIdentifier;
    for (const auto& e : ddl.index_expressions)
      if (int ora = Resolve(db, e.get())) return ora;
    for (const Index& index : db.indexes)
      if (index.name == ddl.index_name) return kNameAlreadyUsed;
    db.indexes.push_back({ddl.index_name, ddl.index_columns});
    return 0;
  }
  if (ddl.kind == StatementKind::kDropIndex) {
    const auto found = std::find_if(db.indexes.begin(), db.indexes.end(), [&](const Index& index) {
      return index.name == ddl.index_name;
    });
    if (found == db.indexes.end()) return kNoSuchIndex;
    db.indexes.erase(found);
    return 0;
  }
  return 900;  // ORA-00900: not a declaration
}

// Without a login record any credentials pass. The user is compared ignoring case, and the
// password and service exactly. The password is checked first, so a wrong password with a wrong
// service gives 1017. The session takes the file's NLS settings and the uppercased user as current
// schema.
int LogOn(const Database& db, const std::string& user, const std::string& password,
          const std::string& service, Session& session) {
  if (db.login) {
    if (Upper(user) != Upper((*db.login)[0]) || password != (*db.login)[1]) return kInvalidLogon;
    if (service != (*db.login)[2]) return kUnknownService;
  }
  session.nls = db.nls;
  session.current_schema = Upper(user);
  return 0;
}

int Execute(Database& db, Session& session, const Statement& statement,
            const std::vector<Value>& binds, Outcome& out) {
  // Resetting the outcome first keeps rows, counts or access paths from an earlier statement out
  // of a failed one.
  out = Outcome{};
  switch (statement.kind) {
    case StatementKind::kAlterSession:
      if (Upper(statement.parameter) == "CURRENT_SCHEMA") {
        // Only the table's own schema can be set as current schema, compared ignoring case. Any
        // other name gives ORA-01435.
        if (Upper(statement.setting) != Upper(db.schema)) return kUserDoesNotExist;
        session.current_schema = Upper(statement.setting);
        return 0;
      }
      return SetNls(session.nls, statement.parameter, statement.setting);
    case StatementKind::kSelect:
      // An unqualified PLAN_TABLE in SELECT, UPDATE or DELETE goes to the session's plan table.
      // INSERT always goes to the main table.
      if (IsPlanTable(db, statement.table))
        return Query(PlanTable(session), session, statement, binds, out);
      return Query(db, session, statement, binds, out);
    case StatementKind::kUpdate:
    case StatementKind::kDelete:
      if (IsPlanTable(db, statement.table))
        return Change(PlanTable(session), session, statement, binds, out);
      return Change(db, session, statement, binds, out);
    case StatementKind::kExplainPlan: return ExplainInto(db, session, statement);
    case StatementKind::kInsert: return Insert(db, session, statement, binds, out);
    case StatementKind::kCreateTable:
    case StatementKind::kCreateIndex:
    case StatementKind::kDropIndex:
      // Declare is not reached from here, and DDL always fails with ORA-01031.
      return kInsufficientPrivileges;  // the program's user creates nothing
  }
  return 900;
}

}  // namespace oraeval

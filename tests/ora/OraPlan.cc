/*
 * Explain turns a SELECT, UPDATE or DELETE into the PLAN_TABLE steps of the shared access-path
 * rules, using no costs. It first checks the table and every column, then adds the top step and
 * any UPDATE or DELETE step. Last come the access steps: by ROWID, an index range scan, an index
 * full scan that gives the ORDER BY, or a full table scan. ColumnsOf and Conjuncts break the WHERE
 * clause apart for OrderingIndex and for deciding whether an index holds every named column.
 */
#include "OraPlan.h"

#include <algorithm>
#include <set>

namespace oraeval {

namespace {

// Collects each column name anywhere in the expression tree by recursing through every argument; a
// null expression adds nothing.
void ColumnsOf(const Expr* e, std::set<std::string>& out) {
  if (e == nullptr) return;
  if (e->kind == ExprKind::kColumn) out.insert(e->name);
  for (const auto& arg : e->args) ColumnsOf(arg.get(), out);
}

// Flattens nested ANDs into their operands, e.g. A AND (B AND C) gives A, B, C; an OR or any other
// node stays one conjunct.
void Conjuncts(const Expr* e, std::vector<const Expr*>& out) {
  if (e == nullptr) return;
  if (e->kind == ExprKind::kAnd) {
    Conjuncts(e->args[0].get(), out);
    Conjuncts(e->args[1].get(), out);
  } else {
    out.push_back(e);
  }
}

bool Holds(const Index& index, const std::string& column) {
  return std::find(index.columns.begin(), index.columns.end(), column) != index.columns.end();
}

bool HoldsAll(const Index& index, const std::set<std::string>& columns) {
  return std::all_of(columns.begin(), columns.end(),
                     [&](const std::string& c) { return Holds(index, c); });
}

// A name that matches no column of the table counts as not text.
bool IsText(const Database& db, const std::string& column) {
  for (const Column& c : db.columns)
    if (c.name == column) return c.type == Type::kVarchar2 || c.type == Type::kChar;
  return false;
}

// The index whose full scan gives a query's rows in its order (see the
// header), or nullptr.
const Index* OrderingIndex(const Database& db, const Session& session, const Statement& s) {
  // Any descending item or non-column key rules out an index. So does a text column under a
  // non-BINARY NLS_SORT, because the index keeps binary order.
  if (s.order_by.empty()) return nullptr;
  std::vector<std::string> order;
  for (const OrderItem& item : s.order_by) {
    if (item.descending || item.expr->kind != ExprKind::kColumn) return nullptr;
    if (session.nls.sort != "BINARY" && IsText(db, item.expr->name)) return nullptr;
    order.push_back(item.expr->name);
  }
  std::set<std::string> filtered;
  ColumnsOf(s.where.get(), filtered);
  std::vector<const Expr*> conjuncts;
  Conjuncts(s.where.get(), conjuncts);
  // The first qualifying index in db.indexes wins. Its keys must start with the ORDER BY columns
  // in the same order: ORDER BY A, B fits (A, B, C) but not (B, A).
  for (const Index& index : db.indexes) {
    if (index.columns.size() < order.size() ||
        !std::equal(order.begin(), order.end(), index.columns.begin()) ||
        !HoldsAll(index, filtered))
      continue;
    // A comparison on one of the index's columns fails for NULL, so every qualifying row has an
    // entry. Without a WHERE clause there are no conjuncts, and no index qualifies.
    const bool entry_for_each = std::any_of(conjuncts.begin(), conjuncts.end(), [&](const Expr* c) {
      return c->kind == ExprKind::kCompare &&
             std::any_of(c->args.begin(), c->args.end(), [&](const auto& side) {
               return side->kind == ExprKind::kColumn && Holds(index, side->name);
             });
    });
    if (entry_for_each) return &index;
  }
  return nullptr;
}

int Resolved(const Database& db, const Statement& s) {
  std::vector<const Expr*> all{s.where.get()};
  for (const auto& e : s.select) all.push_back(e.get());
  for (const OrderItem& o : s.order_by) all.push_back(o.expr.get());
  for (const auto& [name, e] : s.set) all.push_back(e.get());
  for (const Expr* e : all)
    if (int ora = ResolveColumns(db, e)) return ora;
  // SET targets are bare names, so each is wrapped in a temporary column expression to be checked
  // like the others.
  for (const auto& [name, e] : s.set) {
    Expr column;
    column.kind = ExprKind::kColumn;
    column.name = name;
    if (int ora = ResolveColumns(db, &column)) return ora;
  }
  return 0;
}

}  // namespace

int Explain(const Database& db, const Session& session, const Statement& s,
            std::vector<PlanStep>& steps) {
  steps.clear();
  const bool query = s.kind == StatementKind::kSelect;
  if (!query && s.kind != StatementKind::kUpdate && s.kind != StatementKind::kDelete)
    return 900;  // ORA-00900: invalid SQL statement
  const char* top =
      query ? "SELECT STATEMENT"
            : (s.kind == StatementKind::kUpdate ? "UPDATE STATEMENT" : "DELETE STATEMENT");
  if (query && s.table.name == "DUAL" && (s.table.schema.empty() || s.table.schema == "SYS")) {
    steps = {{top, "", ""}, {"FAST DUAL", "", ""}};
    return 0;
  }
  // The table is checked before its columns, so an unknown table gives 942 rather than 904.
  if (!NamesTable(db, session, s.table)) return 942;  // ORA-00942
  if (int ora = Resolved(db, s)) return ora;
  steps.push_back({top, "", ""});
  if (!query)
    steps.push_back({s.kind == StatementKind::kUpdate ? "UPDATE" : "DELETE", "", db.table});

  // Every column the statement names, for whether an index holds them all.
  std::set<std::string> named;
  ColumnsOf(s.where.get(), named);
  for (const auto& e : s.select) ColumnsOf(e.get(), named);
  for (const OrderItem& o : s.order_by) ColumnsOf(o.expr.get(), named);
  for (const auto& [name, e] : s.set) {
    named.insert(name);
    ColumnsOf(e.get(), named);
  }
  const auto through_index = [&](const Index& index, const char* scan) {
    // Pushed before the INDEX step so that the table access comes first, as the parent of the
    // index step.
    if (!HoldsAll(index, named)) steps.push_back({"TABLE ACCESS", "BY INDEX ROWID", db.table});
    steps.push_back({"INDEX", scan, index.name});
  };

  const Expr* rowid_value = nullptr;
  const std::string path = AccessPath(db, session, s.where.get(), &rowid_value);
  const bool sort = query && !s.order_by.empty();
  if (path == "rowid") {
    if (sort) steps.push_back({"SORT", "ORDER BY", ""});
    steps.push_back({"TABLE ACCESS", "BY USER ROWID", db.table});
  } else if (path.starts_with("index ")) {
    if (sort) steps.push_back({"SORT", "ORDER BY", ""});
    // Drops the six characters of the "index " prefix to get the index name.
    const std::string name = path.substr(6);
    for (const Index& index : db.indexes)
      if (index.name == name) through_index(index, "RANGE SCAN");
  } else if (const Index* ordering = query ? OrderingIndex(db, session, s) : nullptr) {
    through_index(*ordering, "FULL SCAN");
  } else {
    if (sort) steps.push_back({"SORT", "ORDER BY", ""});
    steps.push_back({"TABLE ACCESS", "FULL", db.table});
  }
  return 0;
}

}  // namespace oraeval

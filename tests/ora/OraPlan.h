// The stand-in's plan of a statement, as EXPLAIN PLAN writes it to
// PLAN_TABLE: the steps a server takes to reach the rows, by the indexes the
// table has. It models which index exists and what it can serve, as
// docs/oracle.md describes it, not a cost-based optimizer: table size,
// statistics and costs play no part, so where an index can serve, the plan
// takes it.
//
//  - ROWID = value: TABLE ACCESS BY USER ROWID.
//  - An equality or range on an index's leading column (AccessPath):
//    INDEX RANGE SCAN of that index.
//  - Otherwise, a query whose ORDER BY an index gives: INDEX FULL SCAN of
//    an index that leads with the ORDER BY's columns (ascending, under a
//    binary NLS_SORT), holds every column the WHERE clause names (so the
//    filter is tested in its entries), and has an entry for every row that
//    can qualify (the WHERE clause compares one of its columns, which NULL
//    fails: a row whose keys are all NULL has no entry).
//  - Otherwise TABLE ACCESS FULL, under SORT ORDER BY for an ORDER BY.
// An index step is followed by TABLE ACCESS BY INDEX ROWID unless the index
// holds every column the statement names. An index key that is an
// expression (a function-based index) serves no column: the statements
// compare and order by bare columns.
#pragma once

#include <string>
#include <vector>

#include "OraParse.h"
#include "OraTable.h"

namespace oraeval {

// One row of PLAN_TABLE, in the order of its ID.
struct PlanStep {
  std::string operation;  // SELECT STATEMENT, DELETE, INDEX, TABLE ACCESS, SORT ...
  std::string options;    // RANGE SCAN, FULL SCAN, FULL, BY INDEX ROWID, ORDER BY ...
  std::string object;     // the table's or index's name; empty for none
};

// The steps of a query, update or delete on the database's table; 0 or the
// ORA number the server would give for the statement (ORA-00942, ORA-00904).
int Explain(const Database& db, const Session& session, const Statement& s,
            std::vector<PlanStep>& steps);

}  // namespace oraeval

/*
 * Asks the server how it would run a statement and reports the access path it chose, and counts
 * the bookings still pending. OraPlan runs EXPLAIN PLAN under a fixed statement id. ReadSteps then
 * reads the PLAN_TABLE rows back in ID order, and those rows are deleted before the steps are
 * judged. Every statement goes through Run on a fresh handle of its own. FirstValue and CountRows
 * read single values, which OraPlan and OraBacklog use for row counts and the oldest date.
 */
#include "db/ora/OraPlan.h"

#include <array>
#include <charconv>
#include <functional>
#include <string>
#include <vector>

#include "db/SqlStatus.h"

using namespace oci;

namespace {

// The check's statement id in PLAN_TABLE.
constexpr std::string_view kStatementId = "MORVASK_CHECK";

// A statement of the check's own, prepared and executed with iterations
// (0 for a query, whose rows the fetches then read).
int32_t Run(OraSession& s, const std::string& text, StmtHandle& handle, ub4 iterations,
            const std::function<int32_t(OCIStmt*)>& define = {}) {
  void* raw = nullptr;
  if (s.api->HandleAlloc(s.env.get(), &raw, OCI_HTYPE_STMT, 0, nullptr) != OCI_SUCCESS ||
      raw == nullptr)
    return kOraErrEnvironment;
  handle = StmtHandle(static_cast<OCIStmt*>(raw), {s.api});
  int32_t status = s.Status(
      s.api->StmtPrepare(handle.get(), s.error.get(), reinterpret_cast<const OraText*>(text.data()),
                         static_cast<ub4>(text.size()), OCI_NTV_SYNTAX, OCI_DEFAULT));
  // Defines must follow the prepare and precede the execute, because a query run with one
  // iteration fetches its first row into them at once.
  if (status == 0 && define) status = define(handle.get());
  if (status != 0) return status;
  return s.Status(s.api->StmtExecute(s.logon.get(), handle.get(), s.error.get(), iterations, 0,
                                     nullptr, nullptr, OCI_DEFAULT));
}

// One row of PLAN_TABLE: a step of the plan.
struct Step {
  std::string operation, options, object;
};

// A column of the plan's query, defined as a text; a NULL reads empty.
struct Column {
  std::array<char, 256> text{};
  sb2 indicator = 0;
  std::string Value() const { return indicator == -1 ? std::string() : std::string(text.data()); }
};

// Reads the steps one fetch at a time. The end of the rows (kSqlNotFound) counts as success; any
// other failure returns and leaves the steps read so far in place.
int32_t ReadSteps(OraSession& s, std::vector<Step>& steps) {
  const std::string query =
      "select OPERATION, OPTIONS, OBJECT_NAME from PLAN_TABLE where "
      "STATEMENT_ID = '" +
      std::string(kStatementId) + "' order by ID";
  // Each fetch overwrites these buffers, so every row is copied into a Step before the next fetch.
  std::array<Column, 3> columns;
  const auto define = [&](OCIStmt* stmt) -> int32_t {
    for (size_t i = 0; i < columns.size(); ++i) {
      OCIDefine* defined = nullptr;
      const int32_t status = s.Status(
          s.api->DefineByPos(stmt, &defined, s.error.get(), static_cast<ub4>(i + 1),
                             columns[i].text.data(), static_cast<sb4>(columns[i].text.size()),
                             SQLT_STR, &columns[i].indicator, nullptr, nullptr, OCI_DEFAULT));
      if (status != 0) return status;
    }
    return 0;
  };
  StmtHandle handle;
  if (int32_t status = Run(s, query, handle, 0, define); status != 0) return status;
  while (true) {
    const int32_t status =
        s.Status(s.api->StmtFetch2(handle.get(), s.error.get(), 1, OCI_FETCH_NEXT, 0, OCI_DEFAULT));
    if (status == kSqlNotFound) return 0;
    if (status != 0) return status;
    steps.push_back({columns[0].Value(), columns[1].Value(), columns[2].Value()});
  }
}

std::string Upper(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

// The first column of a query's first row, as a text (empty for NULL);
// kSqlNotFound when it has no row.
int32_t FirstValue(OraSession& s, const std::string& query, std::string& value) {
  std::array<Column, 1> first;
  const auto define = [&](OCIStmt* stmt) -> int32_t {
    OCIDefine* defined = nullptr;
    return s.Status(s.api->DefineByPos(stmt, &defined, s.error.get(), 1, first[0].text.data(),
                                       static_cast<sb4>(first[0].text.size()), SQLT_STR,
                                       &first[0].indicator, nullptr, nullptr, OCI_DEFAULT));
  };
  StmtHandle handle;
  // One iteration of a query executes it and fetches its first row.
  if (int32_t status = Run(s, query, handle, 1, define); status != 0) return status;
  // A query without a row already fails in Run with kSqlNotFound, so value is set only from a
  // fetched row.
  value = first[0].Value();
  return 0;
}

int32_t CountRows(OraSession& s, const std::string& query, int64_t& rows) {
  std::string text;
  if (int32_t status = FirstValue(s, query, text); status != 0) return status;
  // A NULL or unparsable count leaves rows unchanged.
  std::from_chars(text.data(), text.data() + text.size(), rows);
  return 0;
}

}  // namespace

int32_t OraPlan(OraSession& s, std::string_view sent, std::string_view serving_index,
                StatementPlan& plan) {
  plan = StatementPlan{};
  plan.serving_index = serving_index;
  StmtHandle handle;
  std::string id = "'";
  id.append(kStatementId).append("'");
  if (int32_t status =
          Run(s, "EXPLAIN PLAN SET STATEMENT_ID = " + id + " FOR " + std::string(sent), handle, 1);
      status != 0)
    return status;
  std::vector<Step> steps;
  int32_t status = ReadSteps(s, steps);
  // The delete runs even when the read failed. The read's failure takes precedence over the
  // delete's in the status returned.
  StmtHandle removal;
  const int32_t removed = Run(s, "delete from PLAN_TABLE where STATEMENT_ID = " + id, removal, 1);
  if (status == 0) status = removed;
  if (status != 0) return status;
  if (steps.empty()) return kSqlNotFound;

  std::string table_step;
  // Example: the steps SELECT STATEMENT; TABLE ACCESS BY INDEX ROWID on ZKR321BEW; INDEX RANGE
  // SCAN on ZKR321BEW_PENDING leave whole_table false and give access "Index ZKR321BEW_PENDING".
  // Only the first INDEX step and the first table step are used.
  for (const Step& step : steps) {
    const bool on_table = Upper(step.object) == "ZKR321BEW";
    if (step.operation == "TABLE ACCESS" && on_table) {
      if (step.options.find("FULL") != std::string::npos) plan.whole_table = true;
      if (table_step.empty()) table_step = step.operation + " " + step.options;
    } else if (step.operation == "INDEX" && plan.access.empty()) {
      plan.access = "Index " + step.object;
    }
  }
  // Without a full scan, access prefers the index, then the table step's operation and options,
  // then the plan's first operation.
  if (!plan.whole_table) {
    if (plan.access.empty())
      plan.access = table_step.empty() ? steps.front().operation : table_step;
    return 0;
  }
  // A full scan reports no access text, only the table's total row count.
  plan.access.clear();
  return CountRows(s, "select count(*) from KELDOMAR.Zkr321Bew", plan.table_rows);
}

int32_t OraBacklog(OraSession& s, PendingBacklog& backlog) {
  // The reset leaves oldest empty whenever it is not read.
  backlog = PendingBacklog{};
  const std::string pending =
      " from KELDOMAR.Zkr321Bew where ((BewUkz<>4 or BewUkz is null ) and BewIDN<>' ')";
  if (int32_t status = CountRows(s, "select count(*)" + pending, backlog.bookings); status != 0)
    return status;
  if (backlog.bookings == 0) return 0;
  // The date comes back as yyyymmddhh24miss text, so the first row of the ordered query holds the
  // earliest one.
  const int32_t status = FirstValue(s,
                                    "select to_char(BewDtm,'yyyymmddhh24miss')" + pending +
                                        " and BewDtm is not null order by BewDtm",
                                    backlog.oldest);
  return status == kSqlNotFound ? 0 : status;  // every pending booking without a date
}

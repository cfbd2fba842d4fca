// The client stand-in's evaluator against the examples and rules of Oracle's
// SQL reference: comparison semantics, NULL and the empty text, the
// functions the program's statements use, format models, the session's
// NLS_COMP and NLS_SORT, and statements on a table.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "OraParse.h"
#include "OraPlan.h"
#include "OraTable.h"

namespace {

using namespace oraeval;

std::string OraText(int ora) {
  std::string digits = std::to_string(ora);
  return "ORA-" + std::string(digits.size() < 5 ? 5 - digits.size() : 0, '0') + digits;
}

struct Session {
  Database db;
  oraeval::Session session;
  explicit Session(const std::string& comp = "BINARY", const std::string& sort = "BINARY") {
    session.nls.linguistic_comp = comp == "LINGUISTIC";
    session.nls.sort = sort;
  }
  // Runs text; "ORA-nnnnn" for a failure.
  std::string Run(const std::string& text, Outcome& out, const std::vector<Value>& binds = {}) {
    Statement statement;
    int ora = Parse(text, statement);
    if (ora == 0) ora = Execute(db, session, statement, binds, out);
    return ora == 0 ? "" : OraText(ora);
  }
  // The value of an expression as the client reads it: its text, NULL, or the error.
  std::string Value(const std::string& expr) {
    Outcome out;
    if (std::string error = Run("select " + expr + " from dual", out); !error.empty()) return error;
    oraeval::Value text;
    if (int ora = ToText(out.rows.at(0).at(0), session.nls, text)) return OraText(ora);
    return text.null ? "NULL" : text.text;
  }
  // TRUE, FALSE or UNKNOWN, by the rows the condition and its negation select.
  std::string Truth(const std::string& condition) {
    Outcome holds, fails;
    if (std::string error = Run("select 1 from dual where " + condition, holds); !error.empty())
      return error;
    Run("select 1 from dual where not (" + condition + ")", fails);
    return !holds.rows.empty() ? "TRUE" : (!fails.rows.empty() ? "FALSE" : "UNKNOWN");
  }
};

struct Case {
  const char* text;  // an expression, or a condition when kind is 'c'
  char kind;         // 'v' value, 'c' condition
  const char* expected;
  const char* comp = "BINARY";
  const char* sort = "BINARY";
};

void PrintTo(const Case& c, std::ostream* os) {
  *os << c.text << " [" << c.comp << "/" << c.sort << "]";
}

class OraEvalCases : public ::testing::TestWithParam<Case> {};

TEST_P(OraEvalCases, AnswerAsTheReferenceSays) {
  const Case& c = GetParam();
  Session s(c.comp, c.sort);
  EXPECT_EQ(c.kind == 'c' ? s.Truth(c.text) : s.Value(c.text), c.expected);
}

const Case kCases[] = {
    // Blank-padded (both CHAR: literals) and nonpadded (a VARCHAR2 side)
    // comparison, the reference's table of examples. TO_CHAR of a text
    // gives a VARCHAR2.
    {"'ac' > 'ab'", 'c', "TRUE"},
    {"to_char('ac') > 'ab'", 'c', "TRUE"},
    {"'ab' > 'a '", 'c', "TRUE"},
    {"to_char('ab') > 'a '", 'c', "TRUE"},
    {"'ab' > 'a'", 'c', "TRUE"},
    {"'ab' = 'ab'", 'c', "TRUE"},
    {"'a ' = 'a'", 'c', "TRUE"},
    {"to_char('a ') = 'a'", 'c', "FALSE"},
    {"to_char('a ') > 'a'", 'c', "TRUE"},
    // Blanks are less than any character; a tab is less than a blank.
    {"' ' < 'a'", 'c', "TRUE"},
    {"to_char(chr(9)) >= ' '", 'c', "FALSE"},
    // A text of length zero is NULL; NULL compares to nothing.
    {"'' is null", 'c', "TRUE"},
    {"rtrim('   ') is null", 'c', "TRUE"},
    {"'' = ''", 'c', "UNKNOWN"},
    {"null <> 'a'", 'c', "UNKNOWN"},
    {"not (null = 'a') or 1 = 1", 'c', "TRUE"},
    {"null = 'a' and 1 = 0", 'c', "FALSE"},
    // Concatenation treats NULL as the empty text.
    {"'a' || null || 'b'", 'v', "ab"},
    {"null || null", 'v', "NULL"},
    {"chr(67)||chr(65)||chr(84)", 'v', "CAT"},
    // RTRIM with and without a set.
    {"rtrim('<=====>BROWNING<=====>', '<>=')", 'v', "<=====>BROWNING"},
    {"rtrim('ab' || chr(9) || ' ' || chr(9), ' ' || chr(9))", 'v', "ab"},
    {"rtrim('a b  ')", 'v', "a b"},
    {"rtrim('ab', null)", 'v', "NULL"},
    // NVL takes the second value when the first is NULL.
    {"nvl(null, 'x')", 'v', "x"},
    {"nvl('', ' ')", 'v', " "},
    {"nvl('a', 'x')", 'v', "a"},
    // DECODE: two NULLs are equal, texts compare nonpadded, no match and
    // no default give NULL.
    {"decode(null, null, 'match', 'none')", 'v', "match"},
    {"decode('a', null, 'match', 'none')", 'v', "none"},
    {"decode('a ', 'a', 1, 0)", 'v', "0"},
    {"decode(2, 1, 'one', 2, 'two')", 'v', "two"},
    {"decode(3, 1, 'one')", 'v', "NULL"},
    {"decode(4, '4', 'same', 'other')", 'v', "same"},
    // Numbers: a text compared with a number becomes a number.
    {"-(-3)", 'v', "3"},
    {"4 = '4'", 'c', "TRUE"},
    {"4 = 'x'", 'c', "ORA-01722"},
    {"1 / 0", 'v', "ORA-01476"},
    // TO_DATE and TO_CHAR with the program's format models.
    {"to_char(to_date('20240229235958','yyyymmddhh24miss'),'dd.mm.yyyy hh24:mi:ss')", 'v',
     "29.02.2024 23:59:58"},
    {"to_char(to_date('09991231235958','yyyymmddhh24miss'),'yyyymmddhh24miss')", 'v',
     "09991231235958"},
    {"to_date('', 'yyyymmddhh24miss')", 'v', "NULL"},
    {"to_date('20230229000000','yyyymmddhh24miss')", 'v', "ORA-01847"},
    {"to_date('20241301000000','yyyymmddhh24miss')", 'v', "ORA-01843"},
    {"to_date('20240101250000','yyyymmddhh24miss')", 'v', "ORA-01850"},
    {"to_date('2024','yyyymmddhh24miss')", 'v', "ORA-01840"},
    {"to_date('20240101000000x','yyyymmddhh24miss')", 'v', "ORA-01830"},
    {"to_date('00000101000000','yyyymmddhh24miss')", 'v', "ORA-01841"},
    {"to_char(to_date('05.03.2024','dd.mm.yyyy'))", 'v', "05-MAR-24"},
    // FF is a timestamp's element: a DATE refuses it, a DATE cast to
    // TIMESTAMP gives it as zeros; a cast to DATE drops the fraction.
    {"to_char(to_date('20240305070902','yyyymmddhh24miss'),'YYYYMMDDHH24MISSFF6')", 'v',
     "ORA-01821"},
    {"to_char(cast(to_date('20240305070902','yyyymmddhh24miss') as "
     "timestamp),'YYYYMMDDHH24MISSFF6')",
     'v', "20240305070902000000"},
    {"to_char(cast(null as timestamp),'YYYYMMDDHH24MISSFF6')", 'v', "NULL"},
    {"cast(systimestamp as date) <= systimestamp", 'c', "TRUE"},
    {"cast(1 as number)", 'v', "ORA-00902"},
    // ADD_MONTHS: the last day of a month gives the last day of the target
    // month, so does a day the target month lacks; the time stays.
    {"to_char(add_months(to_date('20240131','yyyymmdd'),1),'yyyymmdd')", 'v', "20240229"},
    {"to_char(add_months(to_date('20240229','yyyymmdd'),12),'yyyymmdd')", 'v', "20250228"},
    {"to_char(add_months(to_date('20230228','yyyymmdd'),1),'yyyymmdd')", 'v', "20230331"},
    {"to_char(add_months(to_date('20240228','yyyymmdd'),1),'yyyymmdd')", 'v', "20240328"},
    {"to_char(add_months(to_date('20240531123000','yyyymmddhh24miss'),(-3)),'yyyymmddhh24miss')",
     'v', "20240229123000"},
    {"to_char(add_months(to_date('20240115','yyyymmdd'),-13),'yyyymmdd')", 'v', "20221215"},
    {"add_months(sysdate, -3) < sysdate", 'c', "TRUE"},
    {"systimestamp >= sysdate", 'c', "TRUE"},
    // NLS_COMP=LINGUISTIC compares texts by NLS_SORT: blanks and punctuation
    // are ignorable, _CI folds case. An upper bound made by appending '!'
    // then excludes the value itself.
    {"'A-1' = 'a1'", 'c', "TRUE", "LINGUISTIC", "GERMAN_CI"},
    {"'A-1' = 'a1'", 'c', "FALSE", "LINGUISTIC", "GERMAN"},
    {"'a 1' = 'a1'", 'c', "TRUE", "LINGUISTIC", "GENERIC_M"},
    {"to_char('K1') < 'K1' || '!'", 'c', "FALSE", "LINGUISTIC", "GERMAN_CI"},
    {"to_char('K1') < 'K1' || '!'", 'c', "TRUE", "BINARY", "GERMAN_CI"},
    {"to_char(chr(9)) <> ' '", 'c', "FALSE", "LINGUISTIC", "XGERMAN"},
    {"'Abc' = 'aBC'", 'c', "TRUE", "LINGUISTIC", "BINARY_CI"},
    {"'a' = 'A'", 'c', "FALSE", "LINGUISTIC", "BINARY"},
    {"decode('A-1', 'a1', 1, 0)", 'v', "1", "LINGUISTIC", "GERMAN_CI"},
    // What the evaluator does not take.
    {"nosuch(1)", 'v', "ORA-00904"},
    {"nvl(1)", 'v', "ORA-00909"},
    {"'a' = ", 'c', "ORA-00936"},
    {"'open", 'v', "ORA-01756"},
};

INSTANTIATE_TEST_SUITE_P(Reference, OraEvalCases, ::testing::ValuesIn(kCases));

// Statements on a table declared by DDL, as the program's statements run.
class OraTableStatements : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* ddl : {"CREATE TABLE K.T (ID VARCHAR2(5), C CHAR(3), N NUMBER(5), D DATE)",
                            "CREATE INDEX K.T_ID ON K.T (ID, D)"}) {
      Statement statement;
      ASSERT_EQ(Parse(ddl, statement), 0) << ddl;
      ASSERT_EQ(Declare(s.db, statement), 0) << ddl;
    }
    Add({"b", "x", "1", "2024-03-05 07:00:00"});
    Add({"a", "y ", std::nullopt, std::nullopt});
    Add({"B", std::nullopt, "4", "2024-03-04 07:00:00"});
    Add({std::nullopt, "z", "4", std::nullopt});
    s.session.current_schema = "K";
  }
  void Add(const std::vector<std::optional<std::string>>& texts) {
    StoredRow row{NewRowid(s.db), {}};
    for (size_t i = 0; i < texts.size(); ++i) {
      Value v;
      ASSERT_EQ(ColumnValueOfText(s.db.columns[i], texts[i], v), 0);
      row.values.push_back(v);
    }
    s.db.rows.push_back(row);
  }
  std::vector<std::string> Column(const Outcome& out, size_t column = 0) {
    std::vector<std::string> values;
    for (const auto& row : out.rows) {
      Value text;
      ToText(row[column], s.session.nls, text);
      values.push_back(text.null ? "NULL" : text.text);
    }
    return values;
  }
  Session s;
};

TEST_F(OraTableStatements, OrderByPutsNullLastAndFollowsNlsSort) {
  Outcome out;
  ASSERT_EQ(s.Run("select ID from T order by ID", out), "");
  EXPECT_EQ(Column(out), (std::vector<std::string>{"B", "a", "b", "NULL"}));
  ASSERT_EQ(s.Run("select ID from T order by ID desc", out), "");
  EXPECT_EQ(Column(out), (std::vector<std::string>{"NULL", "b", "a", "B"}));
  s.session.nls.sort = "GERMAN_CI";  // case folded; equal keys in byte order
  ASSERT_EQ(s.Run("select ID from T order by ID", out), "");
  EXPECT_EQ(Column(out), (std::vector<std::string>{"a", "B", "b", "NULL"}));
}

TEST_F(OraTableStatements, CharColumnsArePaddedAndCompareBlankPaddedWithLiteralsOnly) {
  Outcome out;
  ASSERT_EQ(s.Run("select C from T where C = 'y'", out), "");
  EXPECT_EQ(Column(out), std::vector<std::string>{"y  "});
  ASSERT_EQ(s.Run("select C from T where C = :v", out, {Value::Text("y")}), "");
  EXPECT_TRUE(out.rows.empty()) << "a VARCHAR2 bind compares nonpadded";
  ASSERT_EQ(s.Run("select C from T where C = :v", out, {Value::Text("y  ")}), "");
  EXPECT_EQ(out.rows.size(), 1u);
}

TEST_F(OraTableStatements, CountAndRownumCountTheRowsTaken) {
  Outcome out;
  ASSERT_EQ(s.Run("select count(*) from T where N = 4 or N is null", out), "");
  EXPECT_EQ(Column(out), std::vector<std::string>{"3"});
  ASSERT_EQ(s.Run("select count(*) from T where N = 5", out), "");
  EXPECT_EQ(Column(out), std::vector<std::string>{"0"});
  ASSERT_EQ(s.Run("select ROWNUM, N from T where N = 4 or N is null", out), "");
  EXPECT_EQ(Column(out), (std::vector<std::string>{"1", "2", "3"}));
  ASSERT_EQ(s.Run("select ID from T where ROWNUM <= 2", out), "");
  EXPECT_EQ(out.rows.size(), 2u);
  ASSERT_EQ(s.Run("select ID from T where ROWNUM > 1", out), "");
  EXPECT_TRUE(out.rows.empty());
}

TEST_F(OraTableStatements, UpdateAndDeleteCountTheirRowsAndTellHowTheyReachedThem) {
  Outcome out;
  ASSERT_EQ(s.Run("update K.T set N=4, D=SYSDATE where ID>=:a and ID<:b", out,
                  {Value::Text("a"), Value::Text("b")}),
            "");
  EXPECT_EQ(out.row_count, 1u);
  EXPECT_EQ(out.access, "index T_ID");
  ASSERT_EQ(s.Run("select ROWID from T where ID = 'b'", out), "");
  const std::string rowid = Column(out)[0];
  ASSERT_EQ(s.Run("update T set N=5 where ROWID=:r", out, {Value::Text(rowid)}), "");
  EXPECT_EQ(out.row_count, 1u);
  EXPECT_EQ(out.access, "rowid");
  ASSERT_EQ(s.Run("update T set N=5 where ROWID=:r", out, {Value::Text("nonsense")}), "ORA-01410");
  ASSERT_EQ(s.Run("update T set N=6 where N=4", out), "");
  EXPECT_EQ(out.access, "full");
  EXPECT_EQ(out.row_count, 3u);
  s.session.nls = {true, "GERMAN_CI"};
  ASSERT_EQ(s.Run("update T set N=7 where ID>=:a", out, {Value::Text("a")}), "");
  EXPECT_EQ(out.access, "full") << "a binary index cannot answer a linguistic comparison";
  ASSERT_EQ(s.Run("delete from T where N=7", out), "");
  EXPECT_EQ(out.row_count, 3u);
  EXPECT_EQ(s.db.rows.size(), 1u);
}

TEST_F(OraTableStatements, AFailedUpdateChangesNothing) {
  Outcome out;
  EXPECT_EQ(s.Run("update T set ID='toolong' where N=4", out), "ORA-12899");
  s.db.refusals.push_back({"ID", "B", 20001});
  EXPECT_EQ(s.Run("update T set N=9 where N=4 or N is null", out), "ORA-20001");
  ASSERT_EQ(s.Run("select N from T where N = 9", out), "");
  EXPECT_TRUE(out.rows.empty());
}

TEST_F(OraTableStatements, NamesTheServerDoesNotKnow) {
  Outcome out;
  EXPECT_EQ(s.Run("select X from T", out), "ORA-00904");
  EXPECT_EQ(s.Run("select ID from OTHER.T", out), "ORA-00942");
  EXPECT_EQ(s.Run("select ID into :b0 from T", out), "ORA-00905");
  EXPECT_EQ(s.Run("update T set N=1 where", out), "ORA-00936");
  EXPECT_EQ(s.Run("ALTER SESSION SET NLS_SORT=KLINGON", out), "ORA-12705");
  EXPECT_EQ(s.Run("ALTER SESSION SET CURRENT_SCHEMA=NOBODY", out), "ORA-01435");
  EXPECT_EQ(s.Run("CREATE TABLE K.U (A DATE)", out), "ORA-01031");
}

// The plan model (OraPlan.h): which index, if any, serves a statement, by
// the indexes the table has. T has T_ID (ID, D); each case adds one.
TEST_F(OraTableStatements, ExplainPlanTakesTheIndexThatServesTheStatement) {
  const struct {
    const char* index;  // an index on K.T, name and keys, or nullptr
    const char* statement;
    const char* sort;
    const char* plan;  // the steps, each "OPERATION OPTIONS OBJECT;"
  } cases[] = {
      {nullptr, "select ID from T where N = 4", "BINARY", "SELECT STATEMENT; TABLE ACCESS FULL T;"},
      {"T_N (N)", "select ID from T where N = 4", "BINARY",
       "SELECT STATEMENT; TABLE ACCESS BY INDEX ROWID T; INDEX RANGE SCAN T_N;"},
      {"T_N (N)", "delete from T where (D<ADD_MONTHS(SYSDATE,(-3)) and N=4)", "BINARY",
       "DELETE STATEMENT; DELETE T; TABLE ACCESS BY INDEX ROWID T; INDEX RANGE SCAN T_N;"},
      {"T_N (N, D)", "delete from T where (D<ADD_MONTHS(SYSDATE,(-3)) and N=4)", "BINARY",
       "DELETE STATEMENT; DELETE T; INDEX RANGE SCAN T_N;"},
      {"T_F (NVL(N,0), D)", "delete from T where (D<ADD_MONTHS(SYSDATE,(-3)) and N=4)", "BINARY",
       "DELETE STATEMENT; DELETE T; TABLE ACCESS FULL T;"},
      // The cursor's form: no range, so only an index in the order's
      // columns holding the filter's can serve, by a full scan.
      {nullptr, "select C from T where ((N<>4 or N is null) and ID<>' ') order by ID,D", "BINARY",
       "SELECT STATEMENT; SORT ORDER BY; TABLE ACCESS FULL T;"},
      {"T_O (ID, D, N)", "select C from T where ((N<>4 or N is null) and ID<>' ') order by ID,D",
       "BINARY", "SELECT STATEMENT; TABLE ACCESS BY INDEX ROWID T; INDEX FULL SCAN T_O;"},
      {"T_O (ID, D, N)", "select C from T where ((N<>4 or N is null) and ID<>' ') order by ID,D",
       "GERMAN", "SELECT STATEMENT; SORT ORDER BY; TABLE ACCESS FULL T;"},
      {"T_O (ID, D, N)", "select C from T where (N<>4 or N is null) order by ID,D", "BINARY",
       "SELECT STATEMENT; SORT ORDER BY; TABLE ACCESS FULL T;"},
      {"T_O (ID, N, D)", "select C from T where ((N<>4 or N is null) and ID<>' ') order by ID,D",
       "BINARY", "SELECT STATEMENT; SORT ORDER BY; TABLE ACCESS FULL T;"},
      {nullptr, "select ID from T where ROWID = :r", "BINARY",
       "SELECT STATEMENT; TABLE ACCESS BY USER ROWID T;"},
  };
  const std::vector<Index> declared = s.db.indexes;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.statement + std::string(" with ") + (c.index ? c.index : "T_ID alone"));
    s.db.indexes = declared;
    if (c.index != nullptr) {
      std::string text = std::string("CREATE INDEX K.") + c.index;
      text.insert(text.find(" ("), " ON K.T");
      Statement ddl;
      ASSERT_EQ(Parse(text, ddl), 0) << text;
      ASSERT_EQ(Declare(s.db, ddl), 0) << text;
    }
    s.session.nls.sort = c.sort;
    Statement statement;
    ASSERT_EQ(Parse(c.statement, statement), 0);
    std::vector<PlanStep> steps;
    ASSERT_EQ(Explain(s.db, s.session, statement, steps), 0);
    std::string plan;
    for (const PlanStep& step : steps) {
      plan += step.operation + (step.options.empty() ? "" : " " + step.options) +
              (step.object.empty() ? "" : " " + step.object) + "; ";
    }
    EXPECT_EQ(plan, std::string(c.plan) + " ");
  }
}

// EXPLAIN PLAN writes the plan to the session's PLAN_TABLE, read and
// deleted by its statement id; without a PLAN_TABLE it fails as the server does.
TEST_F(OraTableStatements, ExplainPlanFillsThePlanTable) {
  Outcome out;
  ASSERT_EQ(s.Run("EXPLAIN PLAN SET STATEMENT_ID = 'X' FOR select C from T where ID = 'a'", out),
            "");
  ASSERT_EQ(s.Run("select OPERATION, OPTIONS, OBJECT_NAME from PLAN_TABLE where STATEMENT_ID = "
                  "'X' order by ID",
                  out),
            "");
  EXPECT_EQ(Column(out, 2), (std::vector<std::string>{"NULL", "T", "T_ID"}));
  EXPECT_EQ(Column(out, 1), (std::vector<std::string>{"NULL", "BY INDEX ROWID", "RANGE SCAN"}));
  ASSERT_EQ(s.Run("delete from PLAN_TABLE where STATEMENT_ID = 'X'", out), "");
  EXPECT_EQ(out.row_count, 3u);
  EXPECT_EQ(s.Run("EXPLAIN PLAN FOR select X from T", out), "ORA-00904");
  EXPECT_EQ(s.Run("EXPLAIN PLAN FOR select ID from OTHER.T", out), "ORA-00942");
  s.db.plan_table = false;
  EXPECT_EQ(s.Run("EXPLAIN PLAN FOR select ID from T", out), "ORA-00942");
  EXPECT_EQ(s.Run("select OPERATION from PLAN_TABLE", out), "ORA-00942");
}

}  // namespace

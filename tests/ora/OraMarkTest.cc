// The transfer mark on Oracle finds exactly the row the cursor delivered,
// on every declaration of the table and every session setting an
// installation may have: run through the statement modules as a run does
// (fetch, mark, commit), against the client stand-in evaluating the
// statements on its table.
#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "FakeOciFixture.h"
#include "OraTestDatabase.h"
#include "db/KortivaneSQL.h"
#include "db/SQLHlp.h"
#include "db/WitnessText.h"
#include "kit/Installation.h"
#include "kit/Statements.h"

namespace {

struct MarkCase {
  const char* name;
  // Texts of the reference DDL and what replaces them.
  std::vector<std::pair<std::string, std::string>> declaration;
  const char* comp;  // NLS_COMP and NLS_SORT of every session
  const char* sort;
  std::vector<Booking> rows;           // BewTID names each row
  std::vector<std::string> delivered;  // BewTID of the rows the cursor delivers, in order
};

void PrintTo(const MarkCase& c, std::ostream* os) { *os << c.name; }

Booking Row(const std::string& tid, const std::string& idn) {
  Booking b;
  b.tid = tid;
  b.idn = idn;
  return b;
}

Booking With(Booking b, std::string Booking::*column, const std::string& value) {
  b.*column = value;
  return b;
}

// Each row's values as the table file spells them, by ROWID.
std::map<std::string, std::vector<std::optional<std::string>>> Stored(const oraeval::Database& db) {
  std::map<std::string, std::vector<std::optional<std::string>>> rows;
  for (const oraeval::StoredRow& row : db.rows) {
    auto& values = rows[row.rowid];
    for (const oraeval::Value& v : row.values) values.push_back(oraeval::TextOfColumnValue(v));
  }
  return rows;
}

size_t ColumnOf(const oraeval::Database& db, const std::string& name) {
  for (size_t i = 0; i < db.columns.size(); ++i)
    if (db.columns[i].name == name) return i;
  ADD_FAILURE() << "no column " << name;
  return 0;
}

// The statement modules in this process on a backend object of the test's
// own, against the stand-in's table of a test installation.
class OraTableTest : public FakeOciRecording {
 protected:
  void SetUp() override {
    FakeOciRecording::SetUp();
    Db().Activate();
  }
  void TearDown() override {
    EndSqlSession();
    FakeOciRecording::TearDown();
  }
  OraTestDatabase& Db() { return static_cast<OraTestDatabase&>(*inst.db); }

  // How the server reached the row of each mark executed.
  std::vector<std::string> MarkAccess() const {
    std::map<std::string, std::string> texts;
    std::vector<std::string> paths;
    for (const Call& call : Calls()) {
      if (call.name == "Prepare") texts[call.Get("stmt")] = call.Get("text");
      if (call.name == "Access" && texts[call.Get("stmt")].rfind("update", 0) == 0)
        paths.push_back(call.Get("path"));
    }
    return paths;
  }

  Installation inst{MakeOraTestDatabase};
  TestSqlSession sql_{MakeOraBackend(OraAtEnd::kLogOff)};
};

class OraMarkTest : public OraTableTest, public ::testing::WithParamInterface<MarkCase> {};

TEST_P(OraMarkTest, MarksExactlyTheDeliveredRowsByTheirAddress) {
  const MarkCase& c = GetParam();
  Db().Declare(c.declaration);
  Db().SetSession(c.comp, c.sort);
  inst.Insert(c.rows);
  // Rows transferred earlier carry the time of their mark.
  ASSERT_TRUE(
      inst.db->Exec("UPDATE Zkr321Bew SET BewUdt = '2020-01-01 00:00:00.000000' "
                    "WHERE BewUkz = 4"));
  const oraeval::Database before = Db().Committed();

  ASSERT_EQ(SQL_Connect(inst.db->Login().c_str(), inst.db->Password().c_str(),
                        inst.db->Net8().c_str(), "KELDOMAR"),
            0);
  ASSERT_EQ(SQL_OpenBew(), 0);
  std::vector<std::string> delivered;
  BewRecord r;
  while (SQL_FetchBew(r) == 0) {
    delivered.emplace_back(r.BewTID.data());
    EXPECT_EQ(SQL_MarkTranfer(r), 0) << delivered.back();
    EXPECT_EQ(sqlca.sqlerrd[2], 1) << delivered.back() << ": one row, the delivered one";
  }
  EXPECT_EQ(sqlca.sqlcode, kSqlNotFound);
  ASSERT_EQ(SQL_CloseBew(), 0);
  ASSERT_EQ(SQL_Commit(), 1);
  EXPECT_EQ(delivered, c.delivered) << "the rows and the order the session gives";

  // Every delivered row is marked with a new transfer time; every other row
  // is as it was, its transfer time included.
  const oraeval::Database after = Db().Committed();
  const size_t tid = ColumnOf(after, "BEWTID"), ukz = ColumnOf(after, "BEWUKZ"),
               udt = ColumnOf(after, "BEWUDT");
  auto old_rows = Stored(before);
  for (const auto& [rowid, values] : Stored(after)) {
    const std::string name = values[tid].value_or("<NULL>");
    const bool was_delivered =
        std::find(c.delivered.begin(), c.delivered.end(), name) != c.delivered.end();
    if (was_delivered) {
      EXPECT_EQ(values[ukz], "4") << name;
      EXPECT_NE(values[udt], old_rows[rowid][udt]) << name;
      EXPECT_TRUE(values[udt].has_value()) << name;
    } else {
      EXPECT_EQ(values, old_rows[rowid]) << name << " was not delivered and must stay as it was";
    }
  }
  EXPECT_EQ(MarkAccess(), std::vector<std::string>(delivered.size(), "rowid"))
      << "the server reaches each marked row by its address";
}

const std::string kLongIdn = "K" + std::string(54, '7');

const MarkCase kMarkCases[] = {
    {"NullKeyColumns",
     {},
     "BINARY",
     "BINARY",
     {With(Row("sto-null", "S3"), &Booking::sto, kNull),
      With(Row("dtm-null", "S4"), &Booking::dtm, kNull),
      With(Row("uhr-null", "S5"), &Booking::uhr, kNull),
      With(Row("lfn-null", "S6"), &Booking::lfn, kNull)},
     {"sto-null", "dtm-null", "uhr-null", "lfn-null"}},
    {"TrailingBlanksAndTabs",
     {},
     "BINARY",
     "BINARY",
     {Row("idn-padded", "P  "), Row("idn-tab", "Q\t "),
      With(Row("sto-tab", "S1"), &Booking::sto, "T1\t  "),
      With(Row("lfn-tab", "S2"), &Booking::lfn, "7\t")},
     {"idn-padded", "idn-tab", "sto-tab", "lfn-tab"}},
    // A tab is not a blank: the row is delivered, its BewIDN read as empty.
    {"TabOnlyIdn",
     {},
     "BINARY",
     "BINARY",
     {Row("plain", "A"), Row("tab-only", "\t")},
     {"tab-only", "plain"}},
    // A German installation's case-insensitive search: blanks and punctuation
    // ignorable, case folded. A BewIDN of punctuation alone equals ' '.
    {"LinguisticCaseInsensitiveSession",
     {},
     "LINGUISTIC",
     "GERMAN_CI",
     {Row("k-2", "k-2"), Row("K 3", "K 3"), Row("K1", "K1"), Row("punct-only", "-")},
     {"K1", "k-2", "K 3"}},
    {"LinguisticSortBinaryComparison",
     {},
     "BINARY",
     "XGERMAN",
     {Row("b", "b"), Row("a-1", "a-1"), Row("A", "A")},
     {"A", "a-1", "b"}},
    {"StoWiderThanItsBuffer",
     {{"BewSto VARCHAR2(8)", "BewSto VARCHAR2(10)"}},
     "BINARY",
     "BINARY",
     {With(Row("sto-10", "S1"), &Booking::sto, "ABCDEFGHIJ"), Row("plain", "S2")},
     {"sto-10", "plain"}},
    {"IdnWiderThanItsBuffer",
     {{"BewIDN VARCHAR2(50)", "BewIDN VARCHAR2(60)"}},
     "BINARY",
     "BINARY",
     {Row("idn-55", kLongIdn), Row("idn-50", kLongIdn.substr(0, 50))},
     {"idn-50", "idn-55"}},
    {"LfnWiderThanItsBuffer",
     {{"BewLfn VARCHAR2(3)", "BewLfn VARCHAR2(5)"}},
     "BINARY",
     "BINARY",
     {With(Row("lfn-5", "S1"), &Booking::lfn, "12345"),
      With(Row("lfn-3", "S1"), &Booking::lfn, "123")},
     {"lfn-3", "lfn-5"}},
    // CHAR(50): ' '||CHR(9) is delivered (blank-padded, it is not ' '), the
    // all-blank row with the same other key columns is not, and must not be
    // marked along with it.
    {"CharIdnBlankRowIsNeverMarked",
     {{"BewIDN VARCHAR2(50)", "BewIDN CHAR(50)"}},
     "BINARY",
     "BINARY",
     {Row("blank-tab", " \t"), Row("all-blank", " "), Row("plain", "X")},
     {"blank-tab", "plain"}},
    {"CharKeyColumns",
     {{"BewIDN VARCHAR2(50)", "BewIDN CHAR(50)"},
      {"BewSto VARCHAR2(8)", "BewSto CHAR(8)"},
      {"BewLfn VARCHAR2(3)", "BewLfn CHAR(3)"}},
     "BINARY",
     "BINARY",
     {Row("char-1", "K1"), With(Row("char-2", "K2"), &Booking::sto, kNull)},
     {"char-1", "char-2"}},
    // 'X  ' was transferred before; marking 'X' must not touch it.
    {"TrailingBlankNeighbourKeepsItsTransferTime",
     {},
     "BINARY",
     "BINARY",
     {Row("pending", "X"), With(Row("transferred", "X  "), &Booking::ukz, "4")},
     {"pending"}},
    // Two rows with the same key: each marked by its own mark.
    {"TwinsEachByItsOwnMark",
     {},
     "BINARY",
     "BINARY",
     {Row("twin-1", "T"), Row("twin-2", "T")},
     {"twin-1", "twin-2"}},
};

INSTANTIATE_TEST_SUITE_P(Declarations, OraMarkTest, ::testing::ValuesIn(kMarkCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The commit witness names the row the run marked last as the mark found
// it, so that a later session finds that very row: by its address after a
// mark of the delivered row (here on a session whose comparison a key could
// not rely on), by the key after a mark by a key of the caller's.
class OraWitnessTest : public OraTableTest {
 protected:
  int32_t Login() {
    return SQL_Connect(inst.db->Login().c_str(), inst.db->Password().c_str(),
                       inst.db->Net8().c_str(), "KELDOMAR");
  }
  // Marks every pending booking, each right after its fetch as a run does,
  // or all by their keys after the cursor has closed; then takes the
  // witness and commits or not.
  std::string MarkAll(bool commit, bool by_key) {
    EXPECT_EQ(Login(), 0);
    EXPECT_EQ(SQL_OpenBew(), 0);
    std::vector<BewRecord> keys;
    BewRecord r;
    while (SQL_FetchBew(r) == 0) {
      if (by_key)
        keys.push_back(r);
      else
        EXPECT_EQ(SQL_MarkTranfer(r), 0);
    }
    EXPECT_EQ(SQL_CloseBew(), 0);
    for (const BewRecord& key : keys) EXPECT_EQ(SQL_MarkTranfer(key), 0);
    std::string witness;
    EXPECT_EQ(SQL_CommitWitness(witness), 0);
    if (commit) {
      EXPECT_EQ(SQL_Commit(), 1);
    }
    EndSqlSession();
    return witness;
  }
  CommitFate Ask(const std::string& witness) {
    EXPECT_EQ(Login(), 0);
    CommitFate fate = CommitFate::kUnknown;
    EXPECT_EQ(SQL_AskCommitWitness(witness, fate), 0);
    EndSqlSession();
    return fate;
  }
};

// The witness names the rows marked first and last by their addresses, each
// with the BewUdt its mark wrote; a witness of a later run's commit is told
// from one whose rows were marked again since.
TEST_F(OraWitnessTest, NamesTheFirstAndLastRowByTheirAddressesWhateverTheSession) {
  Db().SetSession("LINGUISTIC", "GERMAN_CI");
  inst.Insert({Row("first", "K1"), Row("last", "k-2")});
  const std::string first = Db().Committed().rows[0].rowid;
  const std::string last = Db().Committed().rows[1].rowid;

  const std::string uncommitted = MarkAll(false, false);
  std::vector<WitnessField> fields;
  ASSERT_TRUE(ReadWitnessText(uncommitted, "ora2:", fields)) << uncommitted;
  ASSERT_EQ(fields.size(), 8u) << uncommitted;
  EXPECT_EQ(fields[0].kind, 'r');
  EXPECT_EQ(fields[0].bytes, first);
  EXPECT_EQ(fields[4].bytes, last);
  EXPECT_EQ(fields[2].kind, 't');
  EXPECT_EQ(fields[2].bytes.size(), 20u) << "YYYYMMDDHH24MISSFF6";
  EXPECT_LE(fields[2].bytes, fields[6].bytes) << "the first mark is not later than the last";
  EXPECT_EQ(fields[3].kind, 'p');
  EXPECT_EQ(Ask(uncommitted), CommitFate::kNotCommitted);

  const std::string committed = MarkAll(true, false);
  EXPECT_EQ(Ask(committed), CommitFate::kCommitted);
  EXPECT_EQ(Ask(uncommitted), CommitFate::kUnknown)
      << "its rows were marked since, by a commit this witness does not name";
  ASSERT_TRUE(inst.db->Exec("DELETE FROM Zkr321Bew WHERE BewTID = 'last'"));
  EXPECT_EQ(Ask(committed), CommitFate::kCommitted) << "the first row still tells";
  ASSERT_TRUE(inst.db->Exec("DELETE FROM Zkr321Bew"));
  EXPECT_EQ(Ask(committed), CommitFate::kUnknown) << "gone, but not by the run's own purge";
  EXPECT_EQ(Ask("ora2:rzz"), CommitFate::kUnknown) << "not a witness of this form";
}

// A mark by a key of the caller's names no row. A record of an older build,
// which named the row marked last by its key, settles nothing: by one row's
// key a reset, a delete or an older twin reads as the run's commit or its
// absence.
TEST_F(OraWitnessTest, AMarkByKeyNamesNoRowAndAnOlderKeyWitnessSettlesNothing) {
  inst.Insert({Row("only", "K1")});
  EXPECT_EQ(MarkAll(false, true), "");
  const std::string older = WitnessText(
      "ora:",
      {{'t', "K1"}, {'t', "T1"}, {'t', "20261201073000"}, {'t', "20261201073105"}, {'t', "1"}});
  EXPECT_EQ(Ask(older), CommitFate::kUnknown);
  EXPECT_EQ(MarkAll(true, true), "");
  EXPECT_EQ(Ask(older), CommitFate::kUnknown);
  EXPECT_EQ(Ask("ora:rzz"), CommitFate::kUnknown) << "not a witness of this form";
}

}  // namespace

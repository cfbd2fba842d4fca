// The transfer mark and the purge of old transferred bookings.
#include <gtest/gtest.h>

#include <cstring>
#include <string_view>

#include "db/KortivaneSQL.h"
#include "db/SQLHlp.h"
#include "db/SqlRuntime.h"
#include "db/sqlite/SqliteDialect.h"
#include "db/sqlite/SqliteFunctions.h"
#include "db/sqlite/SqlitePlan.h"
#include "kit/Statements.h"
#include "kit/TempDb.h"
#include "kit/TextShape.h"
#include "kit/ThreeMonthsBefore.h"

namespace {

class MarkTransfer : public ::testing::TestWithParam<Declaration> {
 protected:
  void SetUp() override {
    Row a = PendingBooking("plain", "A", "2024-03-05 07:09:02", "7");
    raw_.Insert(a);
    Row padded = PendingBooking("padded", "B  ", "2024-03-05 07:09:02", "7 ");
    padded["BewSto"] = "X   ";
    raw_.Insert(padded);
    raw_.Insert(PendingBooking("blank-id", " ", "2024-03-05 07:09:02", "7"));
    raw_.Insert(PendingBooking("no-time", "C", "2024-03-05 07:09:02", "7"));
    raw_.Exec("UPDATE Zkr321Bew SET BewUhr=NULL WHERE BewTID='no-time'");
    ASSERT_EQ(ConnectTo(db_.path()), 0);
  }
  std::string Marked() {
    return raw_.Scalar("SELECT group_concat(BewTID) FROM Zkr321Bew WHERE BewUkz=4");
  }

  TempDb db_{GetParam().ddl};
  RawDb raw_{db_.path()};
};

// A key given without a fetch before it is compared as the table's
// declaration collates: trimmed on the shipped DDL (COLLATE RTRIM), as
// stored on the plain one. A delivered key is found on both (below).
TEST_P(MarkTransfer, FindsItsRowByTheGivenKey) {
  const bool rtrim = std::string_view(GetParam().ddl) == kShippedDeclaration.ddl;
  struct Case {
    BewRecord key;
    int32_t status;
    std::string marked;  // after this case, committed at the end
  } cases[] = {
      {BookingKey("A", "T10", "20240305000000", "20240305070902", "7"), 0, "plain"},
      {BookingKey("B", "X", "20240305000000", "20240305070902", "7"), rtrim ? 0 : kSqlNotFound,
       rtrim ? "padded" : ""},
      {BookingKey("", "T10", "20240305000000", "20240305070902", "7"), 0, "blank-id"},
      {BookingKey("A", "T10", "20240305000000", "20240305070903", "7"), kSqlNotFound, ""},
      {BookingKey("A", "T10", "20240305000000", "20240305070902", "8"), kSqlNotFound, ""},
      // A NULL key column matches the empty text the fetch delivers for it.
      {BookingKey("C", "T10", "20240305000000", "", "7"), 0, "no-time"},
  };
  for (const Case& c : cases) {
    BewRecord caller = c.key;
    EXPECT_EQ(SQL_MarkTranfer(caller), c.status) << c.key.BewIDN.data();
    EXPECT_EQ(std::memcmp(&caller, &c.key, sizeof caller), 0) << "the caller's record is kept";
    EXPECT_EQ(sqlca.sqlerrd[2], c.marked.empty() ? 0 : 1);
  }
  ASSERT_EQ(SQL_Commit(), 1);
  EXPECT_EQ(Marked(), rtrim ? "plain,padded,blank-id,no-time" : "plain,blank-id,no-time");
  std::string when = raw_.Scalar("SELECT BewUdt FROM Zkr321Bew WHERE BewTID='plain'");
  EXPECT_TRUE(HasShape(when, "9999-99-99 99:99:99.999999")) << when;
}

// SQLite sends no mark ahead: a sent mark's answer is the one
// SQL_MarkTranfer gives, "no row" included.
TEST_P(MarkTransfer, SentMarkAnswersAsTheMarkAlone) {
  ASSERT_EQ(SQL_MarkWindow(), 1);
  EXPECT_EQ(SQL_SendMark(BookingKey("", "T10", "20240305000000", "20240305070902", "7")), 0);
  EXPECT_EQ(SQL_MarkAnswer(), 0);
  EXPECT_EQ(SQL_SendMark(BookingKey("A", "T10", "20240305000000", "20240305070903", "7")), 0);
  EXPECT_EQ(SQL_MarkAnswer(), kSqlNotFound);
  ASSERT_EQ(SQL_Commit(), 1);
  EXPECT_EQ(Marked(), "blank-id");
}

TEST_P(MarkTransfer, MalformedDateIsAnErrorNotASilentMiss) {
  EXPECT_LT(SQL_MarkTranfer(BookingKey("A", "T10", "2024-03-05", "20240305070902", "7")), 0);
  EXPECT_EQ(SQL_Commit(), 1);
  EXPECT_EQ(Marked(), "");
}

// A delivered row is marked by the key it was delivered with also where
// only SQLite can store it so: a key text longer than the buffer the fetch
// cuts it to, or a date column holding no date. (The stored forms every
// backend shares are in the backend contract.)
TEST_P(MarkTransfer, RowWithAnOverlongOrTextKeyIsFoundAgain) {
  EndSqlSession();  // the program's connection holds the database from its login on
  ASSERT_EQ(raw_.Exec("DELETE FROM Zkr321Bew"), SQLITE_OK);
  const std::string t = "2024-03-05 07:09:02";
  struct Stored {
    const char* tid;
    const char* column;
    Value value;
  } stored[] = {
      {"sto-long", "BewSto", "STATION-WITH-A-LONG-NAME"},
      {"lfn-long", "BewLfn", "12345678"},
      {"dtm-text", "BewDtm", "kein Datum"},
  };
  for (const Stored& s : stored) {
    Row row = PendingBooking(s.tid, s.tid, t);
    row[s.column] = s.value;
    raw_.Insert(row);
  }
  ASSERT_EQ(ConnectTo(db_.path()), 0);
  ASSERT_EQ(SQL_OpenBew(), 0);
  // Each row is marked right after its fetch, as the run does.
  BewRecord r{};
  size_t fetched = 0;
  while (SQL_FetchBew(r) == 0) {
    ++fetched;
    EXPECT_EQ(SQL_MarkTranfer(r), 0) << r.BewTID.data();
    EXPECT_EQ(sqlca.sqlerrd[2], 1) << r.BewTID.data();
  }
  EXPECT_EQ(sqlca.sqlcode, kSqlNotFound);
  EXPECT_EQ(fetched, std::size(stored));
  ASSERT_EQ(SQL_CloseBew(), 0);
  ASSERT_EQ(SQL_Commit(), 1);
  EXPECT_EQ(raw_.Scalar("SELECT count(*) FROM Zkr321Bew WHERE BewUkz IS NOT 4"), "0");
}

// The mark must find its row by one search, not a table scan, on either
// declaration: the delivered row by its rowid, any other key (and every key
// on a table without rowids) through the five-column index.
TEST_P(MarkTransfer, FindsItsRowByOneSearch) {
  RegisterSqliteFunctions(raw_.get());
  const SqliteDialectEntry* mark = nullptr;
  for (const auto& entry : SqliteDialectTable()) {
    if (entry.role == SqliteRole::kMark) mark = &entry;
  }
  ASSERT_NE(mark, nullptr);
  auto plan_of = [this](std::string_view text) {
    std::string plan;
    for (const auto& row : raw_.Query("EXPLAIN QUERY PLAN " + std::string(text)))
      plan += row[3].value_or("") + "\n";
    return plan;
  };
  const std::string by_rowid = plan_of(SqliteTextOf(*mark, SqliteText::kMain));
  EXPECT_NE(by_rowid.find("USING INTEGER PRIMARY KEY (rowid=?)"), std::string::npos) << by_rowid;
  for (SqliteText which : {SqliteText::kByKey, SqliteText::kWithoutRowid}) {
    const std::string plan = plan_of(SqliteTextOf(*mark, which));
    EXPECT_NE(plan.find("INDEX Zkr321Bew_Key ("), std::string::npos) << plan;
    EXPECT_EQ(plan.find("SCAN"), std::string::npos) << plan;
    for (const char* column : {"BewIDN", "BewSto", "BewDtm", "BewUhr", "BewLfn"})
      EXPECT_NE(plan.find(column), std::string::npos) << column << " not searched: " << plan;
  }
}

INSTANTIATE_TEST_SUITE_P(Declarations, MarkTransfer,
                         ::testing::Values(kShippedDeclaration, kPlainDeclaration),
                         DeclarationName);

// The cursor and the purge as the backend sends them, on a table whose rows
// are mostly transferred, as at a site, before and after ANALYZE: the
// shipped declaration serves each by its partial index; the plain one has
// no such index, and the plan says that the statement reads the whole table.
TEST(StatementPlans, ShippedIndexesServeTheCursorAndThePurge) {
  for (const Declaration& declaration : {kShippedDeclaration, kPlainDeclaration}) {
    SCOPED_TRACE(declaration.name);
    const bool shipped = declaration.ddl == kShippedDeclaration.ddl;
    TempDb db(declaration.ddl);
    RawDb raw(db.path());
    ASSERT_EQ(RegisterSqliteFunctions(raw.get()), SQLITE_OK);
    ASSERT_EQ(raw.Exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<5000)"
                       " INSERT INTO Zkr321Bew (BewIDN, BewSto, BewDtm, BewUhr, BewLfn, BewUkz,"
                       " BewDat) SELECT 'P'||i, 'T1', '2024-03-05 00:00:00', '2024-03-05 07:00:00',"
                       " '1', CASE WHEN i%100=0 THEN NULL ELSE 4 END,"
                       " datetime('now', '-'||(i%120)||' days') FROM n"),
              SQLITE_OK)
        << raw.LastError();
    for (const bool analyzed : {false, true}) {
      if (analyzed) {
        ASSERT_EQ(raw.Exec("ANALYZE"), SQLITE_OK);
      }
      const struct {
        std::string_view text;
        const char* index;
      } cases[] = {{kBookingCursorText, "Index Zkr321Bew_Pending"},
                   {kDeleteOldText, "Index Zkr321Bew_Purge"}};
      for (const auto& c : cases) {
        const SqliteDialectEntry& entry = SqliteDialectTable()[FindSqliteDialect(c.text)];
        StatementPlan plan;
        ASSERT_EQ(SqlitePlan(raw.get(), SqliteTextOf(entry, SqliteText::kMain), "CREATE", plan), 0);
        EXPECT_EQ(plan.whole_table, !shipped) << c.index << " analyzed " << analyzed;
        EXPECT_EQ(plan.access, shipped ? c.index : "") << " analyzed " << analyzed;
        EXPECT_EQ(plan.table_rows, shipped ? -1 : 5000);
        EXPECT_EQ(plan.serving_index, "CREATE");
      }
    }
  }
}

TEST(AddMonths, CalendarMonthsEndOnTheLastDay) {
  RawDb db(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_MEMORY);
  ASSERT_EQ(RegisterSqliteFunctions(db.get()), SQLITE_OK);
  for (const ThreeMonthsBeforeCase& c : kThreeMonthsBefore) {
    EXPECT_EQ(db.Scalar("SELECT morvask_add_months('" + std::string(c.now) + "',-3)"), c.cutoff)
        << c.now;
  }
  EXPECT_EQ(db.Scalar("SELECT morvask_add_months('2024-01-10 08:00:00',2)"), "2024-03-10 08:00:00");
  EXPECT_EQ(db.Query("SELECT morvask_add_months('kein Datum',-3)")[0][0], std::nullopt);
}

class DeleteOld : public ::testing::Test {
 protected:
  // A BewDat relative to now, in the table's date format.
  std::string Ago(const char* modifier) {
    return RawDb(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_MEMORY)
        .Scalar(std::string("SELECT datetime('now','localtime','") + modifier + "')");
  }
  void Add(const std::string& tid, Value ukz, Value dat) {
    Row row = PendingBooking(tid, tid, "2024-03-05 07:09:02");
    row["BewUkz"] = ukz;
    row["BewDat"] = dat;
    raw_.Insert(row);
  }
  std::string Left() {
    return raw_.Scalar(
        "SELECT group_concat(BewTID) FROM (SELECT BewTID FROM Zkr321Bew ORDER BY 1)");
  }

  TempDb db_;
  RawDb raw_{db_.path()};
};

TEST_F(DeleteOld, RemovesTransferredRowsOlderThanThreeMonths) {
  Add("old-4", "4", Ago("-4 months"));
  Add("old-years", "4", Ago("-3 years"));
  Add("old-pending", std::nullopt, Ago("-4 months"));
  Add("old-3", "3", Ago("-1 year"));
  Add("young-4", "4", Ago("-80 days"));
  Add("null-date", "4", std::nullopt);
  Add("empty-date", "4", "");

  ASSERT_EQ(ConnectTo(db_.path()), 0);
  EXPECT_EQ(SQL_DeleteOld(), 0);
  EXPECT_EQ(sqlca.sqlerrd[2], 2);
  EXPECT_EQ(SQL_DeleteOld(), 0);  // nothing left to delete is no failure
  EXPECT_EQ(sqlca.sqlerrd[2], 0);
  ASSERT_EQ(SQL_Commit(), 1);
  EXPECT_EQ(Left(), "empty-date,null-date,old-3,old-pending,young-4");
}

}  // namespace

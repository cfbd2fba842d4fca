// The contract every backend of the SQL runtime layer keeps, written once
// against the statement modules and SqlRun, and compiled into each backend's
// test binary: which rows the cursor delivers and how, that marks between
// fetches change nothing it delivers and find every delivered row, the purge,
// and that nothing is visible or durable before the one commit.
// Each binary names its backends in ContractBackends(); every test runs on a
// backend object of its own.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "contract/ContractBackends.h"
#include "db/KortivaneSQL.h"
#include "db/SQLHlp.h"
#include "db/SqlRuntime.h"
#include "kit/Installation.h"
#include "kit/Statements.h"
#include "kit/TestSqlSession.h"

namespace {

// A local time this many days from now, as the tables store it.
std::string DaysFromNow(int days) {
  const std::time_t t = std::time(nullptr) + static_cast<std::time_t>(days) * 86400;
  std::tm local{};
  localtime_r(&t, &local);
  char text[20];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return text;
}

Booking Row(const std::string& tid, const std::string& idn) {
  Booking b;
  b.tid = tid;
  b.idn = idn;
  return b;
}

class BackendContract : public ::testing::TestWithParam<Backend> {
 protected:
  void SetUp() override {
    if (const std::string why = inst.db->Unavailable(); !why.empty()) GTEST_SKIP() << why;
    // The SQLite service name is relative to the run folder, as in a run.
    old_dir_ = std::filesystem::current_path();
    std::filesystem::current_path(inst.run_dir);
  }
  void TearDown() override {
    EndSqlSession();  // and its uncommitted work
    if (!old_dir_.empty()) std::filesystem::current_path(old_dir_);
  }
  int32_t Login() {
    return SQL_Connect(inst.db->Login().c_str(), inst.db->Password().c_str(),
                       inst.db->Net8().c_str(), "KELDOMAR");
  }
  // Column values of the table as another session sees them.
  std::vector<std::string> Column(const std::string& sql) {
    std::vector<std::string> values;
    for (const auto& row : inst.db->Query(sql)) values.push_back(row[0]);
    return values;
  }

  Installation inst{GetParam().make};
  std::filesystem::path old_dir_;
  TestSqlSession sql_;
};

TEST_P(BackendContract, CursorDeliversThePendingRowsWithAnIdInKeyOrder) {
  std::vector<Booking> rows;
  auto add = [&](Booking b) { rows.push_back(b); };
  Booking b = Row("ukz-0", "C");
  b.ukz = "0";
  add(b);
  b = Row("ukz-3", "D");
  b.ukz = "3";
  add(b);
  b = Row("ukz-4", "E");
  b.ukz = "4";
  add(b);
  add(Row("idn-empty", ""));  // an empty text is NULL, as in Oracle
  add(Row("idn-null", kNull));
  // Byte order of the key; NULL dates after every date, as on Oracle.
  b = Row("b-null-uhr", "b"), b.uhr = kNull, add(b);
  b = Row("b-late", "b"), b.uhr = "2024-03-05 09:00:00", add(b);
  b = Row("b-lfn-10", "b"), b.uhr = "2024-03-05 08:00:00", b.lfn = "10", add(b);
  b = Row("b-lfn-2", "b"), b.uhr = "2024-03-05 08:00:00", b.lfn = "2", add(b);
  b = Row("b-day-before", "b"), b.dtm = "2024-03-04 00:00:00", add(b);
  b = Row("b-null-dtm", "b"), b.dtm = kNull, add(b);
  add(Row("capital", "B"));  // before b in byte order
  inst.Insert(rows);

  ASSERT_EQ(Login(), 0);
  BewRecord r;
  EXPECT_EQ(SQL_FetchBew(r), kSqlErrCursorNotOpen);
  ASSERT_EQ(SQL_OpenBew(), 0);
  int32_t end = 0;
  std::vector<std::string> tids;
  for (const BewRecord& row : FetchAll(&end)) tids.emplace_back(row.BewTID.data());
  EXPECT_EQ(end, kSqlNotFound);
  EXPECT_EQ(SQL_FetchBew(r), kSqlNotFound) << "past the end stays at the end";
  EXPECT_EQ(tids, (std::vector<std::string>{"capital", "ukz-0", "ukz-3", "b-day-before", "b-lfn-10",
                                            "b-lfn-2", "b-late", "b-null-uhr", "b-null-dtm"}));
  EXPECT_EQ(SQL_CloseBew(), 0);
  EXPECT_EQ(SQL_FetchBew(r), kSqlErrCursorNotOpen);
}

TEST_P(BackendContract, EmptyTableEndsAtOnce) {
  ASSERT_EQ(Login(), 0);
  BewRecord r;
  EXPECT_EQ(SQL_CloseBew(), kSqlErrCursorNotOpen);
  ASSERT_EQ(SQL_OpenBew(), 0);
  EXPECT_EQ(SQL_FetchBew(r), kSqlNotFound);
  EXPECT_EQ(SQL_CloseBew(), 0);
}

TEST_P(BackendContract, FieldsArriveTrimmedWithDateDigitsAndNullAsEmpty) {
  Booking b = Row("T 1 \t ", "1001");
  b.sto = "A   ";
  b.res = "  R";
  b.uhr = "0999-12-31 23:59:58";
  Booking nulls = Row("T2", "1002");
  nulls.dtm = kNull;
  nulls.uhr = kNull;
  nulls.kst = kNull;
  inst.Insert({b, nulls});
  ASSERT_EQ(Login(), 0);
  ASSERT_EQ(SQL_OpenBew(), 0);
  const std::vector<BewRecord> rows = FetchAll();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_STREQ(rows[0].BewTID.data(), "T 1");
  EXPECT_STREQ(rows[0].BewSto.data(), "A");
  EXPECT_STREQ(rows[0].BewRes.data(), "  R");  // leading blanks stay
  EXPECT_STREQ(rows[0].BewDtm.data(), "20261201073000");
  EXPECT_STREQ(rows[0].BewUhr.data(), "09991231235958");
  EXPECT_STREQ(rows[0].BewSrc.data(), "DTA");
  EXPECT_STREQ(rows[1].BewDtm.data(), "");
  EXPECT_STREQ(rows[1].BewUhr.data(), "");
  EXPECT_STREQ(rows[1].BewKst.data(), "");
}

// Oracle marks the row the cursor delivered last by its address
// (docs/oracle.md), SQLite by its rowid (docs/sqlite.md), PostgreSQL by its
// row version (docs/postgresql.md): each delivered row is marked alone.
bool MarksByAddress(const Backend& backend) {
  const std::string_view name = backend.name;
  return name == "Oracle" || name == "PostgreSQL" || name.starts_with("SQLite");
}

// The marks made between fetches neither drop a row still to come (its
// BewUkz is already 4) nor change what the cursor delivers, also across
// the batches a server cursor reads; two rows with the same key are both
// delivered and both marked: by the first one's mark where marks go by the
// stored key, each by its own mark where they go by the address.
TEST_P(BackendContract, MarksBetweenFetchesChangeNothingTheCursorDelivers) {
  std::vector<Booking> rows;
  for (int i = 1; i <= 2500; ++i) {
    const std::string number = std::to_string(i);
    rows.push_back(Row("t" + number, "K" + std::string(5 - number.size(), '0') + number));
  }
  rows.push_back(Row("twin", "K00125"));  // the key of t125
  inst.Insert(rows);

  ASSERT_EQ(Login(), 0);
  ASSERT_EQ(SQL_OpenBew(), 0);
  std::vector<std::string> ids;
  BewRecord r;
  while (SQL_FetchBew(r) == 0) {
    ids.emplace_back(r.BewIDN.data());
    ASSERT_EQ(SQL_MarkTranfer(r), 0) << r.BewIDN.data();
    if (ids.back() == "K00125") {
      EXPECT_EQ(sqlca.sqlerrd[2], MarksByAddress(GetParam()) ? 1 : 2) << ids.size();
    }
    if (ids.size() == 1) {
      // Mark rows ahead of the cursor too, some far beyond its first batch.
      for (const char* ahead_id : {"K00002", "K01500", "K02200"}) {
        BewRecord ahead = r;
        std::snprintf(ahead.BewIDN.data(), ahead.BewIDN.size(), "%s", ahead_id);
        EXPECT_EQ(SQL_MarkTranfer(ahead), 0) << ahead_id;
      }
    }
  }
  EXPECT_EQ(sqlca.sqlcode, kSqlNotFound);
  ASSERT_EQ(ids.size(), 2501u);
  EXPECT_EQ(std::count(ids.begin(), ids.end(), "K00125"), 2);
  EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
  ASSERT_EQ(SQL_CloseBew(), 0);
  ASSERT_EQ(SQL_Commit(), 1);
  EXPECT_EQ(Column("SELECT count(*) FROM Zkr321Bew WHERE BewUkz = 4"),
            std::vector<std::string>{"2501"});
}

// Every row the cursor delivers is marked by the key it was delivered with,
// however its key texts are stored: padded with blanks or tabs, or NULL.
TEST_P(BackendContract, EveryDeliveredRowIsFoundAgainByItsMark) {
  std::vector<Booking> rows;
  Booking b = Row("idn-padded", "P  ");
  rows.push_back(b);
  b = Row("idn-tab", "Q\t "), rows.push_back(b);
  b = Row("sto-tab", "S1"), b.sto = "T1\t  ", rows.push_back(b);
  b = Row("lfn-tab", "S2"), b.lfn = "7\t", rows.push_back(b);
  b = Row("sto-null", "S3"), b.sto = kNull, rows.push_back(b);
  b = Row("dtm-null", "S4"), b.dtm = kNull, rows.push_back(b);
  b = Row("uhr-null", "S5"), b.uhr = kNull, rows.push_back(b);
  b = Row("lfn-null", "S6"), b.lfn = kNull, rows.push_back(b);
  inst.Insert(rows);

  ASSERT_EQ(Login(), 0);
  ASSERT_EQ(SQL_OpenBew(), 0);
  size_t fetched = 0;
  BewRecord r;
  while (SQL_FetchBew(r) == 0) {  // each mark right after its fetch, as in a run
    ++fetched;
    EXPECT_EQ(SQL_MarkTranfer(r), 0) << r.BewTID.data();
    EXPECT_EQ(sqlca.sqlerrd[2], 1) << r.BewTID.data();
  }
  EXPECT_EQ(fetched, rows.size());
  ASSERT_EQ(SQL_CloseBew(), 0);
  ASSERT_EQ(SQL_Commit(), 1);
  EXPECT_EQ(Column("SELECT count(*) FROM Zkr321Bew WHERE BewUkz IS NULL OR BewUkz <> 4"),
            std::vector<std::string>{"0"});
}

TEST_P(BackendContract, PurgeRemovesTransferredBookingsOlderThanThreeMonths) {
  auto row = [](const std::string& id, const std::string& ukz, const std::string& dat) {
    Booking b = Row(id, id);
    b.ukz = ukz;
    b.dat = dat;
    return b;
  };
  inst.Insert({row("old-4", "4", DaysFromNow(-130)), row("old-years", "4", DaysFromNow(-1100)),
               row("old-3", "3", DaysFromNow(-365)), row("young-4", "4", DaysFromNow(-80)),
               row("null-date", "4", kNull),
               // Pending and old: marked in this run, then purged by it.
               row("old-pending", kNull, DaysFromNow(-130))});
  ASSERT_EQ(Login(), 0);
  ASSERT_EQ(SQL_OpenBew(), 0);
  for (const BewRecord& r : FetchAll()) {
    if (std::strcmp(r.BewIDN.data(), "old-pending") == 0) {
      EXPECT_EQ(SQL_MarkTranfer(r), 0);
    }
  }
  ASSERT_EQ(SQL_CloseBew(), 0);
  EXPECT_EQ(SQL_DeleteOld(), 0);
  EXPECT_EQ(sqlca.sqlerrd[2], 3);
  EXPECT_EQ(SQL_DeleteOld(), 0);  // nothing left to purge is no failure
  EXPECT_EQ(sqlca.sqlerrd[2], 0);
  ASSERT_EQ(SQL_Commit(), 1);
  EXPECT_EQ(Column("SELECT BewIDN FROM Zkr321Bew ORDER BY BewIDN"),
            (std::vector<std::string>{"null-date", "old-3", "young-4"}));
}

// One transaction from the connect to the commit: nothing the run changes
// is seen by another session before it, and a second connect drops it.
TEST_P(BackendContract, NothingIsVisibleBeforeTheCommit) {
  Booking old = Row("old", "old");
  old.ukz = "4";
  old.dat = "2000-01-01 00:00:00";
  inst.Insert({Row("p1", "1001"), Row("p2", "1002"), old});
  const char* state =
      "SELECT BewIDN || ':' || coalesce(CAST(BewUkz AS TEXT), '-') "
      "FROM Zkr321Bew ORDER BY BewIDN";
  const std::vector<std::string> before = Column(state);
  auto run_without_commit = [&] {
    ASSERT_EQ(Login(), 0);
    ASSERT_EQ(SQL_OpenBew(), 0);
    for (const BewRecord& r : FetchAll()) ASSERT_EQ(SQL_MarkTranfer(r), 0);
    ASSERT_EQ(SQL_CloseBew(), 0);
    ASSERT_EQ(SQL_DeleteOld(), 0);
  };

  run_without_commit();
  EXPECT_EQ(Column(state), before);
  ASSERT_EQ(Login(), 0);  // a second connect drops the uncommitted work
  ASSERT_EQ(SQL_Commit(), 1);
  EXPECT_EQ(Column(state), before);

  run_without_commit();
  EXPECT_EQ(Column(state), before);
  EXPECT_EQ(SQL_Commit(), 1);
  EXPECT_EQ(Column(state), (std::vector<std::string>{"1001:4", "1002:4"}));
}

INSTANTIATE_TEST_SUITE_P(Backends, BackendContract, ::testing::ValuesIn(ContractBackends()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

// The booking cursor: which rows it delivers, in which order, and how.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "db/KortivaneSQL.h"
#include "db/SQLHlp.h"
#include "db/SqlRuntime.h"
#include "db/sqlite/SqliteStatus.h"
#include "kit/Statements.h"
#include "kit/TempDb.h"

namespace {

class BookingCursor : public ::testing::TestWithParam<Declaration> {
 protected:
  void Add(Row row, const std::map<std::string, Value>& changes = {}) {
    for (const auto& [name, value] : changes) row[name] = value;
    raw_.Insert(row);
  }
  std::vector<std::string> DeliveredTids() {
    EXPECT_EQ(ConnectTo(db_.path()), 0);
    EXPECT_EQ(SQL_OpenBew(), 0);
    int32_t end = 0;
    std::vector<std::string> tids;
    for (const BewRecord& r : FetchAll(&end)) tids.emplace_back(r.BewTID.data());
    EXPECT_EQ(end, kSqlNotFound);
    EXPECT_EQ(SQL_CloseBew(), 0);
    return tids;
  }

  TempDb db_{GetParam().ddl};
  RawDb raw_{db_.path()};
};

TEST_P(BookingCursor, SelectsUntransferredRowsWithAnId) {
  const std::string t = "2024-03-05 07:09:02";
  Add(PendingBooking("ukz-null", "A", t));
  Add(PendingBooking("ukz-0", "B", t), {{"BewUkz", "0"}});
  Add(PendingBooking("ukz-3", "C", t), {{"BewUkz", "3"}});
  Add(PendingBooking("ukz-4", "D", t), {{"BewUkz", "4"}});
  Add(PendingBooking("idn-blank", " ", t));
  Add(PendingBooking("idn-blanks", "   ", t));  // equal to one blank, as CHAR compares
  Add(PendingBooking("idn-empty", "", t));      // an empty text is NULL
  Add(PendingBooking("idn-null", "", t), {{"BewIDN", std::nullopt}});
  Add(PendingBooking("idn-lead", " E", t));  // a leading blank is part of the ID

  EXPECT_EQ(DeliveredTids(), (std::vector<std::string>{"idn-lead", "ukz-null", "ukz-0", "ukz-3"}));
}

TEST_P(BookingCursor, OrderIsIdThenDateThenTimeThenRunningNumber) {
  // Inserted out of order; NULL dates come after every date, as on Oracle.
  Add(PendingBooking("b-null-uhr", "B", "2024-03-05 08:00:00"), {{"BewUhr", std::nullopt}});
  Add(PendingBooking("b-late", "B", "2024-03-05 09:00:00"));
  Add(PendingBooking("b-lfn-10", "B", "2024-03-05 08:00:00", "10"));
  Add(PendingBooking("b-lfn-2", "B", "2024-03-05 08:00:00", "2"));
  Add(PendingBooking("b-day-before", "B", "2024-03-04 23:00:00"));
  Add(PendingBooking("a", "A", "2024-12-31 23:59:59"));
  Add(PendingBooking("b-null-dtm", "B", "2024-01-01 00:00:00"), {{"BewDtm", std::nullopt}});
  // Trailing blanks do not count, whatever collation the table declares.
  Add(PendingBooking("b-padded", "B  ", "2024-03-05 08:30:00"));

  EXPECT_EQ(DeliveredTids(),
            (std::vector<std::string>{"a", "b-day-before", "b-lfn-10", "b-lfn-2", "b-padded",
                                      "b-late", "b-null-uhr", "b-null-dtm"}));
}

TEST_P(BookingCursor, FieldsAreTrimmedCutAndNullIsEmpty) {
  Row full = PendingBooking("T1 \t ", "ID1  ", "2024-03-05 07:09:02");
  full["BewSto"] = "X   ";
  full["BewLfn"] = "12345";  // longer than its buffer: cut to 3
  full["BewKst"] = std::nullopt;
  full["BewRes"] = "  Re\rst\n";  // leading blanks stay; line breaks become blanks
  full["BewTas"] = "\t\t";
  Add(full);
  Row nulls{{"BewTID", "T2"}, {"BewIDN", "ID2"}};
  Add(nulls);

  ASSERT_EQ(ConnectTo(db_.path()), 0);
  ASSERT_EQ(SQL_OpenBew(), 0);
  BewRecord r;
  ASSERT_EQ(SQL_FetchBew(r), 0);
  EXPECT_STREQ(r.BewTID.data(), "T1");
  EXPECT_STREQ(r.BewIDN.data(), "ID1");
  EXPECT_STREQ(r.BewSto.data(), "X");
  EXPECT_STREQ(r.BewDtm.data(), "20240305000000");
  EXPECT_STREQ(r.BewUhr.data(), "20240305070902");
  EXPECT_STREQ(r.BewLfn.data(), "123");
  EXPECT_STREQ(r.BewKst.data(), "");
  EXPECT_STREQ(r.BewRes.data(), "  Re st");  // the last blank goes with the trailing ones
  EXPECT_EQ(SQL_FetchedBewChanges(), kValueBytesBlanked | kValueCut);
  EXPECT_STREQ(r.BewTas.data(), "");
  EXPECT_STREQ(r.BewSrc.data(), "DTA");
  EXPECT_STREQ(r.BewEra.data(), "204");

  // Nothing of the row before survives in the NULL columns of the next.
  ASSERT_EQ(SQL_FetchBew(r), 0);
  EXPECT_EQ(SQL_FetchedBewChanges(), 0u);
  EXPECT_STREQ(r.BewTID.data(), "T2");
  EXPECT_STREQ(r.BewIDN.data(), "ID2");
  for (const char* field : {r.BewLID.data(), r.BewSto.data(), r.BewDtm.data(), r.BewUhr.data(),
                            r.BewLfn.data(), r.BewSrc.data(), r.BewRes.data(), r.BewEra.data()}) {
    EXPECT_STREQ(field, "");
  }
  EXPECT_EQ(SQL_FetchBew(r), kSqlNotFound);
  EXPECT_EQ(SQL_FetchBew(r), kSqlNotFound);
}

TEST_P(BookingCursor, ValuesThatFillTheirBuffersArriveWhole) {
  Row row = PendingBooking(std::string(255, 't'), std::string(50, 'i'), "2024-03-05 07:09:02");
  row["BewKst"] = std::string(30, 'k');
  Add(row);
  ASSERT_EQ(ConnectTo(db_.path()), 0);
  ASSERT_EQ(SQL_OpenBew(), 0);
  BewRecord r;
  ASSERT_EQ(SQL_FetchBew(r), 0);
  EXPECT_EQ(std::string(r.BewTID.data()), std::string(255, 't'));
  EXPECT_EQ(std::string(r.BewIDN.data()), std::string(50, 'i'));
  EXPECT_EQ(std::string(r.BewKst.data()), std::string(30, 'k'));
}

// A date strftime cannot read arrives as its stored text, cut to its buffer
// like any value, so that the run can name it; NULL and the empty text
// arrive empty. A value longer than its buffer is said to be cut, unless
// what did not fit is blanks and tabs the fetch trims anyway, or it is a
// date (the run names an unreadable date for itself).
TEST_P(BookingCursor, UnreadableDatesArriveAsTheirTextAndCutValuesAreSaid) {
  struct Case {
    const char* tid;
    const char* column;
    Value stored;
    const char* dtm;  // BewDtm as delivered
    const char* uhr;  // BewUhr as delivered
    uint32_t changes;
  } cases[] = {
      {"a-date", "BewRes", "R", "20240305000000", "20240305070902", 0},
      {"b-year-10000", "BewDtm", "10000-01-01 10:08:00", "10000-01-01 10:08:0", "20240305070902",
       0},
      {"c-text", "BewUhr", "kein Datum", "20240305000000", "kein Datum", 0},
      {"d-number", "BewUhr", "20240305", "20240305000000", "20240305", 0},
      {"e-empty", "BewDtm", "", "", "20240305070902", 0},
      {"f-null", "BewDtm", std::nullopt, "", "20240305070902", 0},
      {"g-long", "BewRes", std::string(31, 'r'), "20240305000000", "20240305070902", kValueCut},
      {"h-padded", "BewSto", "T10" + std::string(20, ' '), "20240305000000", "20240305070902", 0},
      {"i-padded-long", "BewSto", "T10" + std::string(10, ' ') + "x", "20240305000000",
       "20240305070902", kValueCut},
  };
  for (const Case& c : cases)
    Add(PendingBooking(c.tid, c.tid, "2024-03-05 07:09:02"), {{c.column, c.stored}});
  ASSERT_EQ(ConnectTo(db_.path()), 0);
  ASSERT_EQ(SQL_OpenBew(), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tid);
    BewRecord r;
    ASSERT_EQ(SQL_FetchBew(r), 0);
    EXPECT_STREQ(r.BewTID.data(), c.tid);
    EXPECT_STREQ(r.BewDtm.data(), c.dtm);
    EXPECT_STREQ(r.BewUhr.data(), c.uhr);
    EXPECT_EQ(SQL_FetchedBewChanges(), c.changes);
  }
}

// A cursor opened after this transaction changed rows could not see the
// changes in its snapshot; it refuses rather than deliver marked rows again.
TEST_P(BookingCursor, OpenAfterChangesIsRefused) {
  Add(PendingBooking("t1", "A", "2024-03-05 07:09:02"));
  ASSERT_EQ(ConnectTo(db_.path()), 0);
  ASSERT_EQ(SQL_OpenBew(), 0);
  BewRecord r;
  ASSERT_EQ(SQL_FetchBew(r), 0);
  ASSERT_EQ(SQL_MarkTranfer(r), 0);
  ASSERT_EQ(SQL_CloseBew(), 0);
  EXPECT_EQ(SQL_OpenBew(), kSqliteErrCursorAfterChange);
}

INSTANTIATE_TEST_SUITE_P(Declarations, BookingCursor,
                         ::testing::Values(kShippedDeclaration, kPlainDeclaration),
                         DeclarationName);

}  // namespace

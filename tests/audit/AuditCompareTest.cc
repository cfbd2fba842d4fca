// The audit's comparison, as a table of cases: the bookings of one key as
// the table holds them, the lines the files hold, and what the audit says.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "export/BookingLine.h"
#include "morvask-audit/AuditCompare.h"

namespace {

constexpr char kKey[] = "1001,T1,20261201,073105,1";
const std::string kLine = std::string(kKey) + ",TERM1,L1,K,,,,,204,,01,DTA,";

struct Row {
  AuditRowState state;
  bool exported = true;
};

struct CompareCase {
  const char* name;
  std::vector<Row> rows;
  int lines;             // kLine in file 0, this many times
  bool failure;          // the audit ends non-zero
  std::string findings;  // the tags of its findings, in order, each followed by a blank
};

void PrintTo(const CompareCase& c, std::ostream* os) { *os << c.name; }

class CompareTest : public ::testing::TestWithParam<CompareCase> {};

constexpr AuditRowState kIn = AuditRowState::kMarkedInPeriod;
constexpr AuditRowState kPending = AuditRowState::kPending;
constexpr AuditRowState kBefore = AuditRowState::kMarkedBefore;

TEST_P(CompareTest, SaysWhatTheTableAndLinesShow) {
  const CompareCase& c = GetParam();
  AuditState state;
  for (const Row& row : c.rows)
    AddAuditBooking(state, kKey, row.state, row.exported, "20261214021500");
  for (int i = 0; i < c.lines; ++i) AddAuditLine(state, 0, i + 1, kLine);

  const AuditResult result = JudgeAudit(state, {"t.dat"});

  EXPECT_EQ(result.Failed(), c.failure);
  std::string tags;
  for (const AuditFinding& finding : result.findings) {
    tags += finding.text.substr(0, finding.text.find(' ')) + " ";
    EXPECT_NE(finding.text.find(kKey), std::string::npos) << finding.text;
  }
  EXPECT_EQ(tags, c.findings);
}

const CompareCase kCases[] = {
    {"MarkedOnce", {{kIn}}, 1, false, ""},
    {"MarkedWithoutLine", {{kIn}}, 0, true, "FEHLT "},
    {"MarkedTwice", {{kIn}}, 2, true, "DOPPELT "},
    {"PendingWithoutLine", {{kPending}}, 0, false, ""},
    {"PendingWithLine", {{kPending}}, 1, true, "OFFEN "},
    {"FilteredWithoutLine", {{kIn, false}}, 0, false, ""},
    {"FilteredWithLine", {{kIn, false}}, 1, true, "UNERWARTET "},
    {"TwinsEachWithLine", {{kIn}, {kIn}}, 2, false, "ZWILLINGE "},
    {"TwinsOneLine", {{kIn}, {kIn}}, 1, true, "ZWILLINGE FEHLT "},
    {"TwinOfPendingWithLines", {{kIn}, {kPending}}, 2, true, "ZWILLINGE OFFEN "},
    {"GoneOnce", {}, 1, false, ""},
    {"GoneTwice", {}, 2, false, "HINWEIS "},
    {"BeforeWithoutLine", {{kBefore}}, 0, false, ""},
    {"BeforeOnce", {{kBefore}}, 1, false, ""},
    {"BeforeTwice", {{kBefore}}, 2, true, "DOPPELT "},
};

INSTANTIATE_TEST_SUITE_P(Cases, CompareTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(AuditCountTest, CountsAndSummary) {
  AuditState state;
  AddAuditBooking(state, "1,T1,20261201,073105,1", kIn, true, "");
  AddAuditBooking(state, "2,T1,20261201,073105,1", kIn, false, "");
  AddAuditBooking(state, "3,T1,20261201,073105,1", kIn, true, "");
  AddAuditLine(state, 0, 1, "1,T1,20261201,073105,1,,,,,,,,204,,,,");
  AddAuditLine(state, 1, 1, "9,T1,20261201,073105,1,,,,,,,,204,,,,");
  AddAuditLine(state, 1, 2, "9,T1");

  const AuditResult result = JudgeAudit(state, {"a.dat", "b.dat"});

  ASSERT_EQ(result.findings.size(), 2u);
  EXPECT_EQ(
      result.findings[0].text,
      "UNLESBAR   Zeile b.dat:2: keine Exportzeile (weniger als 17 Felder), nicht beurteilbar");
  EXPECT_EQ(result.findings[1].text,
            "FEHLT      Buchung 3,T1,20261201,073105,1: markiert am (ohne Zeit), keine Zeile");
  EXPECT_EQ(AuditSummary(result.counts, 2),
            "Zusammenfassung: 3 im Zeitraum markiert (davon 1 ohne Zeile nach Code-Filter), 1 "
            "genau einmal, 1 ohne Zeile, 0 Zeilen doppelt, 0 Zeilen zu offenen Buchungen, 0 "
            "Zeilen unerwartet, 1 Zeilen unlesbar, 1 Zeilen nicht beurteilbar, 0 "
            "Zwillingsgruppen; 3 Zeilen in 2 Dateien");
}

// Values are written unquoted: a comma in a key field shifts the fields
// behind it. The line is still found by the key of a booking the table has.
TEST(AuditCountTest, CommaInAKeyField) {
  AuditState state;
  const std::string key = "10,01,T1,20261201,073105,1";
  AddAuditBooking(state, key, kIn, true, "");
  AddAuditLine(state, 0, 1, key + ",,,,,,,,204,,,,");

  const AuditResult result = JudgeAudit(state, {"a.dat"});

  EXPECT_FALSE(result.Failed());
  EXPECT_EQ(result.counts.exactly_once, 1);
  EXPECT_EQ(result.counts.not_judged, 0);
}

// The key fields as the run writes them: trimmed values as fetched, the date
// and time only from 14 digits.
TEST(BookingLineKeyTest, FieldsAsTheLineStarts) {
  BewRecord booking;
  std::snprintf(booking.BewIDN.data(), booking.BewIDN.size(), " 4711");
  std::snprintf(booking.BewSto.data(), booking.BewSto.size(), "T1");
  std::snprintf(booking.BewDtm.data(), booking.BewDtm.size(), "20261201073000");
  std::snprintf(booking.BewUhr.data(), booking.BewUhr.size(), "20261201073105");
  std::snprintf(booking.BewLfn.data(), booking.BewLfn.size(), "7");
  EXPECT_EQ(BookingLineKey(booking), " 4711,T1,20261201,073105,7");
  BookingLine line;
  booking.BewEra[0] = '1';
  ASSERT_TRUE(FormBookingLine(booking, line));
  EXPECT_EQ(line.view().substr(0, BookingLineKey(booking).size()), BookingLineKey(booking));

  std::snprintf(booking.BewDtm.data(), booking.BewDtm.size(), "10000-01-01");
  booking.BewUhr[0] = '\0';
  EXPECT_EQ(BookingLineKey(booking), " 4711,T1,,,7");
}

}  // namespace

// The commit witness by rows: its text, and what the rows found later say of
// the commit, against a table played by a map (the backends' whole-run cases
// are in tests/faults/RowWitnessTest.cc and the Oracle tests).
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "db/RowWitness.h"

namespace {

// Every witness text in these tests is written under this prefix and read back against it; the
// same fields under another prefix are refused.
constexpr std::string_view kPrefix = "t2:";

// Adds each end's fields in list order, all under one address kind, then joins them under kPrefix.
// The default 'r' is the kind the round-trip test reads with, so a text made here reads back only
// when the reader asks for 'r'.
std::string TextOf(const std::vector<WitnessEnd>& ends, char address_kind = 'r') {
  std::vector<WitnessField> fields;
  for (const WitnessEnd& end : ends) AddWitnessEnd(address_kind, end, fields);
  return WitnessText(kPrefix, fields);
}

TEST(RowWitnessTextTest, EndsComeBackAsTheyWereWritten) {
  // One end has a BewUdt and the other none, their gone flags differ, and one hash has its top bit
  // clear while the other has it set, so each field's full range takes part in the round trip.
  const std::vector<WitnessEnd> ends{
      {"AAAR3sAAEAAAACXAAA", 0x0123456789abcdefULL, "2026-12-13 10:00:00", false},
      {"AAAR3sAAEAAAACXAAB", 0xfedcba9876543210ULL, std::nullopt, true}};
  std::vector<WitnessEnd> read;
  // The read must succeed before its contents are compared; on a refused text nothing in read is
  // checked.
  ASSERT_TRUE(ReadWitnessEnds(TextOf(ends), kPrefix, 'r', read));
  ASSERT_EQ(read.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(read[i].address, ends[i].address);
    EXPECT_EQ(read[i].key_hash, ends[i].key_hash);
    EXPECT_EQ(read[i].mark_time, ends[i].mark_time);
    EXPECT_EQ(read[i].gone, ends[i].gone);
  }
  // The same vector, holding two ends, comes back with one, so a read replaces what the vector
  // held rather than appending to it.
  ASSERT_TRUE(ReadWitnessEnds(TextOf({ends[1]}), kPrefix, 'r', read));
  EXPECT_EQ(read.size(), 1u);
}

// A record is a file anyone may have edited: what is not of the form says
// nothing, so that the lines it guards are kept.
TEST(RowWitnessTextTest, ATextNotOfTheFormIsRefused) {
  const WitnessEnd end{"17", 42, "2026-12-13 10:00:00", false};
  std::vector<WitnessField> fields;
  // A valid end of kind 'i' writes four fields; the cases below take them as address, hash, BewUdt
  // and gone flag, and each case spoils exactly one so that a refusal rests on that field alone.
  AddWitnessEnd('i', end, fields);
  const struct {
    const char* what;
    std::vector<WitnessField> fields;
  } cases[] = {
      {"no end", {}},
      {"another address kind", {{'r', "17"}, fields[1], fields[2], fields[3]}},
      {"an empty address", {{'i', ""}, fields[1], fields[2], fields[3]}},
      {"an address with NUL", {{'i', std::string("1\0", 2)}, fields[1], fields[2], fields[3]}},
      {"a hash of 7 bytes", {fields[0], {'h', "1234567"}, fields[2], fields[3]}},
      {"a BewUdt with NUL", {fields[0], fields[1], {'t', std::string("x\0", 2)}, fields[3]}},
      {"a BewUdt of another kind", {fields[0], fields[1], {'i', "1"}, fields[3]}},
      {"neither gone nor present", {fields[0], fields[1], fields[2], {'x', ""}}},
      {"three ends",
       [&] {
         // Three copies of a valid end; texts of one and two ends are accepted in the round-trip
         // test, so this case is refused for its count alone.
         std::vector<WitnessField> three;
         for (int i = 0; i < 3; ++i) three.insert(three.end(), fields.begin(), fields.end());
         return three;
       }()},
      {"half an end", {fields[0], fields[1]}},
  };
  for (const auto& c : cases) {
    std::vector<WitnessEnd> read;
    // The reader asks for kind 'i', the kind the fields were written with, so the kind is not what
    // refuses the other cases.
    EXPECT_FALSE(ReadWitnessEnds(WitnessText(kPrefix, c.fields), kPrefix, 'i', read)) << c.what;
  }
  std::vector<WitnessEnd> read;
  // The same valid fields are refused under another prefix and accepted under kPrefix, so the
  // prefix alone decides between these two reads.
  EXPECT_FALSE(ReadWitnessEnds(WitnessText("other:", fields), kPrefix, 'i', read));
  EXPECT_TRUE(ReadWitnessEnds(WitnessText(kPrefix, fields), kPrefix, 'i', read));
}

// The table as a later session finds it: rows by address, and the BewUdt of
// every marked row.
struct Table {
  // Rows keyed by witness address; an address with no entry leaves the row read untouched.
  std::map<std::string, WitnessRowNow> rows;
  // The BewUdt of each marked row, searched by the range callback.
  std::vector<std::string> mark_times;
  // Counts range asks, so a test can tell whether the settlement asked for a range at all.
  int range_asks = 0;
  // When nonzero, each row read returns this status at once without looking at rows.
  int32_t read_status = 0;

  // Runs SettleByWitnessRows over this table. The first callback reads the row at the address of
  // end number at; the second reports whether any mark time lies in [low, high], both bounds
  // included. The settlement's own status goes to status when one is given, and the fate is
  // returned.
  CommitFate Settle(const std::vector<WitnessEnd>& ends, int32_t* status = nullptr) {
    CommitFate fate = CommitFate::kCommitted;
    const int32_t result = SettleByWitnessRows(
        ends,
        [&](size_t at, WitnessRowNow& now) {
          if (read_status != 0) return read_status;
          const auto row = rows.find(ends.at(at).address);
          // An absent address leaves now as the settlement passed it in.
          if (row != rows.end()) now = row->second;
          return 0;
        },
        [&](std::string_view low, std::string_view high, bool& any) {
          ++range_asks;
          // Text comparison orders these times, since they share one fixed format: "2026-12-13
          // 10:00:05" lies between "...10:00:01" and "...10:00:09".
          for (const std::string& t : mark_times) any = any || (t >= low && t <= high);
          return 0;
        },
        fate);
    if (status != nullptr) *status = result;
    return fate;
  }
};

// A row found unlocked, holding key_hash, marked, with mark_time as its BewUdt.
WitnessRowNow Marked(uint64_t key_hash, const char* mark_time) {
  return {false, true, key_hash, true, std::string(mark_time)};
}
// The same row unmarked; its BewUdt may be absent or left over from before.
WitnessRowNow Pending(uint64_t key_hash, std::optional<std::string> mark_time = std::nullopt) {
  return {false, true, key_hash, false, std::move(mark_time)};
}
// A row the read found locked, with no key or BewUdt to compare.
const WitnessRowNow kLockedRow{true, false, 0, false, std::nullopt};

// Gives fates as text, so a failed EXPECT_STREQ prints a readable fate; "?" covers a value outside
// the four enumerators.
const char* Name(CommitFate fate) {
  switch (fate) {
    case CommitFate::kCommitted: return "committed";
    case CommitFate::kNotCommitted: return "not committed";
    case CommitFate::kInProgress: return "in progress";
    case CommitFate::kUnknown: return "unknown";
  }
  return "?";
}

// Each finding one end's row can show, as the settlement reads it.
TEST(RowWitnessSettleTest, EachFindingOfAnEnd) {
  const WitnessEnd end{"A", 1, "2026-12-13 10:00:01.000000", false};
  // Differs from end only in the gone flag, which records that the run itself purged the row.
  const WitnessEnd purged{"A", 1, "2026-12-13 10:00:01.000000", true};
  // No BewUdt on record, so a pending row cannot be told apart from one that was reset.
  const WitnessEnd no_time{"A", 1, std::nullopt, false};
  const struct {
    const char* what;
    const WitnessEnd& end;
    WitnessRowNow now;
    EndFinding finding;
  } cases[] = {
      {"locked", end, kLockedRow, EndFinding::kLocked},
      {"marked with the run's BewUdt", end, Marked(1, "2026-12-13 10:00:01.000000"),
       EndFinding::kMarkedByRun},
      {"pending, BewUdt as before the mark", end, Pending(1, "2026-11-30 07:00:00.000000"),
       EndFinding::kAsRead},
      {"pending, BewUdt NULL", end, Pending(1), EndFinding::kAsRead},
      {"purged by the run, a twin pending at the address", purged, Pending(1),
       EndFinding::kPurgedByRun},
      {"purged by the run, nothing there", purged, WitnessRowNow{}, EndFinding::kPurgedByRun},
      {"purged by the run, marked as the run marked it", purged,
       Marked(1, "2026-12-13 10:00:01.000000"), EndFinding::kPurgedByRun},
      {"nothing at the address", end, WitnessRowNow{}, EndFinding::kGone},
      {"a row of another key", end, Pending(2), EndFinding::kOtherRow},
      {"marked with another BewUdt", end, Marked(1, "2026-12-14 08:00:00.000000"),
       EndFinding::kMarkedByOther},
      {"reset to pending, the run's BewUdt kept", end, Pending(1, "2026-12-13 10:00:01.000000"),
       EndFinding::kResetAfterMark},
      {"pending, no BewUdt on record to tell a reset", no_time, Pending(1),
       EndFinding::kResetAfterMark},
  };
  for (const auto& c : cases) {
    // Compared as int, so a mismatch prints the two enumerator numbers.
    EXPECT_EQ(static_cast<int>(FindingOf(c.end, c.now)), static_cast<int>(c.finding)) << c.what;
  }
}

TEST(RowWitnessSettleTest, WhatTheRowsShowDecidesTheFate) {
  // w1 and w2 are the first and last ends, marked at :01 and :09; the purged pair differ from them
  // only in the gone flag.
  const WitnessEnd w1{"A", 1, "2026-12-13 10:00:01", false};
  const WitnessEnd w2{"B", 2, "2026-12-13 10:00:09", false};
  const WitnessEnd w1_purged{"A", 1, "2026-12-13 10:00:01", true};
  const WitnessEnd w2_purged{"B", 2, "2026-12-13 10:00:09", true};
  const struct {
    const char* what;
    std::vector<WitnessEnd> ends;
    std::map<std::string, WitnessRowNow> rows;
    std::vector<std::string> mark_times;
    CommitFate fate;
  } cases[] = {
      {"the last row still bears its mark",
       {w1, w2},
       {{"A", Pending(1)}, {"B", Marked(2, "2026-12-13 10:00:09")}},
       {},
       CommitFate::kCommitted},
      {"both rows marked again by others, a mark of the run between them",
       {w1, w2},
       {{"A", Marked(1, "2026-12-14 08:00:00")}, {"B", Marked(2, "2026-12-14 08:00:01")}},
       {"2026-12-13 10:00:05"},
       CommitFate::kCommitted},
      {"both rows pending as the run read them",
       {w1, w2},
       {{"A", Pending(1)}, {"B", Pending(2)}},
       {},
       CommitFate::kNotCommitted},
      {"one end, pending as read", {w2}, {{"B", Pending(2)}}, {}, CommitFate::kNotCommitted},
      {"one end, marked as the run marked it",
       {w2},
       {{"B", Marked(2, "2026-12-13 10:00:09")}},
       {},
       CommitFate::kCommitted},
      // Others' edits after a commit can leave any of these: the lines stay.
      {"the first reset to pending, the last deleted",
       {w1, w2},
       {{"A", Pending(1)}},
       {},
       CommitFate::kUnknown},
      {"the first reset with the run's BewUdt kept, the last pending",
       {w1, w2},
       {{"A", Pending(1, "2026-12-13 10:00:01")}, {"B", Pending(2)}},
       {},
       CommitFate::kUnknown},
      {"one pending, the other marked by another",
       {w1, w2},
       {{"A", Pending(1)}, {"B", Marked(2, "2026-12-14 08:00:00")}},
       {},
       CommitFate::kUnknown},
      {"both purged by the run, twins sent again at their addresses",
       {w1_purged, w2_purged},
       {{"A", Pending(1)}, {"B", Pending(2)}},
       {},
       CommitFate::kUnknown},
      {"both purged by the run, nothing at their addresses",
       {w1_purged, w2_purged},
       {},
       {},
       CommitFate::kUnknown},
      {"purged by the run and pending",
       {w1_purged, w2},
       {{"B", Pending(2)}},
       {},
       CommitFate::kUnknown},
      {"a row the run purged, the other marked as the run marked it",
       {w1_purged, w2},
       {{"B", Marked(2, "2026-12-13 10:00:09")}},
       {},
       CommitFate::kCommitted},
      {"gone without the run's purge", {w1, w2}, {}, {}, CommitFate::kUnknown},
      {"rows of other keys at the addresses (renumbered by a reload)",
       {w1, w2},
       {{"A", Pending(7)}, {"B", Pending(8)}},
       {},
       CommitFate::kUnknown},
      {"a row locked by another transaction",
       {w1, w2},
       {{"A", kLockedRow}, {"B", Marked(2, "2026-12-13 10:00:09")}},
       {},
       CommitFate::kInProgress},
      {"no end", {}, {}, {}, CommitFate::kUnknown},
  };
  for (const auto& c : cases) {
    // Each case gets a fresh Table, so rows and range counts never carry over.
    Table table{c.rows, c.mark_times};
    EXPECT_STREQ(Name(table.Settle(c.ends)), Name(c.fate)) << c.what;
  }
}

TEST(RowWitnessSettleTest, TheRangeIsAskedOnlyWithBothMarkTimes) {
  Table table;
  // The table holds no rows, so both ends find nothing, and only this mark time can settle the
  // fate.
  table.mark_times = {"2026-12-13 10:00:05"};
  const WitnessEnd late{"B", 2, "2026-12-13 10:00:01", false};  // ends in either order
  const WitnessEnd early{"A", 1, "2026-12-13 10:00:09", false};
  // The range from :01 to :09 holds the mark at :05, so the fate is committed after one range ask.
  EXPECT_EQ(table.Settle({late, early}), CommitFate::kCommitted);
  EXPECT_EQ(table.range_asks, 1);
  const WitnessEnd without_time{"A", 1, std::nullopt, false};
  // One end has no BewUdt, so no range can be formed: the count stays at 1 and the fate stays
  // unknown.
  EXPECT_EQ(table.Settle({without_time, late}), CommitFate::kUnknown);
  EXPECT_EQ(table.range_asks, 1);
}

TEST(RowWitnessSettleTest, AFailedReadIsTheBackendsStatusWithNoFate) {
  Table table;
  table.rows = {{"A", Marked(1, "t")}};
  // Every row read fails with this status, although the row would show the run's mark.
  table.read_status = -3113;
  int32_t status = 0;
  // A failed read gives no fate, and the backend's status comes back unchanged.
  EXPECT_EQ(table.Settle({{"A", 1, "t", false}}, &status), CommitFate::kUnknown);
  EXPECT_EQ(status, -3113);
}

}  // namespace

/*
 * Builds the test bookings and their expected export lines, and checks an export file against
 * them. Batch makes numbered bookings with every tenth kept back, and HandedOverIds picks the ones
 * that should appear in the export. CountLines uses SplitLines and LineOf to count each booking's
 * line and to fail the test on any line that is not a handed-over booking's. Transferred reads
 * which rows the database has marked.
 */
#include "ExpectedLines.h"

#include <gtest/gtest.h>

Booking HandedOver(const std::string& idn) {
  Booking b;
  b.idn = idn;
  return b;
}

Booking KeptBack(const std::string& idn) {
  Booking b = HandedOver(idn);
  b.era = "205";
  return b;
}

std::string LineOf(const std::string& idn) {
  return idn + ",T1,20261201,073105,1,TERM1,L1,K,,,,,204,,01,DTA,\n";
}

std::vector<Booking> Batch(const std::string& prefix, int n) {
  std::vector<Booking> batch;
  for (int i = 0; i < n; ++i) {
    const std::string idn = prefix + std::to_string(100000 + i);
    // With n = 25 the numbers run from 100000 to 100024, and indexes 9 and 19 (numbers 100009 and
    // 100019) are kept back.
    batch.push_back(i % 10 == 9 ? KeptBack(idn) : HandedOver(idn));
  }
  return batch;
}

std::vector<std::string> HandedOverIds(const std::vector<Booking>& batch) {
  std::vector<std::string> ids;
  for (const Booking& b : batch) {
    // Only era "200" counts, so KeptBack's "205" is left out while the batch order is kept.
    if (b.era == "200") ids.push_back(b.idn);
  }
  return ids;
}

ExportLines SplitLines(const std::string& file) {
  ExportLines result;
  size_t start = 0;
  // For "a\nb" this yields the line "a\n" and leaves "b" as the torn rest; an empty file gives no
  // lines and an empty rest.
  for (size_t end; (end = file.find('\n', start)) != std::string::npos; start = end + 1) {
    result.lines.push_back(file.substr(start, end - start + 1));
  }
  result.torn = file.substr(start);
  return result;
}

std::map<std::string, int> CountLines(const std::string& file) {
  const ExportLines split = SplitLines(file);
  EXPECT_EQ(split.torn, "") << "torn line at the end of the export file";
  std::map<std::string, int> counts;
  for (const std::string& line : split.lines) {
    // Without a comma, find gives npos and the whole line becomes the idn, which then fails the
    // comparison below.
    const std::string idn = line.substr(0, line.find(','));
    // EXPECT does not stop the loop, so a bad line is still counted. A duplicate shows up as a
    // count above 1.
    EXPECT_EQ(line, LineOf(idn)) << "not a whole line of a handed-over booking";
    ++counts[idn];
  }
  return counts;
}

std::vector<std::string> Transferred(Installation& inst) {
  std::vector<std::string> ids;
  for (const auto& row :
       inst.db->Query("SELECT BewIDN FROM Zkr321Bew WHERE BewUkz = 4 ORDER BY BewIDN")) {
    ids.push_back(row[0]);
  }
  return ids;
}

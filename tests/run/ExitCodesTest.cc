// The scheduler's wrapper names the meaning of every exit code the run can
// end with: a code it does not know reads "unbekannter Exit-Code" in the
// scheduler's mail and journal.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "kit/Files.h"

namespace {

// The values of the constants "kExit... = N;" in run/ExitCodes.h.
std::set<int> ExitCodes(const std::string& header) {
  std::set<int> codes;
  for (size_t at = header.find("constexpr int kExit"); at != std::string::npos;
       at = header.find("constexpr int kExit", at + 1)) {
    const size_t equals = header.find(" = ", at);
    const size_t end = header.find(';', at);
    if (equals == std::string::npos || end == std::string::npos || equals > end) continue;
    codes.insert(std::stoi(header.substr(equals + 3, end - equals - 3)));
  }
  return codes;
}

// The codes of the wrapper's case branches with a meaning: a line
// "  N) meaning=..." or "  N|M) meaning=...".
std::set<int> CodesWithMeaning(const std::string& script) {
  std::set<int> codes;
  for (size_t start = 0; start < script.size();) {
    size_t end = script.find('\n', start);
    if (end == std::string::npos) end = script.size();
    const std::string line = script.substr(start, end - start);
    start = end + 1;
    const size_t first = line.find_first_not_of(' ');
    const size_t paren = line.find(')');
    if (first == std::string::npos || paren == std::string::npos ||
        line.find("meaning=\"", paren) == std::string::npos) {
      continue;
    }
    const std::string alternatives = line.substr(first, paren - first);
    if (alternatives.empty() ||
        alternatives.find_first_not_of("0123456789|") != std::string::npos) {
      continue;
    }
    size_t from = 0;
    for (size_t bar; (bar = alternatives.find('|', from)) != std::string::npos; from = bar + 1) {
      codes.insert(std::stoi(alternatives.substr(from, bar - from)));
    }
    codes.insert(std::stoi(alternatives.substr(from)));
  }
  return codes;
}

TEST(ExitCodesTest, TheSchedulersWrapperKnowsEveryExitCode) {
  const std::set<int> codes =
      ExitCodes(ReadFile(std::string(MORVASK_SOURCE_DIR) + "/src/run/ExitCodes.h"));
  const std::set<int> known =
      CodesWithMeaning(ReadFile(std::string(MORVASK_SOURCE_DIR) + "/packaging/morvask-run"));
  ASSERT_GE(codes.size(), 10u) << "ExitCodes.h not read";
  for (int code : codes)
    EXPECT_TRUE(known.count(code)) << "morvask-run has no meaning for " << code;
}

}  // namespace

// The scheduler's wrapper names the meaning of every exit code the run can
// end with: a code it does not know reads "unbekannter Exit-Code" in the
// scheduler's mail and journal.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>

#include "kit/Files.h"

namespace {

// The values of the constants "kExit... = N;" in run/ExitCodes.h.
std::set<int> ExitCodes(const std::string& header) {
  std::set<int> codes;
  const std::regex constant(R"(constexpr int kExit\w+ = (\d+);)");
  for (auto it = std::sregex_iterator(header.begin(), header.end(), constant);
       it != std::sregex_iterator(); ++it) {
    codes.insert(std::stoi((*it)[1]));
  }
  return codes;
}

// The codes of the wrapper's case branches with a meaning: "  N)" or "N|M)".
std::set<int> CodesWithMeaning(const std::string& script) {
  std::set<int> codes;
  const std::regex branch(R"(\n\s*([0-9|]+)\)\s+meaning=")");
  for (auto it = std::sregex_iterator(script.begin(), script.end(), branch);
       it != std::sregex_iterator(); ++it) {
    const std::string alternatives = (*it)[1];
    size_t start = 0;
    for (size_t bar; (bar = alternatives.find('|', start)) != std::string::npos; start = bar + 1) {
      codes.insert(std::stoi(alternatives.substr(start, bar - start)));
    }
    codes.insert(std::stoi(alternatives.substr(start)));
  }
  return codes;
}

TEST(ExitCodesTest, TheSchedulersWrapperKnowsEveryExitCode) {
  const std::set<int> codes = ExitCodes(ReadFile(std::string(MORVASK_SOURCE_DIR) +
                                                 "/src/run/ExitCodes.h"));
  const std::set<int> known = CodesWithMeaning(ReadFile(std::string(MORVASK_SOURCE_DIR) +
                                                        "/packaging/morvask-run"));
  ASSERT_GE(codes.size(), 10u) << "ExitCodes.h not read";
  for (int code : codes) EXPECT_TRUE(known.count(code)) << "morvask-run has no meaning for " << code;
}

}  // namespace

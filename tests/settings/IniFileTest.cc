/*
 * Checks how GetIniValue reads a settings file as pairs of lines and fills the global iniEntry.
 * The first line of a pair gives the section, the text between its first and second semicolon. The
 * second line gives number, key and value, split at its first two semicolons. The first pair whose
 * section, key or number equals the request's is taken and its value deciphered. A lookup that
 * takes nothing leaves iniEntry cleared.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "kit/Files.h"
#include "settings/Cipher.h"
#include "settings/IniFile.h"

namespace {

// Values enciphered with the settings key: "KELDOMAR" and "Geheim!7".
const std::string L = "FBAD790448396EAE";
const std::string P = "535D53AC2AAC6950";

class SettingsFileTest : public ::testing::Test {
 protected:
  void SetUp() override { SetSettingsEnv(&platform::DefaultEnv()); }

  void Write(const std::string& content) {
    // Binary mode keeps CR LF line ends as written, and trunc drops the previous case's content.
    std::ofstream(path_, std::ios::binary | std::ios::trunc) << content;
  }

  TempDir dir_;
  std::string path_ = dir_.File("settings.ini");
};

// Lets each case state the value field as stored in the file, running it through DecryptValue with
// the same key text before it is compared with iniEntry.
std::string Decrypted(const std::string& text) {
  std::vector<char> out(text.size() + 1);
  DecryptValue(text.c_str(), out.data(), kCipherKeyText);
  return out.data();
}

// The state a lookup must leave when no pair is taken: number 0 and all three text fields empty.
void ExpectCleared() {
  EXPECT_EQ(iniEntry.number, 0);
  EXPECT_STREQ(iniEntry.section.data(), "");
  EXPECT_STREQ(iniEntry.key.data(), "");
  EXPECT_STREQ(iniEntry.value.data(), "");
}

struct Case {
  const char* name;
  std::string content;
  // Request.
  std::string section;
  std::string key;
  int32_t number;
  // Outcome; selected false means iniEntry is cleared.
  bool selected;
  std::string outSection;
  std::string outKey;
  int32_t outNumber;
  std::string outValueText;  // the value field as stored; compared decrypted
};

const std::string k200 = std::string(200, 'K');
const std::string k201 = std::string(201, 'K');
// Keeps v200 at exactly 200 characters, the longest value that is still taken.
const std::string v200 = L + std::string(184, '0');  // 200 characters, starts with a whole block

std::vector<Case> Cases() {
  // Two pairs in section DB, numbered 1 and 2, keyed LOGIN and PASS.
  const std::string twoRecords = "x;DB;c\n1;LOGIN;" + L + "\nx;DB;c\n2;PASS;" + P + "\n";
  // Requests of "", name and 0 act as a batch does. Requests with "-" or "none" in the text
  // selectors let a single selector decide. A number field gives its value after blanks and a sign
  // with leading digits only, so 007, +7 and 7a give 7, while an empty or letter-led field gives
  // 0. That is why such records, or an empty section, shadow later ones for a batch. A first line
  // past 198 characters or a second past 398 is split, and the remainder shifts the pairing.
  // Numbers over 11 characters or 32 bits, and keys or values over 200 characters, make the pair
  // pass over.
  return {
      {"first of two records", twoRecords, "", "LOGIN", 0, true, "DB", "LOGIN", 1, L},
      {"second of two records", twoRecords, "", "PASS", 0, true, "DB", "PASS", 2, P},
      {"no record answers", twoRecords, "", "NET8", 0, false, "", "", 0, ""},
      {"empty file", "", "", "LOGIN", 0, false, "", "", 0, ""},
      {"one line only", "x;DB;c\n", "", "LOGIN", 0, false, "", "", 0, ""},
      {"last first line without partner", twoRecords + "x;;c\n", "", "NET8", 0, false, "", "", 0,
       ""},
      {"key twice: the first wins", "x;DB;c\n1;LOGIN;" + L + "\nx;DB;c\n2;LOGIN;" + P + "\n", "",
       "LOGIN", 0, true, "DB", "LOGIN", 1, L},
      {"exact comparison",
       "x;DB;c\n1; LOGIN;" + P + "\nx;DB;c\n2;login;" + P + "\nx;DB;c\n3;LOGIN;" + L + "\n", "",
       "LOGIN", 0, true, "DB", "LOGIN", 3, L},
      {"one selector is enough: number", twoRecords, "none", "none", 2, true, "DB", "PASS", 2, P},
      {"one selector is enough: section", twoRecords, "DB", "none", 9, true, "DB", "LOGIN", 1, L},

      // Earlier records that answer the batch's request whatever their key.
      {"shadow: first line with one semicolon",
       "x;DB\n1;PASS;" + P + "\nx;DB;c\n2;LOGIN;" + L + "\n", "", "LOGIN", 0, true, "", "PASS", 1,
       P},
      {"shadow: first line without semicolon",
       "comment\n1;PASS;" + P + "\nx;DB;c\n2;LOGIN;" + L + "\n", "", "LOGIN", 0, true, "", "PASS",
       1, P},
      {"shadow: empty section", "x;;c\n1;PASS;" + P + "\nx;DB;c\n2;LOGIN;" + L + "\n", "", "LOGIN",
       0, true, "", "PASS", 1, P},
      {"shadow: empty number", "x;DB;c\n;PASS;" + P + "\nx;DB;c\n2;LOGIN;" + L + "\n", "", "LOGIN",
       0, true, "DB", "PASS", 0, P},
      {"shadow: number 0", "x;DB;c\n0;PASS;" + P + "\nx;DB;c\n2;LOGIN;" + L + "\n", "", "LOGIN", 0,
       true, "DB", "PASS", 0, P},
      {"shadow: number starting with a letter",
       "x;DB;c\nA1;PASS;" + P + "\nx;DB;c\n2;LOGIN;" + L + "\n", "", "LOGIN", 0, true, "DB", "PASS",
       0, P},

      // Number forms, requested by number alone.
      {"number 007", "x;DB;c\n007;K;" + L + "\n", "-", "-", 7, true, "DB", "K", 7, L},
      {"number +7", "x;DB;c\n+7;K;" + L + "\n", "-", "-", 7, true, "DB", "K", 7, L},
      {"number 7a", "x;DB;c\n7a;K;" + L + "\n", "-", "-", 7, true, "DB", "K", 7, L},
      {"number after two blanks", "x;DB;c\n  7;K;" + L + "\n", "-", "-", 7, true, "DB", "K", 7, L},
      {"number -7", "x;DB;c\n-7;K;" + L + "\n", "-", "-", -7, true, "DB", "K", -7, L},
      {"number of 11 characters", "x;DB;c\n-2147483648;K;" + L + "\n", "-", "-", INT32_MIN, true,
       "DB", "K", INT32_MIN, L},

      // Separators.
      {"one semicolon: empty key, value after it", "x;DB;c\n3;" + L + "\n", "-", "-", 3, true, "DB",
       "", 3, L},
      {"one semicolon: 3;LOGIN", "x;DB;c\n3;LOGIN\n", "-", "-", 3, true, "DB", "", 3, "LOGIN"},
      {"semicolons inside the value", "x;DB;c\n1;LOGIN;" + L + ";" + P + "\n", "", "LOGIN", 0, true,
       "DB", "LOGIN", 1, L + ";" + P},
      {"empty value", "x;DB;c\n1;LOGIN;\n", "", "LOGIN", 0, true, "DB", "LOGIN", 1, ""},
      {"fields around the section are ignored", "a;b;DB;c;d\n1;LOGIN;" + L + "\n", "b", "-", 9,
       true, "b", "LOGIN", 1, L},
      {"CR LF line ends", "x;DB;c\r\n1;LOGIN;" + L + "\r\nx;DB;c\r\n2;PASS;" + P + "\r\n", "",
       "PASS", 0, true, "DB", "PASS", 2, P},
      {"a lone CR stays in the line", "x;DB\r;c\n1;LOGIN;" + L + "\n", "DB\r", "-", 9, true, "DB\r",
       "LOGIN", 1, L},

      // Pairing.
      {"a blank line shifts the pairing", "x;DB;c\n1;PASS;" + P + "\n\nx;DB;c\n2;LOGIN;" + L + "\n",
       "", "LOGIN", 0, true, "", "DB", 0, "c"},
      {"first line of 198 characters", "x;DB;" + std::string(193, 'c') + "\n1;LOGIN;" + L + "\n",
       "", "LOGIN", 0, true, "DB", "LOGIN", 1, L},
      {"first line of 199 characters: its rest is the second line",
       "x;DB;" + std::string(194, 'c') + "\n1;LOGIN;" + L + "\n", "DB", "-", 9, true, "DB", "", 0,
       ""},

      // Left open by the format, decided here.
      {"second line without semicolon: not selected by number", "x;DB;c\n" + L + "\n", "-", "-", 0,
       false, "", "", 0, ""},
      {"second line without semicolon: selected by section", "x;DB;c\n" + L + "\n", "DB", "-", 0,
       true, "DB", "", 0, L},
      {"last line without line feed", "x;DB;c\n1;LOGIN;" + L, "", "LOGIN", 0, true, "DB", "LOGIN",
       1, L},
      {"second line over 398 characters: cut, rest shifts the pairing",
       "x;DB;c\n1;LOGIN;" + L + std::string(386, '0') + "\n2;LOGIN;" + P + "\n", "", "LOGIN", 0,
       true, "", "LOGIN", 2, P},
      {"number field of 12 characters: passed over",
       "x;DB;c\n000000000001;LOGIN;" + P + "\nx;DB;c\n2;LOGIN;" + L + "\n", "", "LOGIN", 0, true,
       "DB", "LOGIN", 2, L},
      {"number beyond 32 bits: passed over",
       "x;DB;c\n2147483648;LOGIN;" + P + "\nx;DB;c\n2;LOGIN;" + L + "\n", "", "LOGIN", 0, true,
       "DB", "LOGIN", 2, L},
      {"key of 200 characters", "x;DB;c\n1;" + k200 + ";" + L + "\n", "", k200, 9, true, "DB", k200,
       1, L},
      {"key of 201 characters: passed over", "x;;c\n1;" + k201 + ";" + L + "\n", "", "-", 0, false,
       "", "", 0, ""},
      {"value of 200 characters", "x;DB;c\n1;LOGIN;" + v200 + "\n", "", "LOGIN", 0, true, "DB",
       "LOGIN", 1, v200},
      {"value of 201 characters: passed over",
       "x;;c\n1;LOGIN;" + v200 + "0\nx;DB;c\n2;LOGIN;" + P + "\n", "", "LOGIN", 0, true, "DB",
       "LOGIN", 2, P},
  };
}

TEST_F(SettingsFileTest, CasesTable) {
  // Each case rewrites the file, so no case depends on an earlier one.
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    Write(c.content);
    // The result comes only through the global iniEntry, which each lookup overwrites.
    GetIniValue(c.section.c_str(), c.key.c_str(), c.number, path_.c_str());
    if (!c.selected) {
      ExpectCleared();
      continue;
    }
    EXPECT_EQ(iniEntry.number, c.outNumber);
    EXPECT_EQ(std::string(iniEntry.section.data()), c.outSection);
    EXPECT_EQ(std::string(iniEntry.key.data()), c.outKey);
    EXPECT_EQ(std::string(iniEntry.value.data()), Decrypted(c.outValueText));
  }
}

// A batch lookup yields the deciphered plain text, not the stored field.
TEST_F(SettingsFileTest, BatchRequestsGetPlainValues) {
  Write("x;DB;c\n1;LOGIN;" + L + "\nx;DB;c\n2;PASS;" + P + "\n");
  GetIniValue("", "LOGIN", 0, path_.c_str());
  EXPECT_STREQ(iniEntry.value.data(), "KELDOMAR");
  GetIniValue("", "PASS", 0, path_.c_str());
  EXPECT_STREQ(iniEntry.value.data(), "Geheim!7");
  EXPECT_EQ(iniEntry.value[8], '\0');
  // The stored field is 16 characters long, so index 16 is where its terminator sat. A zero there
  // shows the rest of the buffer was cleared, not only the plain value terminated.
  EXPECT_EQ(iniEntry.value[16], '\0') << "no cipher text left behind the plain value";
}

TEST_F(SettingsFileTest, EveryLookupStartsCleared) {
  Write("x;DB;c\n1;LOGIN;" + L + "\n");
  GetIniValue("", "LOGIN", 0, path_.c_str());
  ASSERT_STREQ(iniEntry.value.data(), "KELDOMAR");
  // A missing file also clears the entry left by the lookup before.
  GetIniValue("", "LOGIN", 0, dir_.File("missing.ini").c_str());
  ExpectCleared();

  GetIniValue("", "LOGIN", 0, path_.c_str());
  // DB2, NET8 and 5 match neither the section, the key nor the number of the only pair, so nothing
  // is taken.
  GetIniValue("DB2", "NET8", 5, path_.c_str());
  ExpectCleared();
}

}  // namespace

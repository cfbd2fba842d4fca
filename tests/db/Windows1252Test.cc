// Windows-1252 against UTF-8, as a session whose texts travel in UTF-8
// converts them: each of the 251 characters Windows-1252 has comes back as
// its byte, everything else as the one replacement byte 0xBF.
#include <gtest/gtest.h>

#include <string>

#include "db/Windows1252.h"

namespace {

std::string ToWindows1252(const std::string& utf8, bool& replaced) {
  std::string out;
  replaced = AppendWindows1252FromUtf8(utf8, out);
  return out;
}

TEST(Windows1252Test, EveryDefinedByteComesBackAndTheUndefinedOnesAreReplaced) {
  for (int b = 1; b < 256; ++b) {
    const std::string byte(1, static_cast<char>(b));
    std::string utf8;
    AppendUtf8FromWindows1252(byte, utf8);
    bool replaced = false;
    const std::string back = ToWindows1252(utf8, replaced);
    // 0x81, 0x8D, 0x8F, 0x90, 0x9D: no character; they stand for C1 controls.
    const bool undefined = b == 0x81 || b == 0x8D || b == 0x8F || b == 0x90 || b == 0x9D;
    EXPECT_EQ(back, undefined ? std::string("\xBF") : byte) << "byte " << b;
    EXPECT_EQ(replaced, undefined) << "byte " << b;
  }
}

TEST(Windows1252Test, CharactersItLacksBecomeOneReplacementEach) {
  struct Case {
    const char* what;
    std::string utf8, expected;
    bool replaced;
  } cases[] = {
      {"ASCII and umlauts", "M\xC3\xBCller \xC3\x9C", "M\xFCller \xDC", false},
      {"the euro sign and typographic quotes", "\xE2\x82\xAC \xE2\x80\x9Ex\xE2\x80\x9C",
       "\x80 \x84x\x93", false},
      {"a Polish letter",
       "Wo\xC5\x82"
       "ek",
       "Wo\xBF"
       "ek",
       true},
      {"CJK and a four-byte character", "\xE6\x9D\xB1\xF0\x9F\x98\x80!", "\xBF\xBF!", true},
      {"a C1 control",
       "a\xC2\x85"
       "b",
       "a\xBF"
       "b",
       true},
      {"malformed bytes, each replaced",
       "a\xE6\x9D"
       "b\xFF",
       "a\xBF\xBF"
       "b\xBF",
       true},
  };
  for (const Case& c : cases) {
    bool replaced = false;
    EXPECT_EQ(ToWindows1252(c.utf8, replaced), c.expected) << c.what;
    EXPECT_EQ(replaced, c.replaced) << c.what;
  }
}

}  // namespace

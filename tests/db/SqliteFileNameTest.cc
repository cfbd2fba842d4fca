// The database file's name as SQLite is given it: UTF-8 is taken as it is,
// anything else is read as Windows-1252 (on Windows; tested here on the
// conversion itself).
#include <gtest/gtest.h>

#include <string>

#include "db/sqlite/SqliteFile.h"

namespace {

TEST(SqliteFileName, Utf8IsRecognised) {
  struct Case {
    const char* text;
    bool utf8;
  };
  for (const Case& c :
       {Case{"", true}, Case{"bew.db", true}, Case{"Datenbank \xC3\xA4.db", true},  // ä
        Case{"\xE2\x82\xAC \xF0\x9F\x98\x80", true},  // € and a 4-byte one
        Case{"Datenbank \xE4.db", false},             // ä in Windows-1252
        Case{"\xC3", false},                          // cut short
        Case{"\xC0\xAF", false},                      // overlong "/"
        Case{"\xED\xA0\x80", false},                  // a UTF-16 surrogate
        Case{"\xF4\x90\x80\x80", false},              // past U+10FFFF
        Case{"\x80", false}}) {
    EXPECT_EQ(IsUtf8(c.text), c.utf8) << c.text;
  }
}

TEST(SqliteFileName, Windows1252BecomesUtf8) {
  EXPECT_EQ(Utf8FromWindows1252("Datenbank \xE4.db"), "Datenbank \xC3\xA4.db");
  EXPECT_EQ(Utf8FromWindows1252("\xC4\xD6\xDC\xDF"), "\xC3\x84\xC3\x96\xC3\x9C\xC3\x9F");
  EXPECT_EQ(Utf8FromWindows1252("\x80\x8A\x9F"), "\xE2\x82\xAC\xC5\xA0\xC5\xB8");  // € Š Ÿ
  EXPECT_EQ(Utf8FromWindows1252("\x81\x8D"), "\xC2\x81\xC2\x8D");  // undefined: C1 controls
  EXPECT_EQ(Utf8FromWindows1252("bew.db"), "bew.db");
  EXPECT_TRUE(IsUtf8(Utf8FromWindows1252(std::string(1, '\xFF'))));
}

#ifndef _WIN32
TEST(SqliteFileName, ElsewhereTheBytesAreTheName) {
  EXPECT_EQ(SqliteFileName("Datenbank \xE4.db"), "Datenbank \xE4.db");
}
#endif

}  // namespace

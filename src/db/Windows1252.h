// The export's character set, Windows-1252, against UTF-8: for a database
// session whose texts travel as UTF-8.
#pragma once

#include <string>
#include <string_view>

// The byte a character that Windows-1252 lacks becomes: 0xBF, the inverted
// question mark, the replacement character of Oracle's WE8MSWIN1252.
inline constexpr char kWindows1252Replacement = '\xBF';

// Appends text, UTF-8, to out as Windows-1252: each character Windows-1252
// has as its byte, each other one (and each byte of a malformed sequence)
// as kWindows1252Replacement. True when any was replaced.
bool AppendWindows1252FromUtf8(std::string_view text, std::string& out);

// Appends text, Windows-1252, to out as UTF-8. The five bytes Windows-1252
// leaves undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D) become the C1 control of
// the same number, as Windows' own conversion does.
void AppendUtf8FromWindows1252(std::string_view text, std::string& out);

// True when text is well-formed UTF-8 (no overlong form, no surrogate).
bool IsUtf8(std::string_view text);

/*
 * Converts text between UTF-8 and Windows-1252 in both directions, and checks that text is
 * well-formed UTF-8. ASCII bytes pass through unchanged, bytes 0xA0..0xFF stand for the code point
 * of the same number, and bytes 0x80..0x9F go through kHigh. DecodeUtf8 serves both the conversion
 * and the check, so both reject the same sequences.
 */
#include "db/Windows1252.h"

#include <array>
#include <cstdint>

namespace {

// Windows-1252 0x80..0x9F: 27 characters; 0 marks the five undefined bytes.
constexpr std::array<char16_t, 32> kHigh = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// The Windows-1252 byte of a code point, or 0 when it has none.
uint8_t ByteOf(uint32_t code) {
  // Here byte and code point are equal: U+00E9 becomes byte 0xE9. Code points 0x80..0x9F get a
  // byte only if kHigh holds them.
  if (code < 0x80 || (code >= 0xA0 && code <= 0xFF)) return static_cast<uint8_t>(code);
  for (size_t i = 0; i < kHigh.size(); ++i) {
    // The index gives the byte: entry i is byte 0x80 + i. Zero entries are skipped so that they
    // never match.
    if (kHigh[i] != 0 && kHigh[i] == code) return static_cast<uint8_t>(0x80 + i);
  }
  return 0;
}

// The code point of the sequence at text[i], its length in length; false for
// a malformed or overlong sequence or a surrogate.
bool DecodeUtf8(std::string_view text, size_t i, uint32_t& code, size_t& length) {
  const auto lead = static_cast<uint8_t>(text[i]);
  uint32_t least = 0;
  // A continuation byte or a lead of 0xF8 and above fails here.
  if ((lead & 0xE0) == 0xC0) {
    length = 2, least = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, least = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, least = 0x10000;
  } else {
    return false;
  }
  // A sequence cut off by the end of text fails instead of reading past it.
  if (i + length > text.size()) return false;
  // 0x7F >> length keeps the lead's payload bits: 0x1F, 0x0F or 0x07. For C3 A9 that is 3, then (3
  // << 6) | 0x29 = 0xE9.
  code = lead & (0x7Fu >> length);
  for (size_t k = 1; k < length; ++k) {
    const auto next = static_cast<uint8_t>(text[i + k]);
    if ((next & 0xC0) != 0x80) return false;
    code = (code << 6) | (next & 0x3Fu);
  }
  // least rejects overlong forms: C0 80 decodes to 0, below 0x80.
  return code >= least && code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF);
}

void AppendUtf8(std::string& out, char16_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace

bool AppendWindows1252FromUtf8(std::string_view text, std::string& out) {
  bool replaced = false;
  for (size_t i = 0; i < text.size();) {
    if (static_cast<uint8_t>(text[i]) < 0x80) {
      out += text[i++];
      continue;
    }
    uint32_t code = 0;
    size_t length = 1;
    const bool whole = DecodeUtf8(text, i, code, length);
    const uint8_t byte = whole ? ByteOf(code) : 0;
    if (byte == 0) {
      out += kWindows1252Replacement;
      replaced = true;
    } else {
      out += static_cast<char>(byte);
    }
    i += whole ? length : 1;
  }
  return replaced;
}

void AppendUtf8FromWindows1252(std::string_view text, std::string& out) {
  for (char byte : text) {
    const auto b = static_cast<uint8_t>(byte);
    // The five zero entries fall back to the byte itself.
    const char16_t high = b >= 0x80 && b < 0xA0 ? kHigh[b - 0x80] : 0;
    AppendUtf8(out, high != 0 ? high : static_cast<char16_t>(b));
  }
}

bool IsUtf8(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    uint32_t code = 0;
    size_t length = 1;
    if (static_cast<uint8_t>(text[i]) >= 0x80 && !DecodeUtf8(text, i, code, length)) return false;
    i += length;
  }
  return true;
}

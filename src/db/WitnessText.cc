/*
 * Writes a witness as its prefix followed by comma-separated fields, each a kind letter and its
 * bytes as lower-case hex pairs, and parses that form back. For example, prefix "ora2:" with
 * fields t "AB" and n "" gives "ora2:t4142,n".
 */
#include "db/WitnessText.h"

namespace {

constexpr char kHex[] = "0123456789abcdef";

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

bool ReadField(std::string_view text, WitnessField& field) {
  // An odd length means one letter plus whole hex pairs. Upper-case hex is refused, as WitnessText
  // never writes it.
  if (text.empty() || text[0] < 'a' || text[0] > 'z' || text.size() % 2 == 0) return false;
  field.kind = text[0];
  field.bytes.clear();
  for (size_t i = 1; i < text.size(); i += 2) {
    const int high = HexDigit(text[i]);
    const int low = HexDigit(text[i + 1]);
    if (high < 0 || low < 0) return false;
    field.bytes.push_back(static_cast<char>(high * 16 + low));
  }
  return true;
}

}  // namespace

std::string WitnessText(std::string_view prefix, const std::vector<WitnessField>& fields) {
  std::string text(prefix);
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) text.push_back(',');
    text.push_back(fields[i].kind);
    for (unsigned char c : fields[i].bytes) {
      text.push_back(kHex[c >> 4]);
      text.push_back(kHex[c & 15]);
    }
  }
  return text;
}

bool ReadWitnessText(std::string_view witness, std::string_view prefix,
                     std::vector<WitnessField>& fields) {
  fields.clear();
  if (!witness.starts_with(prefix)) return false;
  witness.remove_prefix(prefix.size());
  for (;;) {
    const size_t comma = witness.find(',');
    WitnessField field;
    if (!ReadField(witness.substr(0, comma), field)) return false;
    fields.push_back(std::move(field));
    // Only the last field has no comma after it. A witness that is the prefix alone, or one with a
    // trailing comma, yields an empty field and fails.
    if (comma == std::string_view::npos) return true;
    witness.remove_prefix(comma + 1);
  }
}

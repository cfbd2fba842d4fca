#include "OraEval.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>

namespace oraeval {

namespace {

// ORA numbers the evaluator answers with.
constexpr int kInvalidIdentifier = 904;      // ORA-00904
constexpr int kNotAllVariablesBound = 1008;  // ORA-01008
constexpr int kInvalidArgumentCount = 909;   // ORA-00909
constexpr int kBadUnistrEscape = 30186;      // ORA-30186
constexpr int kInconsistentTypes = 932;      // ORA-00932
constexpr int kInvalidNumber = 1722;         // ORA-01722
constexpr int kDivisorIsZero = 1476;         // ORA-01476
constexpr int kInvalidRowid = 1410;          // ORA-01410
constexpr int kFormatNotRecognized = 1821;   // ORA-01821
constexpr int kFormatEndsEarly = 1830;       // ORA-01830
constexpr int kInputTooShort = 1840;         // ORA-01840
constexpr int kYearOutOfRange = 1841;        // ORA-01841
constexpr int kInvalidMonth = 1843;          // ORA-01843
constexpr int kInvalidDay = 1847;            // ORA-01847
constexpr int kHour12OutOfRange = 1849;      // ORA-01849
constexpr int kHourOutOfRange = 1850;        // ORA-01850
constexpr int kMinuteOutOfRange = 1851;      // ORA-01851
constexpr int kSecondOutOfRange = 1852;      // ORA-01852
constexpr int kNotNumeric = 1858;            // ORA-01858
constexpr int kLiteralMismatch = 1861;       // ORA-01861
constexpr int kInvalidNumberFormat = 1481;   // ORA-01481

// Index 0 to 11 stands for months 1 to 12: FormatDate reads kMonths[month - 1], and ParseDate
// turns a found index back into a month by adding 1.
constexpr std::array<const char*, 12> kMonths = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                                 "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};

// Only ASCII letters change; bytes from 0x80 up stay as they are, so the no-case helpers below
// compare accented letters exactly.
unsigned char Upper(unsigned char c) { return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c; }

// Texts of different lengths never match; otherwise only ASCII case is ignored, so "hh24" equals
// "HH24".
bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Upper(static_cast<unsigned char>(a[i])) != Upper(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

// SplitFormat uses this to match an element at its current position; a prefix longer than the text
// never matches.
bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && EqualsNoCase(text.substr(0, prefix.size()), prefix);
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsAlnum(char c) { return IsDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Case folding of Windows-1252 letters, the client's character set.
unsigned char FoldCase(unsigned char c) {
  // ASCII uppercase letters move 32 up to their lowercase form: 'A' (0x41) becomes 'a' (0x61).
  if (c >= 'A' && c <= 'Z') return static_cast<unsigned char>(c + 32);
  // The range skips 0xD7, which maps to itself; every other byte in the range folds 32 up, like
  // ASCII.
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return static_cast<unsigned char>(c + 32);
  switch (c) {
    case 0x8A: return 0x9A;  // S caron
    case 0x8C: return 0x9C;  // OE
    case 0x8E: return 0x9E;  // Z caron
    case 0x9F: return 0xFF;  // Y diaeresis
    default: return c;
  }
}

// Blanks, control characters and ASCII punctuation, and the no-break space.
bool IsIgnorable(unsigned char c) {
  // Only ASCII bytes and 0xA0 can be ignorable; every byte from 0x80 up other than 0xA0 stays in a
  // linguistic key.
  if (c <= 0x20 || c == 0x7F || c == 0xA0) return true;
  return c < 0x80 && !IsAlnum(static_cast<char>(c));
}

// linguistic makes SortKey drop ignorable bytes; fold_case makes it fold letters through FoldCase.
struct SortRule {
  bool linguistic;
  bool fold_case;
};

// Strips a "_CI" suffix in any case, then accepts BINARY and the three linguistic names;
// "german_ci" gives {true, true} and "BINARY" gives {false, false}. Any other name returns false
// and leaves rule untouched, and a name of just "_CI" is not stripped because it needs more than
// three characters.
bool RuleOf(std::string_view name, SortRule& rule) {
  std::string_view base = name;
  bool ci = false;
  if (base.size() > 3 && EqualsNoCase(base.substr(base.size() - 3), "_CI")) {
    ci = true;
    base.remove_suffix(3);
  }
  if (EqualsNoCase(base, "BINARY")) {
    rule = {false, ci};
    return true;
  }
  for (std::string_view linguistic : {"GERMAN", "XGERMAN", "GENERIC_M"}) {
    if (EqualsNoCase(base, linguistic)) {
      rule = {true, ci};
      return true;
    }
  }
  return false;
}

// Compares as unsigned bytes, so bytes from 0x80 up sort after ASCII; when one text is a prefix of
// the other, the shorter sorts first: "AB" before "ABC".
int CompareBytes(std::string_view a, std::string_view b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    const auto x = static_cast<unsigned char>(a[i]);
    const auto y = static_cast<unsigned char>(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

// Takes copies so that padding leaves the caller's texts alone. Padded, "A" and "A  " are equal;
// unpadded, "A" sorts before "A ". With break_ties, texts whose keys are equal, such as "a-b" and
// "ab" under GERMAN, are ordered by their raw bytes, so a sort that asks for it never leaves two
// different texts equal.
int CompareTexts(std::string a, std::string b, bool padded, std::string_view sort,
                 bool break_ties) {
  if (padded) {
    // Blank-padded semantics: the shorter value is filled with blanks first.
    const size_t n = std::max(a.size(), b.size());
    a.resize(n, ' ');
    b.resize(n, ' ');
  }
  int result = CompareBytes(SortKey(a, sort), SortKey(b, sort));
  if (result == 0 && break_ties) result = CompareBytes(a, b);
  return result;
}

// Counts days from 1970-01-01 in the proleptic Gregorian calendar; years are shifted to begin in
// March so that a leap day ends the year, and cut into 400-year eras of 146097 days. Example:
// 2000-03-01 gives era 5, year of era 0, day of year 0, so 5 * 146097 - 719468 = 11017.
int64_t DaysFromCivil(int64_t y, int m, int d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// Inverse of DaysFromCivil. Example: z = 0 becomes 719468, era 4, day of era 135080, year of era
// 369, day of year 306, mp 10, so day 1, month 1 and year 369 + 1600 + 1 = 1970.
void CivilFromDays(int64_t z, int& year, int& month, int& day) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  year = static_cast<int>(yoe + era * 400 + (month <= 2 ? 1 : 0));
}

bool IsLeap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }
// m must be 1 to 12, as it indexes kDays; February gets 29 in Gregorian leap years, so 2000 has 29
// and 1900 has 28.
int LastDay(int64_t y, int m) {
  static constexpr std::array<int, 12> kDays = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeap(y) ? 29 : kDays[static_cast<size_t>(m - 1)];
}

// One element of a format model.
enum class Element {
  kYear4,
  kYear2,
  kMonth,
  kMonthName,
  kDay,
  kHour24,
  kHour12,
  kMinute,
  kSecond,
  // Only a timestamp can be formatted with it; ParseDate rejects it, since a DATE keeps no
  // fraction.
  kFraction,
  kMeridian,
  // Written as "X" in a model; FormatDate writes a '.' for it, and ParseDate takes one punctuation
  // character for it.
  kRadix,
  // Quoted text without its quotes, or one punctuation or blank character of the model.
  kLiteral
};

struct FormatItem {
  Element element;
  int width;            // digits of a numeric element; fraction digits
  std::string literal;  // kLiteral; for kMonthName/kMeridian the element as written
};

// Tries longer elements before shorter ones sharing their start, so "HH24" is not read as "HH"
// followed by "24". Example: "dd.mm.yyyy hh24:mi:ss" gives DD, '.', MM, '.', YYYY, ' ', HH24, ':',
// MI, ':', SS. An unclosed quote or an unknown letter returns ORA-01821, leaving items holding
// what was split so far.
int SplitFormat(std::string_view format, std::vector<FormatItem>& items) {
  items.clear();
  for (size_t i = 0; i < format.size();) {
    const std::string_view rest = format.substr(i);
    auto take = [&](Element e, int width, size_t length) {
      items.push_back({e, width, std::string(rest.substr(0, length))});
      i += length;
    };
    // The text between the quotes becomes one literal; its letters are not read as elements.
    if (rest[0] == '"') {
      const size_t end = rest.find('"', 1);
      if (end == std::string_view::npos) return kFormatNotRecognized;
      items.push_back({Element::kLiteral, 0, std::string(rest.substr(1, end - 1))});
      i += end + 1;
    } else if (StartsWithNoCase(rest, "HH24")) {
      take(Element::kHour24, 2, 4);
    } else if (StartsWithNoCase(rest, "HH12")) {
      take(Element::kHour12, 2, 4);
    } else if (StartsWithNoCase(rest, "HH")) {
      take(Element::kHour12, 2, 2);
    } else if (StartsWithNoCase(rest, "YYYY") || StartsWithNoCase(rest, "RRRR")) {
      take(Element::kYear4, 4, 4);
    } else if (StartsWithNoCase(rest, "YY") || StartsWithNoCase(rest, "RR")) {
      take(Element::kYear2, 2, 2);
    } else if (StartsWithNoCase(rest, "MON")) {
      take(Element::kMonthName, 3, 3);
    } else if (StartsWithNoCase(rest, "MM")) {
      take(Element::kMonth, 2, 2);
    } else if (StartsWithNoCase(rest, "MI")) {
      take(Element::kMinute, 2, 2);
    } else if (StartsWithNoCase(rest, "DD")) {
      take(Element::kDay, 2, 2);
    } else if (StartsWithNoCase(rest, "SS")) {
      take(Element::kSecond, 2, 2);
    } else if (StartsWithNoCase(rest, "FF")) {
      // FF alone means six digits; FF1 to FF9 set the count and take three characters, so "FF3"
      // gives width 3.
      int digits = 6;
      size_t length = 2;
      if (rest.size() > 2 && rest[2] >= '1' && rest[2] <= '9') {
        digits = rest[2] - '0';
        length = 3;
      }
      take(Element::kFraction, digits, length);
    } else if (StartsWithNoCase(rest, "AM") || StartsWithNoCase(rest, "PM")) {
      take(Element::kMeridian, 2, 2);
    } else if (StartsWithNoCase(rest, "X")) {
      take(Element::kRadix, 0, 1);
    } else if (!IsAlnum(rest[0])) {
      items.push_back({Element::kLiteral, 0, std::string(1, rest[0])});
      ++i;
    } else {
      return kFormatNotRecognized;
    }
  }
  return 0;
}

// Letters as the element is written: "MON" gives MAR, "Mon" Mar, "mon" mar.
std::string InCaseOf(std::string_view model, std::string_view upper) {
  std::string out(upper);
  const bool first_lower = !model.empty() && model[0] >= 'a' && model[0] <= 'z';
  const bool second_lower = model.size() > 1 && model[1] >= 'a' && model[1] <= 'z';
  for (size_t i = 0; i < out.size(); ++i) {
    // The first letter follows the model's first letter and the rest follow its second: "Mon"
    // gives "Mar", "mON" gives "mAR".
    const bool lower = i == 0 ? first_lower : second_lower;
    if (lower && out[i] >= 'A' && out[i] <= 'Z') out[i] = static_cast<char>(out[i] + 32);
  }
  return out;
}

// Writes the magnitude without a sign, padded with zeros to width but never cut: Digits(7, 2) is
// "07" and Digits(12345, 4) is "12345".
std::string Digits(int64_t value, int width) {
  std::string text = std::to_string(value < 0 ? -value : value);
  if (static_cast<int>(text.size()) < width)
    text.insert(0, static_cast<size_t>(width) - text.size(), '0');
  return text;
}

// Relabels the value's type without converting its contents, as for ROWID texts.
Value AsType(Value v, Type type) {
  v.type = type;
  return v;
}

// Returns ORA-00909 when the argument count lies outside [low, high], else 0.
int ArgCount(const Expr& e, size_t low, size_t high) {
  return e.args.size() < low || e.args.size() > high ? kInvalidArgumentCount : 0;
}

int CallFunction(const Expr& e, const RowContext& row, Value& out);

// Both operands are evaluated before the NULL test, so an error in either one is reported even if
// the other is NULL. A NULL result is a DATE when the left operand is a date or timestamp,
// otherwise a NUMBER.
int Arithmetic(const Expr& e, const RowContext& row, Value& out) {
  Value a, b;
  if (int ora = Evaluate(*e.args[0], row, a)) return ora;
  if (int ora = Evaluate(*e.args[1], row, b)) return ora;
  const bool a_time = a.type == Type::kDate || a.type == Type::kTimestamp;
  if (a.null || b.null) {
    out = Value::Null(a_time ? Type::kDate : Type::kNumber);
    return 0;
  }
  if (a_time && (e.kind == ExprKind::kAdd || e.kind == ExprKind::kSubtract)) {
    // A date plus or minus a number of days, cut to the second.
    Value days;
    if (int ora = ToNumber(b, days)) return ora;
    const double sign = e.kind == ExprKind::kAdd ? 1 : -1;
    // Days become seconds rounded half up: 1.5 days is 129600 seconds, so 2024-01-01 00:00:00 plus
    // 1.5 gives 2024-01-02 12:00:00.
    const auto seconds = static_cast<int64_t>(std::floor(sign * days.number * 86400 + 0.5));
    const int64_t total = a.time.days * 86400 + a.time.seconds + seconds;
    DateTime t;
    // Floor division keeps seconds in 0 to 86399 when the total is negative: a total of -1 gives
    // day -1 and 86399 seconds.
    t.days = total >= 0 ? total / 86400 : -((-total + 86399) / 86400);
    t.seconds = static_cast<int32_t>(total - t.days * 86400);
    out = Value::Time(t, Type::kDate);
    return 0;
  }
  Value x, y;
  if (int ora = ToNumber(a, x)) return ora;
  if (int ora = ToNumber(b, y)) return ora;
  switch (e.kind) {
    case ExprKind::kAdd: out = Value::Number(x.number + y.number); break;
    case ExprKind::kSubtract: out = Value::Number(x.number - y.number); break;
    case ExprKind::kMultiply: out = Value::Number(x.number * y.number); break;
    // Reached by kDivide; a zero divisor returns ORA-01476 before dividing.
    default:
      if (y.number == 0) return kDivisorIsZero;
      out = Value::Number(x.number / y.number);
  }
  return 0;
}

// Operands are evaluated left to right and converted by ToText, so a number is written by
// NumberText: 'x'||0.5 gives "x.5". The operand types, NULL ones included, decide between CHAR and
// VARCHAR2.
int Concat(const Expr& e, const RowContext& row, Value& out) {
  // A NULL operand counts as the empty text; both CHAR give CHAR.
  std::string text;
  bool both_char = true;
  for (const auto& arg : e.args) {
    Value v;
    if (int ora = Evaluate(*arg, row, v)) return ora;
    both_char = both_char && v.type == Type::kChar;
    if (v.null) continue;
    Value t;
    if (int ora = ToText(v, *row.nls, t)) return ora;
    text += t.text;
  }
  out = Value::Text(std::move(text), both_char ? Type::kChar : Type::kVarchar2);
  return 0;
}

// Converts v to the type class of model (DECODE's and NVL's rule).
int ConvertLike(const Value& v, const Value& model, const Nls& nls, Value& out) {
  if (v.null) {
    out = Value::Null(model.type);
    return 0;
  }
  switch (model.type) {
    case Type::kNumber: return ToNumber(v, out);
    case Type::kDate:
    case Type::kTimestamp: return ToDate(v, nls, model.type, out);
    case Type::kRowid: return ToRowid(v, out);
    default: return ToText(v, nls, out);
  }
}

// Evaluates lazily: the expression and the first pair come first, and each later search or result
// only when the scan reaches it, so an error in an unreached argument never shows. The expression
// and every search are converted to the first search's type class before comparing.
// DECODE(BewUkz,4,1,0) has four arguments: one pair plus a default.
int Decode(const Expr& e, const RowContext& row, Value& out) {
  if (e.args.size() < 3) return kInvalidArgumentCount;
  Value expr, first_search, first_result;
  if (int ora = Evaluate(*e.args[0], row, expr)) return ora;
  if (int ora = Evaluate(*e.args[1], row, first_search)) return ora;
  if (int ora = Evaluate(*e.args[2], row, first_result)) return ora;
  // The return value takes the first result's type; CHAR or NULL give VARCHAR2.
  Value result_model = first_result;
  if (first_result.null || first_result.type == Type::kChar) result_model.type = Type::kVarchar2;
  // Three arguments give one pair, four give one pair and a default, five give two pairs.
  const size_t pairs = (e.args.size() - 1) / 2;
  for (size_t p = 0; p < pairs; ++p) {
    Value search = first_search;
    if (p > 0) {
      if (int ora = Evaluate(*e.args[1 + 2 * p], row, search)) return ora;
    }
    bool match = false;
    if (expr.null || search.null) {
      match = expr.null && search.null;  // two NULLs are equal here
    } else {
      Value x, y;
      if (int ora = ConvertLike(expr, first_search, *row.nls, x)) return ora;
      if (int ora = ConvertLike(search, first_search, *row.nls, y)) return ora;
      int order = 0;
      // Character data compare nonpadded; NLS_COMP applies as to conditions.
      if (int ora = CompareValues(x, y, *row.nls, Collation::kCondition, false, order)) return ora;
      match = order == 0;
    }
    if (match) {
      Value result = first_result;
      if (p > 0) {
        if (int ora = Evaluate(*e.args[2 + 2 * p], row, result)) return ora;
      }
      return ConvertLike(result, result_model, *row.nls, out);
    }
  }
  // An even argument count means the last argument is the default.
  if (e.args.size() % 2 == 0) {
    Value fallback;
    if (int ora = Evaluate(*e.args.back(), row, fallback)) return ora;
    return ConvertLike(fallback, result_model, *row.nls, out);
  }
  // No match and no default give a NULL typed like the first result.
  out = Value::Null(result_model.type);
  return 0;
}

// UNISTR's text: "\\XXXX" a UTF-16 unit, "\\\\" a backslash, any other byte
// itself. The server keeps the characters in its own character set; the
// stand-in's texts are what the client hands to the session's Windows-1252,
// so each character becomes its Windows-1252 byte, or 0xBF where that lacks
// it (a surrogate pair, outside the set, too).
bool FromUnistr(std::string_view text, std::string& out) {
  // Entry i holds the UTF-16 unit that byte 0x80 + i stands for; a zero entry marks a byte with
  // none, and the unit 0 never reaches the search because it takes the branch below.
  static constexpr std::array<uint16_t, 32> kHigh{
      0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
      0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
      0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      out += text[i];
      continue;
    }
    if (i + 1 < text.size() && text[i + 1] == '\\') {
      out += '\\';
      ++i;
      continue;
    }
    // Exactly four hex digits must follow a lone backslash: "\00E4" gives byte 0xE4, "\20AC" the
    // byte whose kHigh entry holds 0x20AC, while "\41" or "\00G1" return false, which UNISTR
    // reports as ORA-30186.
    unsigned unit = 0;
    const auto [end, ec] =
        std::from_chars(text.data() + i + 1, text.data() + std::min(text.size(), i + 5), unit, 16);
    if (ec != std::errc() || end != text.data() + i + 5) return false;
    i += 4;
    if (unit >= 0xDC00 && unit <= 0xDFFF) continue;  // the low half of a pair: one 0xBF for both
    char byte = static_cast<char>(0xBF);
    if (unit < 0x80 || (unit >= 0xA0 && unit <= 0xFF)) {
      byte = static_cast<char>(unit);
    } else {
      const auto* at = std::find(kHigh.begin(), kHigh.end(), unit);
      if (unit != 0 && at != kHigh.end()) byte = static_cast<char>(0x80 + (at - kHigh.begin()));
    }
    out += byte;
  }
  return true;
}

// DECODE is dispatched before any argument is evaluated because it evaluates its arguments lazily.
// Every other function evaluates all arguments left to right first, so an argument's error is
// reported before a wrong argument count. Names compare exactly; an unknown name returns
// ORA-00904.
int CallFunction(const Expr& e, const RowContext& row, Value& out) {
  const std::string& f = e.name;
  std::vector<Value> args;
  if (f == "DECODE") return Decode(e, row, out);
  for (const auto& arg : e.args) {
    Value v;
    if (int ora = Evaluate(*arg, row, v)) return ora;
    args.push_back(std::move(v));
  }
  const Nls& nls = *row.nls;
  // The result takes the first argument's type class, with CHAR as VARCHAR2, even when that
  // argument is NULL: NVL of a NULL NUMBER and '5' gives the number 5.
  if (f == "NVL") {
    if (int ora = ArgCount(e, 2, 2)) return ora;
    Value model = args[0];
    if (model.type == Type::kChar) model.type = Type::kVarchar2;
    if (!args[0].null) return ConvertLike(args[0], model, nls, out);
    return ConvertLike(args[1], model, nls, out);
  }
  if (f == "UNISTR") {
    if (int ora = ArgCount(e, 1, 1)) return ora;
    if (args[0].null) {
      out = Value::Null();
      return 0;
    }
    Value text;
    if (int ora = ToText(args[0], nls, text)) return ora;
    std::string result;
    if (!FromUnistr(text.text, result)) return kBadUnistrEscape;
    out = Value::Text(std::move(result));
    return 0;
  }
  // The second argument is a set of characters removed from the right: RTRIM(x, ' '||chr(9)) takes
  // trailing blanks and tabs off "ab \t " to leave "ab". The set is checked for NULL before the
  // text; a text made only of set characters gives an empty text.
  if (f == "RTRIM") {
    if (int ora = ArgCount(e, 1, 2)) return ora;
    std::string set = " ";
    if (args.size() == 2) {
      if (args[1].null) {
        out = Value::Null();
        return 0;
      }
      Value s;
      if (int ora = ToText(args[1], nls, s)) return ora;
      set = s.text;
    }
    if (args[0].null) {
      out = Value::Null();
      return 0;
    }
    Value text;
    if (int ora = ToText(args[0], nls, text)) return ora;
    const size_t end = text.text.find_last_not_of(set);
    out = Value::Text(end == std::string::npos ? std::string() : text.text.substr(0, end + 1));
    return 0;
  }
  // A DATE argument passes through unchanged; any other value becomes text and is parsed by the
  // given model or else by NLS_DATE_FORMAT, as in TO_DATE('20240131235959','yyyymmddhh24miss').
  if (f == "TO_DATE") {
    if (int ora = ArgCount(e, 1, 2)) return ora;
    if (args[0].null || (args.size() == 2 && args[1].null)) {
      out = Value::Null(Type::kDate);
      return 0;
    }
    if (args[0].type == Type::kDate) {
      out = args[0];
      return 0;
    }
    Value text;
    if (int ora = ToText(args[0], nls, text)) return ora;
    std::string format = nls.date_format;
    if (args.size() == 2) {
      Value f2;
      if (int ora = ToText(args[1], nls, f2)) return ora;
      format = f2.text;
    }
    DateTime t;
    if (int ora = ParseDate(text.text, format, t)) return ora;
    out = Value::Time(t, Type::kDate);
    return 0;
  }
  // With one argument the value is written by the session's formats; with a model, dates and
  // timestamps go through FormatDate, and a number with a model returns ORA-01481.
  if (f == "TO_CHAR") {
    if (int ora = ArgCount(e, 1, 2)) return ora;
    if (args[0].null) {
      out = Value::Null();
      return 0;
    }
    if (args.size() == 1) return ToText(args[0], nls, out);
    if (args[1].null) {
      out = Value::Null();
      return 0;
    }
    Value format;
    if (int ora = ToText(args[1], nls, format)) return ora;
    if (args[0].type == Type::kDate || args[0].type == Type::kTimestamp) {
      std::string text;
      if (int ora = FormatDate(args[0].time, format.text, args[0].type == Type::kTimestamp, text))
        return ora;
      out = Value::Text(std::move(text));
      return 0;
    }
    return kInvalidNumberFormat;  // no number format models here
  }
  if (f == "CAST") {
    // The parser gives the target type's name as the second argument: DATE
    // or TIMESTAMP. A date becomes a timestamp with no fraction, a
    // timestamp a date cut to the second.
    if (int ora = ArgCount(e, 2, 2)) return ora;
    const Type type = args[1].text == "DATE" ? Type::kDate : Type::kTimestamp;
    // A text cast to TIMESTAMP returns ORA-00932 from ToDate; only dates and timestamps convert
    // between each other.
    return ToDate(args[0], nls, type, out);
  }
  if (f == "ADD_MONTHS") {
    if (int ora = ArgCount(e, 2, 2)) return ora;
    if (args[0].null || args[1].null) {
      out = Value::Null(Type::kDate);
      return 0;
    }
    Value date, months;
    if (int ora = ToDate(args[0], nls, Type::kDate, date)) return ora;
    // The month count is truncated toward zero: 1.9 adds one month, -1.9 subtracts one. A
    // timestamp argument is first cut to a DATE.
    if (int ora = ToNumber(args[1], months)) return ora;
    out = Value::Time(AddMonths(date.time, static_cast<int64_t>(std::trunc(months.number))),
                      Type::kDate);
    return 0;
  }
  if (f == "CHR") {
    if (int ora = ArgCount(e, 1, 1)) return ora;
    if (args[0].null) {
      out = Value::Null();
      return 0;
    }
    Value code;
    if (int ora = ToNumber(args[0], code)) return ora;
    const auto n = static_cast<int64_t>(std::trunc(code.number));
    // Truncates the code, then wraps it into 0 to 255, negatives included: 265 gives byte 9 and -1
    // gives byte 255.
    out = Value::Text(std::string(1, static_cast<char>(((n % 256) + 256) % 256)));
    return 0;
  }
  return kInvalidIdentifier;
}

}  // namespace

// True for the names RuleOf accepts: BINARY, GERMAN, XGERMAN and GENERIC_M, each with or without
// "_CI".
bool IsKnownSort(std::string_view name) {
  SortRule rule{};
  return RuleOf(name, rule);
}

// An unknown sort acts as BINARY and keeps every byte. Example for "A-b": BINARY keeps "A-b",
// BINARY_CI gives "a-b", GERMAN gives "Ab", GERMAN_CI gives "ab".
std::string SortKey(std::string_view text, std::string_view sort) {
  SortRule rule{};
  if (!RuleOf(sort, rule)) rule = {false, false};
  std::string key;
  key.reserve(text.size());
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    if (rule.linguistic && IsIgnorable(c)) continue;
    key.push_back(static_cast<char>(rule.fold_case ? FoldCase(c) : c));
  }
  return key;
}

// Seconds count from midnight; no field is range-checked, so callers pass values already checked.
DateTime DaysAndTime(int year, int month, int day, int hour, int minute, int second, int micros) {
  return {DaysFromCivil(year, month, day), hour * 3600 + minute * 60 + second, micros};
}

// Expects seconds in 0 to 86399, as Arithmetic and DaysAndTime produce them.
void CivilOf(const DateTime& t, int& year, int& month, int& day, int& hour, int& minute,
             int& second) {
  CivilFromDays(t.days, year, month, day);
  hour = t.seconds / 3600;
  minute = t.seconds / 60 % 60;
  second = t.seconds % 60;
}

// Months are counted from year 0 and split back by floor division, so a negative count moves into
// earlier years. The time of day is kept. Examples: 2024-01-31 plus 1 gives 2024-02-29, 2024-02-29
// plus 12 gives 2025-02-28, 2023-02-28 plus 1 gives 2023-03-31, but 2024-02-28 plus 1 gives
// 2024-03-28, since 28 is not February 2024's last day.
DateTime AddMonths(const DateTime& t, int64_t months) {
  int year, month, day;
  CivilFromDays(t.days, year, month, day);
  const int64_t index = static_cast<int64_t>(year) * 12 + (month - 1) + months;
  const int64_t new_year = index >= 0 ? index / 12 : -((-index + 11) / 12);
  const int new_month = static_cast<int>(index - new_year * 12) + 1;
  const int last = LastDay(new_year, new_month);
  // The last day of a month, or a day the target month lacks, gives the
  // target month's last day.
  const int new_day = (day == LastDay(year, month) || day > last) ? last : day;
  DateTime out = t;
  out.days = DaysFromCivil(new_year, new_month, new_day);
  return out;
}

// Local wall-clock time; the microseconds come from the same clock reading as the seconds, and are
// 0 when with_micros is false.
DateTime LocalNow(bool with_micros) {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
#ifdef _WIN32
  localtime_s(&local, &seconds);
#else
  localtime_r(&seconds, &local);
#endif
  const auto micros =
      std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count() %
      1000000;
  return DaysAndTime(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                     local.tm_min, local.tm_sec, with_micros ? static_cast<int>(micros) : 0);
}

// Writes each item in model order. Example: 2024-03-05 07:08:09 with 'yyyymmddhh24miss' gives
// "20240305070809". HH12 writes hour 0 as 12, and the meridian reads AM before noon. For FF3 and
// 123456 microseconds the fraction is "123"; FF9 gives "123456000". A fraction element on a DATE
// returns ORA-01821.
int FormatDate(const DateTime& t, std::string_view format, bool is_timestamp, std::string& out) {
  std::vector<FormatItem> items;
  if (int ora = SplitFormat(format, items)) return ora;
  int year, month, day, hour, minute, second;
  CivilOf(t, year, month, day, hour, minute, second);
  out.clear();
  for (const FormatItem& item : items) {
    switch (item.element) {
      case Element::kYear4: out += Digits(year, 4); break;
      case Element::kYear2: out += Digits(year % 100, 2); break;
      case Element::kMonth: out += Digits(month, 2); break;
      case Element::kMonthName:
        out += InCaseOf(item.literal, kMonths[static_cast<size_t>(month - 1)]);
        break;
      case Element::kDay: out += Digits(day, 2); break;
      case Element::kHour24: out += Digits(hour, 2); break;
      case Element::kHour12: out += Digits(hour % 12 == 0 ? 12 : hour % 12, 2); break;
      case Element::kMinute: out += Digits(minute, 2); break;
      case Element::kSecond: out += Digits(second, 2); break;
      case Element::kFraction:
        if (!is_timestamp) return kFormatNotRecognized;
        out += Digits(t.micros, 6).substr(0, static_cast<size_t>(std::min(item.width, 6)));
        if (item.width > 6) out.append(static_cast<size_t>(item.width - 6), '0');
        break;
      case Element::kMeridian: out += InCaseOf(item.literal, hour < 12 ? "AM" : "PM"); break;
      case Element::kRadix: out += '.'; break;
      case Element::kLiteral: out += item.literal; break;
    }
  }
  return 0;
}

// Numeric elements read up to their width in digits, so 'yyyymmdd' splits "20240305", yet fewer
// digits are taken when a non-digit follows: "5.3.2024" parses with 'dd.mm.yyyy'. Text that ends
// before an element returns ORA-01840. Range checks run after the walk, in the order year, month,
// day, 12-hour, hour, minute, second.
int ParseDate(std::string_view text, std::string_view format, DateTime& out) {
  std::vector<FormatItem> items;
  if (int ora = SplitFormat(format, items)) return ora;
  // What the model does not give: the current year and month, day 1, midnight.
  int year, month, day, hour, minute, second;
  CivilOf(LocalNow(false), year, month, day, hour, minute, second);
  day = 1;
  hour = minute = second = 0;
  int hour12 = -1;
  bool pm = false;
  size_t at = 0;
  for (const FormatItem& item : items) {
    if (item.element == Element::kLiteral || item.element == Element::kRadix) {
      // Punctuation in the model matches any punctuation or blank in the text.
      const size_t n = item.element == Element::kRadix ? 1 : item.literal.size();
      // Each model character of a literal consumes one text character that is not a letter or
      // digit: '.' in the model matches '-', '/' or a blank.
      for (size_t k = 0; k < n; ++k) {
        if (at >= text.size()) return kInputTooShort;
        if (IsAlnum(text[at])) return kLiteralMismatch;
        ++at;
      }
      continue;
    }
    if (at >= text.size()) return kInputTooShort;
    if (item.element == Element::kMonthName || item.element == Element::kMeridian) {
      // Takes three characters for a month name and two for AM or PM; near the end of the text the
      // word can be shorter and then fails to match.
      const std::string_view word = text.substr(at, 2 + (item.element == Element::kMonthName));
      if (item.element == Element::kMeridian) {
        if (EqualsNoCase(word, "AM") || EqualsNoCase(word, "PM")) {
          pm = EqualsNoCase(word, "PM");
        } else {
          return kLiteralMismatch;
        }
      } else {
        auto found = std::find_if(kMonths.begin(), kMonths.end(),
                                  [&](const char* m) { return EqualsNoCase(word, m); });
        if (found == kMonths.end()) return kInvalidMonth;
        month = static_cast<int>(found - kMonths.begin()) + 1;
      }
      at += word.size();
      continue;
    }
    if (item.element == Element::kFraction) return kFormatNotRecognized;  // DATE keeps none
    int64_t number = 0;
    int digits = 0;
    while (digits < item.width && at < text.size() && IsDigit(text[at])) {
      number = number * 10 + (text[at++] - '0');
      ++digits;
    }
    // An element with no digit at its position returns ORA-01858.
    if (digits == 0) return kNotNumeric;
    const int n = static_cast<int>(number);
    switch (item.element) {
      case Element::kYear4: year = n; break;
      // Two-digit years below 50 go to 2000 onward, others to 1900 onward: "49" gives 2049 and
      // "50" gives 1950.
      case Element::kYear2: year = n < 50 ? 2000 + n : 1900 + n; break;
      case Element::kMonth: month = n; break;
      case Element::kDay: day = n; break;
      case Element::kHour24: hour = n; break;
      case Element::kHour12: hour12 = n; break;
      case Element::kMinute: minute = n; break;
      case Element::kSecond: second = n; break;
      default: break;
    }
  }
  // Anything but blanks after the last element returns ORA-01830.
  if (text.substr(at).find_first_not_of(' ') != std::string_view::npos) return kFormatEndsEarly;
  if (year < 1 || year > 9999) return kYearOutOfRange;
  if (month < 1 || month > 12) return kInvalidMonth;
  if (day < 1 || day > LastDay(year, month)) return kInvalidDay;
  if (hour12 != -1) {
    if (hour12 < 1 || hour12 > 12) return kHour12OutOfRange;
    // 12 AM becomes hour 0, 12 PM hour 12 and 1 PM hour 13.
    hour = hour12 % 12 + (pm ? 12 : 0);
  }
  if (hour > 23) return kHourOutOfRange;
  if (minute > 59) return kMinuteOutOfRange;
  if (second > 59) return kSecondOutOfRange;
  out = DaysAndTime(year, month, day, hour, minute, second, 0);
  return 0;
}

// Whole numbers below 1e15 in magnitude are written exactly; others by "%.15g" with the leading
// zero removed: 3 gives "3", 0.5 ".5", -0.25 "-.25", 1e20 "1e+20".
std::string NumberText(double n) {
  if (n == std::trunc(n) && std::fabs(n) < 1e15) {
    return std::to_string(static_cast<int64_t>(n));
  }
  std::array<char, 40> buffer{};
  std::snprintf(buffer.data(), buffer.size(), "%.15g", n);
  std::string text = buffer.data();
  // Oracle writes no zero before the decimal point: .5, -.5.
  if (text.rfind("0.", 0) == 0) text.erase(0, 1);
  if (text.rfind("-0.", 0) == 0) text.erase(1, 1);
  return text;
}

// Character types and ROWID keep their text, numbers go through NumberText, and dates and
// timestamps use the session's date or timestamp format; any other type returns ORA-00932.
int ToText(const Value& v, const Nls& nls, Value& out) {
  if (v.null) {
    out = Value::Null();
    return 0;
  }
  switch (v.type) {
    case Type::kVarchar2:
    case Type::kChar:
    case Type::kRowid: out = Value::Text(v.text); return 0;
    case Type::kNumber: out = Value::Text(NumberText(v.number)); return 0;
    case Type::kDate:
    case Type::kTimestamp: {
      std::string text;
      const bool ts = v.type == Type::kTimestamp;
      if (int ora = FormatDate(v.time, ts ? nls.timestamp_format : nls.date_format, ts, text))
        return ora;
      out = Value::Text(std::move(text));
      return 0;
    }
  }
  return kInconsistentTypes;
}

// NUMBER passes through, and a non-character type returns ORA-00932. Example: " -1.5E2 " gives
// -150; ".5" and "5." are accepted, while an empty or blank text, "E5", "1e" and "1.2.3" return
// ORA-01722.
int ToNumber(const Value& v, Value& out) {
  if (v.null) {
    out = Value::Null(Type::kNumber);
    return 0;
  }
  if (v.type == Type::kNumber) {
    out = v;
    return 0;
  }
  if (!v.IsCharacter()) return kInconsistentTypes;
  // [blanks][+|-]digits[.digits][E[+|-]digits][blanks], read without the locale.
  std::string_view s = v.text;
  const size_t first = s.find_first_not_of(' ');
  if (first == std::string_view::npos) return kInvalidNumber;
  // Only blanks are trimmed, so a text with a surrounding tab fails with ORA-01722.
  s = s.substr(first, s.find_last_not_of(' ') - first + 1);
  size_t i = 0;
  double sign = 1;
  if (s[i] == '+' || s[i] == '-') sign = s[i++] == '-' ? -1 : 1;
  double mantissa = 0;
  int digits = 0;
  while (i < s.size() && IsDigit(s[i])) mantissa = mantissa * 10 + (s[i++] - '0'), ++digits;
  int scale = 0;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && IsDigit(s[i]))
      mantissa = mantissa * 10 + (s[i++] - '0'), ++digits, --scale;
  }
  if (digits == 0) return kInvalidNumber;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    int esign = 1;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) esign = s[i++] == '-' ? -1 : 1;
    int exponent = 0, edigits = 0;
    while (i < s.size() && IsDigit(s[i])) exponent = exponent * 10 + (s[i++] - '0'), ++edigits;
    if (edigits == 0) return kInvalidNumber;
    scale += esign * exponent;
  }
  if (i != s.size()) return kInvalidNumber;
  out = Value::Number(sign * mantissa * std::pow(10.0, scale));
  return 0;
}

// Dates and timestamps are relabeled to the target type, and a DATE target drops the microseconds.
// A text parses by NLS_DATE_FORMAT only for a DATE target; a text for TIMESTAMP returns ORA-00932.
int ToDate(const Value& v, const Nls& nls, Type type, Value& out) {
  if (v.null) {
    out = Value::Null(type);
    return 0;
  }
  if (v.type == Type::kDate || v.type == Type::kTimestamp) {
    out = Value::Time(v.time, type);
    if (type == Type::kDate) out.time.micros = 0;
    return 0;
  }
  if (!v.IsCharacter()) return kInconsistentTypes;
  if (type == Type::kTimestamp) return kInconsistentTypes;  // no timestamp texts here
  DateTime t;
  if (int ora = ParseDate(v.text, nls.date_format, t)) return ora;
  out = Value::Time(t, type);
  return 0;
}

// Exactly 18 characters, each a letter, digit, '+' or '/': "AAASdQAAEAAAAAAAAA" passes.
bool IsRowidText(std::string_view text) {
  if (text.size() != 18) return false;
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return IsAlnum(c) || c == '+' || c == '/'; });
}

// ROWID passes through; a character text of the wrong shape returns ORA-01410, and any other type
// ORA-00932.
int ToRowid(const Value& v, Value& out) {
  if (v.null) {
    out = Value::Null(Type::kRowid);
    return 0;
  }
  if (v.type == Type::kRowid) {
    out = v;
    return 0;
  }
  if (!v.IsCharacter()) return kInconsistentTypes;
  if (!IsRowidText(v.text)) return kInvalidRowid;
  out = AsType(Value::Text(v.text), Type::kRowid);
  return 0;
}

int CompareValues(const Value& a, const Value& b, const Nls& nls, Collation collation,
                  bool allow_padded, int& result) {
  // ORDER BY always uses the session sort; conditions use it only when linguistic_comp is set,
  // otherwise BINARY.
  const std::string_view sort = collation == Collation::kOrderBy || nls.linguistic_comp
                                    ? std::string_view(nls.sort)
                                    : std::string_view("BINARY");
  // The kind of comparison is chosen in order: two character values compare as texts, then any
  // ROWID side makes both rowids, then any NUMBER side makes both numbers, and the rest compare as
  // dates. Example: NUMBER 10 and the text '10' compare equal. Padding applies only when allowed
  // and both sides are CHAR, and ties are broken only for ORDER BY.
  if (a.IsCharacter() && b.IsCharacter()) {
    const bool padded = allow_padded && a.type == Type::kChar && b.type == Type::kChar;
    result = CompareTexts(a.text, b.text, padded, sort, collation == Collation::kOrderBy);
    return 0;
  }
  Value x, y;
  if (a.type == Type::kRowid || b.type == Type::kRowid) {
    if (int ora = ToRowid(a, x)) return ora;
    if (int ora = ToRowid(b, y)) return ora;
    result = CompareBytes(x.text, y.text);
    return 0;
  }
  if (a.type == Type::kNumber || b.type == Type::kNumber) {
    if (int ora = ToNumber(a, x)) return ora;
    if (int ora = ToNumber(b, y)) return ora;
    result = x.number < y.number ? -1 : (x.number > y.number ? 1 : 0);
    return 0;
  }
  // Dates and timestamps; a text becomes a date by NLS_DATE_FORMAT.
  const Type type =
      a.type == Type::kTimestamp || b.type == Type::kTimestamp ? Type::kTimestamp : Type::kDate;
  // A character side is always parsed as a DATE, even when the other side is a timestamp; the two
  // are then compared as times.
  if (int ora = ToDate(a, nls, a.IsCharacter() ? Type::kDate : type, x)) return ora;
  if (int ora = ToDate(b, nls, b.IsCharacter() ? Type::kDate : type, y)) return ora;
  result = x.time < y.time ? -1 : (x.time > y.time ? 1 : 0);
  return 0;
}

// The kinds Test handles; Evaluate answers each of them with ORA-00932.
bool IsCondition(ExprKind kind) {
  switch (kind) {
    case ExprKind::kAnd:
    case ExprKind::kOr:
    case ExprKind::kNot:
    case ExprKind::kCompare:
    case ExprKind::kIsNull:
    case ExprKind::kIsNotNull: return true;
    default: return false;
  }
}

// Columns match by exact name and the first match wins; a row without names returns ORA-00904.
// Bind positions count from zero, and one past the bound values returns ORA-01008.
int Evaluate(const Expr& e, const RowContext& row, Value& out) {
  switch (e.kind) {
    case ExprKind::kLiteral: out = e.value; return 0;
    case ExprKind::kColumn:
      if (row.names != nullptr) {
        for (size_t i = 0; i < row.names->size(); ++i) {
          if ((*row.names)[i] == e.name) {
            out = (*row.values)[i];
            return 0;
          }
        }
      }
      return kInvalidIdentifier;
    case ExprKind::kBind:
      if (row.binds == nullptr || e.position >= row.binds->size()) return kNotAllVariablesBound;
      out = (*row.binds)[e.position];
      return 0;
    case ExprKind::kRowid: out = AsType(Value::Text(row.rowid), Type::kRowid); return 0;
    case ExprKind::kRownum: out = Value::Number(static_cast<double>(row.rownum)); return 0;
    case ExprKind::kSysdate: out = Value::Time(row.sysdate, Type::kDate); return 0;
    case ExprKind::kSystimestamp: out = Value::Time(row.systimestamp, Type::kTimestamp); return 0;
    case ExprKind::kCall: return CallFunction(e, row, out);
    case ExprKind::kConcat: return Concat(e, row, out);
    case ExprKind::kAdd:
    case ExprKind::kSubtract:
    case ExprKind::kMultiply:
    case ExprKind::kDivide: return Arithmetic(e, row, out);
    case ExprKind::kNegate: {
      Value v;
      if (int ora = Evaluate(*e.args[0], row, v)) return ora;
      // Negating NULL gives a NULL NUMBER; a text operand is converted by ToNumber first, so -'5'
      // gives -5.
      if (v.null) {
        out = Value::Null(Type::kNumber);
        return 0;
      }
      if (int ora = ToNumber(v, out)) return ora;
      out.number = -out.number;
      return 0;
    }
    default: return kInconsistentTypes;  // a condition where a value belongs
  }
}

// Three-valued logic. AND stops at a FALSE left side and OR at a TRUE one without evaluating the
// right side, so an error there is not reported. TRUE AND UNKNOWN gives UNKNOWN, FALSE OR UNKNOWN
// gives UNKNOWN, UNKNOWN OR TRUE gives TRUE, and NOT UNKNOWN stays UNKNOWN.
int Test(const Expr& e, const RowContext& row, Tri& out) {
  switch (e.kind) {
    case ExprKind::kAnd:
    case ExprKind::kOr: {
      const Tri decisive = e.kind == ExprKind::kAnd ? Tri::kFalse : Tri::kTrue;
      Tri left, right;
      if (int ora = Test(*e.args[0], row, left)) return ora;
      if (left == decisive) {
        out = decisive;
        return 0;
      }
      if (int ora = Test(*e.args[1], row, right)) return ora;
      if (right == decisive) {
        out = decisive;
      } else if (left == Tri::kUnknown || right == Tri::kUnknown) {
        out = Tri::kUnknown;
      } else {
        out = e.kind == ExprKind::kAnd ? Tri::kTrue : Tri::kFalse;
      }
      return 0;
    }
    case ExprKind::kNot: {
      Tri inner;
      if (int ora = Test(*e.args[0], row, inner)) return ora;
      out =
          inner == Tri::kUnknown ? Tri::kUnknown : (inner == Tri::kTrue ? Tri::kFalse : Tri::kTrue);
      return 0;
    }
    case ExprKind::kIsNull:
    case ExprKind::kIsNotNull: {
      Value v;
      if (int ora = Evaluate(*e.args[0], row, v)) return ora;
      // IS NULL and IS NOT NULL never give UNKNOWN.
      out = v.null == (e.kind == ExprKind::kIsNull) ? Tri::kTrue : Tri::kFalse;
      return 0;
    }
    case ExprKind::kCompare: {
      Value a, b;
      if (int ora = Evaluate(*e.args[0], row, a)) return ora;
      if (int ora = Evaluate(*e.args[1], row, b)) return ora;
      // A NULL side gives UNKNOWN before any conversion, so comparing NULL with an unparsable text
      // raises no error.
      if (a.null || b.null) {
        out = Tri::kUnknown;
        return 0;
      }
      int order = 0;
      // allow_padded is true here, so CHAR 'abc' equals CHAR 'abc  ' in a condition but not in
      // DECODE.
      if (int ora = CompareValues(a, b, *row.nls, Collation::kCondition, true, order)) return ora;
      bool holds = false;
      switch (e.op) {
        case CompareOp::kEq: holds = order == 0; break;
        case CompareOp::kNe: holds = order != 0; break;
        case CompareOp::kLt: holds = order < 0; break;
        case CompareOp::kLe: holds = order <= 0; break;
        case CompareOp::kGt: holds = order > 0; break;
        case CompareOp::kGe: holds = order >= 0; break;
      }
      out = holds ? Tri::kTrue : Tri::kFalse;
      return 0;
    }
    default:
      return 920;  // ORA-00920 invalid relational operator: a value where a condition belongs
  }
}

}  // namespace oraeval

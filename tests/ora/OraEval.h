// Values and expressions of the client stand-in's evaluator, with Oracle's
// semantics as its SQL reference states them: VARCHAR2 compared nonpadded,
// CHAR and text literals blank-padded, the empty text as NULL, DECODE taking
// two NULLs as equal, RTRIM with a set, TO_DATE and TO_CHAR with a format
// model, CAST to DATE or TIMESTAMP, ADD_MONTHS, SYSDATE and SYSTIMESTAMP, and the session's
// NLS_COMP and NLS_SORT. Every failure is an ORA number, as the server would answer.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace oraeval {

enum class Type : uint8_t { kVarchar2, kChar, kNumber, kDate, kTimestamp, kRowid };

// A point in time: days from 1970-01-01 (proleptic Gregorian), seconds of
// the day, microseconds (DATE keeps none).
struct DateTime {
  int64_t days = 0;
  int32_t seconds = 0;
  int32_t micros = 0;
  auto operator<=>(const DateTime&) const = default;
};

struct Value {
  Type type = Type::kVarchar2;
  bool null = true;
  std::string text;  // character types and ROWID
  double number = 0;
  DateTime time;

  static Value Null(Type type = Type::kVarchar2) { return Value{type, true, {}, 0, {}}; }
  // Oracle keeps no empty text: an empty one is NULL.
  static Value Text(std::string text, Type type = Type::kVarchar2) {
    const bool empty = text.empty();
    return Value{type, empty, std::move(text), 0, {}};
  }
  static Value Number(double n) { return Value{Type::kNumber, false, {}, n, {}}; }
  static Value Time(DateTime t, Type type) { return Value{type, false, {}, 0, t}; }
  bool IsCharacter() const { return type == Type::kVarchar2 || type == Type::kChar; }
};

// How the session compares and sorts texts.
//  - NLS_COMP=BINARY: conditions compare bytes; LINGUISTIC: conditions and
//    DECODE compare by NLS_SORT. ORDER BY always sorts by NLS_SORT.
//  - NLS_SORT names the stand-in knows: BINARY (bytes), BINARY_CI (bytes
//    with case folded), and the linguistic sorts GERMAN, XGERMAN and
//    GENERIC_M, each also with _CI. A linguistic sort is modelled simply:
//    its comparison key drops the ignorable characters (blanks, control
//    characters such as the tab, punctuation) and, with _CI, folds case;
//    keys are compared by their bytes. A real server's sort weighs more
//    (accents, levels), but ignores at least as much as this where it
//    matters here: two texts that differ only in blanks or punctuation.
struct Nls {
  bool linguistic_comp = false;
  std::string sort = "BINARY";
  std::string date_format = "DD-MON-RR";
  std::string timestamp_format = "DD-MON-RR HH.MI.SSXFF AM";
};

bool IsKnownSort(std::string_view name);
// The text an NLS_SORT compares in place of value (the key of the model above).
std::string SortKey(std::string_view text, std::string_view sort);

// Dates.
DateTime DaysAndTime(int year, int month, int day, int hour, int minute, int second, int micros);
void CivilOf(const DateTime& t, int& year, int& month, int& day, int& hour, int& minute,
             int& second);
DateTime AddMonths(const DateTime& t, int64_t months);
// Local time now, as the server's clock (the stand-in's machine).
DateTime LocalNow(bool with_micros);

// Format models of TO_DATE and TO_CHAR: YYYY RRRR YY RR MM MON DD HH24 HH12
// HH MI SS FF[1-9] AM PM X, punctuation, blanks and "quoted text", in any
// case. Return 0 or the ORA number.
int FormatDate(const DateTime& t, std::string_view format, bool is_timestamp, std::string& out);
int ParseDate(std::string_view text, std::string_view format, DateTime& out);

// The canonical text of a number, as TO_CHAR(n) gives it.
std::string NumberText(double n);

// Conversions as Oracle makes them implicitly; 0 or the ORA number.
int ToText(const Value& v, const Nls& nls, Value& out);  // VARCHAR2
int ToNumber(const Value& v, Value& out);
int ToDate(const Value& v, const Nls& nls, Type type, Value& out);
int ToRowid(const Value& v, Value& out);
bool IsRowidText(std::string_view text);

// Compares two non-NULL values: Oracle's comparison rules for their types,
// conditions by NLS_COMP and ORDER BY by NLS_SORT. Texts are compared
// blank-padded when both are CHAR, nonpadded otherwise (padded can be
// switched off, as DECODE does). result is <0, 0, >0; returns 0 or the ORA
// number.
enum class Collation { kCondition, kOrderBy };
int CompareValues(const Value& a, const Value& b, const Nls& nls, Collation collation,
                  bool allow_padded, int& result);

// Expressions ------------------------------------------------------------------

enum class ExprKind : uint8_t {
  kLiteral,  // value
  kColumn,   // name (upper case)
  kBind,     // position (0-based occurrence)
  kRowid,    // the pseudo-column ROWID
  kRownum,   // the pseudo-column ROWNUM
  kSysdate,
  kSystimestamp,
  kCall,    // name, args
  kConcat,  // args[0] || args[1]
  kAdd,
  kSubtract,
  kMultiply,
  kDivide,
  kNegate,  // args[0]
  // Conditions: TRUE, FALSE or UNKNOWN.
  kAnd,
  kOr,
  kNot,
  kCompare,  // args[0] op args[1]
  kIsNull,   // args[0] IS NULL
  kIsNotNull,
};

enum class CompareOp : uint8_t { kEq, kNe, kLt, kLe, kGt, kGe };

struct Expr {
  ExprKind kind = ExprKind::kLiteral;
  Value value;          // kLiteral
  std::string name;     // kColumn, kCall
  size_t position = 0;  // kBind
  CompareOp op = CompareOp::kEq;
  std::vector<std::unique_ptr<Expr>> args;
};

// What an expression sees while it is evaluated for one row.
struct RowContext {
  const Nls* nls = nullptr;
  // The row's columns, in the order of names; empty outside a table.
  const std::vector<std::string>* names = nullptr;
  const std::vector<Value>* values = nullptr;
  std::string rowid;
  int64_t rownum = 0;
  const std::vector<Value>* binds = nullptr;
  DateTime sysdate;  // one time for the whole statement
  DateTime systimestamp;
};

enum class Tri : uint8_t { kFalse, kTrue, kUnknown };

// 0 or the ORA number.
int Evaluate(const Expr& e, const RowContext& row, Value& out);
int Test(const Expr& condition, const RowContext& row, Tri& out);

// True for the condition kinds.
bool IsCondition(ExprKind kind);

}  // namespace oraeval

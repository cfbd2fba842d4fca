#include "OraParse.h"

#include <charconv>
#include <utility>

namespace oraeval {

namespace {

constexpr int kInvalidStatement = 900;    // ORA-00900
constexpr int kInvalidDatatype = 902;     // ORA-00902
constexpr int kMissingKeyword = 905;      // ORA-00905
constexpr int kMissingLeftParen = 906;    // ORA-00906
constexpr int kMissingRightParen = 907;   // ORA-00907
constexpr int kInvalidRelational = 920;   // ORA-00920
constexpr int kFromNotFound = 923;        // ORA-00923
constexpr int kNotProperlyEnded = 933;    // ORA-00933
constexpr int kMissingExpression = 936;   // ORA-00936
constexpr int kUnterminatedQuote = 1756;  // ORA-01756
constexpr int kInvalidCharacter = 911;    // ORA-00911
constexpr int kNotEnoughValues = 947;     // ORA-00947
constexpr int kTooManyValues = 913;       // ORA-00913

// kEnd always closes the token list, so Peek can clamp to it and never read past the end.
enum class Tok : uint8_t { kIdent, kNumber, kString, kBind, kSymbol, kEnd };

struct Token {
  Tok kind;
  std::string text;  // identifiers upper-cased unless quoted
  // Set for a double-quoted identifier, which keeps its case and is never taken as a keyword or a
  // reserved word.
  bool quoted = false;
};

// Only ASCII letters start an identifier, and digits, _, $ and # may follow it, so BEW$1 is one
// identifier while _X fails as an invalid character.
bool IsIdentStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsIdentPart(char c) {
  return IsIdentStart(c) || (c >= '0' && c <= '9') || c == '_' || c == '$' || c == '#';
}
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Only a to z are raised to upper case; every other byte, including non-ASCII ones, passes through
// unchanged.
std::string UpperCase(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return out;
}

// Skips blanks and comments from i; returns false on an unterminated comment.
bool SkipSpace(std::string_view s, size_t& i) {
  while (i < s.size()) {
    const char c = s[i];
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      ++i;
    } else if (s.substr(i, 2) == "--") {
      const size_t end = s.find('\n', i);
      i = end == std::string_view::npos ? s.size() : end + 1;
    } else if (s.substr(i, 2) == "/*") {
      const size_t end = s.find("*/", i + 2);
      if (end == std::string_view::npos) return false;
      i = end + 2;
    } else {
      return true;
    }
  }
  return true;
}

int Tokenize(std::string_view s, std::vector<Token>& tokens) {
  // Two-character operators are tried before single characters, so <= becomes one token and not <
  // followed by =.
  static constexpr std::string_view kTwoCharSymbols[] = {"<>", "!=", "^=", "<=", ">=", "||"};
  size_t i = 0;
  while (true) {
    if (!SkipSpace(s, i)) return kInvalidCharacter;
    if (i >= s.size()) break;
    const char c = s[i];
    if (IsIdentStart(c)) {
      size_t end = i;
      while (end < s.size() && IsIdentPart(s[end])) ++end;
      // Unquoted identifiers are upper-cased here, so keyword tests and column names compare
      // against upper-case text.
      tokens.push_back({Tok::kIdent, UpperCase(s.substr(i, end - i))});
      i = end;
    } else if (c == '"') {
      const size_t end = s.find('"', i + 1);
      // An unclosed double quote gives the invalid-character error, not the unterminated-quote
      // error that text literals use.
      if (end == std::string_view::npos) return kInvalidCharacter;
      tokens.push_back({Tok::kIdent, std::string(s.substr(i + 1, end - i - 1)), true});
      i = end + 1;
    } else if (IsDigit(c) || (c == '.' && i + 1 < s.size() && IsDigit(s[i + 1]))) {
      size_t end = i;
      while (end < s.size() && (IsDigit(s[end]) || s[end] == '.')) ++end;
      tokens.push_back({Tok::kNumber, std::string(s.substr(i, end - i))});
      i = end;
    } else if (c == '\'') {
      std::string text;
      size_t k = i + 1;
      while (true) {
        // Inside a literal a doubled quote stands for one quote, so 'it''s' yields it's. Reaching
        // the end without a closing quote gives the unterminated-quote error.
        if (k >= s.size()) return kUnterminatedQuote;
        if (s[k] == '\'') {
          if (k + 1 < s.size() && s[k + 1] == '\'') {
            text += '\'';
            k += 2;
            continue;
          }
          break;
        }
        text += s[k++];
      }
      tokens.push_back({Tok::kString, std::move(text)});
      // Here k is on the closing quote, so the scan resumes just after it.
      i = k + 1;
    } else if (c == ':') {
      size_t end = i + 1;
      while (end < s.size() && IsIdentPart(s[end])) ++end;
      // A colon with no name after it is rejected. The bind's text is the name without the colon,
      // and digits count as part of the name, so :1 gives 1.
      if (end == i + 1) return kInvalidCharacter;
      tokens.push_back({Tok::kBind, std::string(s.substr(i + 1, end - i - 1))});
      i = end;
    } else {
      bool two = false;
      for (std::string_view symbol : kTwoCharSymbols) {
        if (s.substr(i, 2) == symbol) {
          tokens.push_back({Tok::kSymbol, std::string(symbol)});
          i += 2;
          two = true;
          break;
        }
      }
      if (two) continue;
      // Any other character, such as ?, is an invalid character.
      if (std::string_view("=<>+-*/(),.;").find(c) == std::string_view::npos)
        return kInvalidCharacter;
      tokens.push_back({Tok::kSymbol, std::string(1, c)});
      ++i;
    }
  }
  tokens.push_back({Tok::kEnd, {}});
  return 0;
}

std::unique_ptr<Expr> Node(ExprKind kind) {
  auto e = std::make_unique<Expr>();
  e->kind = kind;
  return e;
}

// The children are added in order, left then right; b is left out when it is empty.
std::unique_ptr<Expr> Node(ExprKind kind, std::unique_ptr<Expr> a, std::unique_ptr<Expr> b = {}) {
  auto e = Node(kind);
  e->args.push_back(std::move(a));
  if (b) e->args.push_back(std::move(b));
  return e;
}

class Parser {
 public:
  explicit Parser(std::vector<Token> tokens) : t_(std::move(tokens)) {}

  // One semicolon may follow the statement, and anything left after it means the statement is not
  // properly ended. The bind count is set even when an error was recorded, and out may then be
  // partly filled.
  int Run(Statement& out) {
    if (Keyword("EXPLAIN")) {
      out.kind = StatementKind::kExplainPlan;
      ExplainPlan(out);
    } else {
      Body(out);
    }
    if (error_ == 0) {
      Symbol(";");
      if (Peek().kind != Tok::kEnd) Fail(kNotProperlyEnded);
    }
    out.binds = binds_;
    if (out.explained) out.explained->binds = binds_;
    return error_;
  }

 private:
  void Body(Statement& out) {
    if (Keyword("SELECT")) {
      out.kind = StatementKind::kSelect;
      Select(out);
    } else if (Keyword("UPDATE")) {
      out.kind = StatementKind::kUpdate;
      Update(out);
    } else if (Keyword("DELETE")) {
      out.kind = StatementKind::kDelete;
      // FROM is optional after DELETE.
      Keyword("FROM");
      Table(out.table);
      Where(out);
    } else if (Keyword("INSERT")) {
      out.kind = StatementKind::kInsert;
      Insert(out);
    } else if (Keyword("ALTER")) {
      out.kind = StatementKind::kAlterSession;
      AlterSession(out);
    } else if (Keyword("CREATE")) {
      Create(out);
    } else if (Keyword("DROP")) {
      out.kind = StatementKind::kDropIndex;
      if (!Keyword("INDEX")) return Fail(kInvalidStatement);
      TableName index;
      Table(index);
      // Only the index's own name is kept; a schema given before it is parsed and dropped.
      out.index_name = index.name;
    } else {
      Fail(kInvalidStatement);
    }
  }

  // EXPLAIN PLAN [SET STATEMENT_ID = 'text'] [INTO [schema.]table] FOR
  // a query, an update or a delete.
  void ExplainPlan(Statement& out) {
    Expect("PLAN", kMissingKeyword);
    if (Keyword("SET")) {
      Expect("STATEMENT_ID", kMissingKeyword);
      if (!Symbol("=")) return Fail(kInvalidRelational);
      if (Peek().kind != Tok::kString) return Fail(kMissingExpression);
      // The statement id keeps the content of the literal, without its quotes.
      out.statement_id = t_[pos_++].text;
    }
    // Without INTO the plan goes to PLAN_TABLE with no schema, because Parse reset out before the
    // parse began.
    out.table.name = "PLAN_TABLE";
    if (Keyword("INTO")) Table(out.table);
    Expect("FOR", kMissingKeyword);
    if (error_ != 0) return;
    if (!IsKeyword("SELECT") && !IsKeyword("UPDATE") && !IsKeyword("DELETE"))
      return Fail(kInvalidStatement);
    // The explained statement shares this parser's position and bind counter, so Run copies one
    // count to both statements.
    out.explained = std::make_unique<Statement>();
    Body(*out.explained);
  }

  // Looking ahead past the end keeps returning the closing kEnd token.
  const Token& Peek(size_t ahead = 0) const { return t_[std::min(pos_ + ahead, t_.size() - 1)]; }
  bool IsKeyword(const char* word, size_t ahead = 0) const {
    return Peek(ahead).kind == Tok::kIdent && !Peek(ahead).quoted && Peek(ahead).text == word;
  }
  bool Keyword(const char* word) {
    if (!IsKeyword(word)) return false;
    ++pos_;
    return true;
  }
  bool IsSymbol(const char* symbol, size_t ahead = 0) const {
    return Peek(ahead).kind == Tok::kSymbol && Peek(ahead).text == symbol;
  }
  bool Symbol(const char* symbol) {
    if (!IsSymbol(symbol)) return false;
    ++pos_;
    return true;
  }
  // Only the first error is kept, so failures caused by parsing on after it cannot replace it.
  void Fail(int ora) {
    if (error_ == 0) error_ = ora;
  }
  void Expect(const char* word, int ora) {
    if (!Keyword(word)) Fail(ora);
  }
  // When the next token is not an identifier, this consumes nothing and returns empty text.
  // Callers go on parsing, and the error already recorded decides the result.
  std::string Name() {
    if (Peek().kind != Tok::kIdent) {
      Fail(kMissingExpression);
      return {};
    }
    return t_[pos_++].text;
  }

  // Only one dot is taken: A.B gives schema A and name B.
  void Table(TableName& table) {
    std::string first = Name();
    if (Symbol(".")) {
      table.schema = first;
      table.name = Name();
    } else {
      table.name = first;
    }
  }

  void Select(Statement& out) {
    do {
      auto item = Expression();
      if (!item) return;
      out.select.push_back(std::move(item));
    } while (Symbol(","));
    // A SELECT with an INTO clause is refused with the missing-keyword error, before the FROM
    // check can report anything.
    if (IsKeyword("INTO")) return Fail(kMissingKeyword);
    if (!Keyword("FROM")) return Fail(kFromNotFound);
    Table(out.table);
    Where(out);
    if (Keyword("ORDER")) {
      Expect("BY", kMissingKeyword);
      do {
        OrderItem item;
        item.expr = Expression();
        if (!item.expr) return;
        // ASC is consumed and leaves the item as it was constructed.
        if (Keyword("DESC"))
          item.descending = true;
        else
          Keyword("ASC");
        out.order_by.push_back(std::move(item));
      } while (Symbol(","));
    }
    if (Keyword("FOR")) {
      Expect("UPDATE", kMissingKeyword);
      out.for_update = true;
      out.nowait = Keyword("NOWAIT");
    }
  }

  void Update(Statement& out) {
    Table(out.table);
    Expect("SET", kMissingKeyword);
    do {
      std::string column = Name();
      if (!Symbol("=")) return Fail(kInvalidRelational);
      auto value = Expression();
      if (!value) return;
      out.set.emplace_back(std::move(column), std::move(value));
    } while (Symbol(","));
    Where(out);
  }

  // The columns and their values pair up as an update's assignments.
  void Insert(Statement& out) {
    Expect("INTO", kMissingKeyword);
    Table(out.table);
    if (!Symbol("(")) return Fail(kMissingLeftParen);
    std::vector<std::string> columns;
    do {
      columns.push_back(Name());
    } while (Symbol(","));
    if (!Symbol(")")) return Fail(kMissingRightParen);
    Expect("VALUES", kMissingKeyword);
    if (!Symbol("(")) return Fail(kMissingLeftParen);
    // Values are read one per named column. A missing comma gives not enough values, so (A, B)
    // VALUES (1) fails at i = 1 because ) stands where a comma is wanted. A comma after the last
    // value gives too many values.
    for (size_t i = 0; i < columns.size(); ++i) {
      if (i > 0 && !Symbol(",")) return Fail(kNotEnoughValues);
      auto value = Expression();
      if (!value) return;
      out.set.emplace_back(std::move(columns[i]), std::move(value));
    }
    if (Symbol(",")) return Fail(kTooManyValues);
    if (!Symbol(")")) Fail(kMissingRightParen);
  }

  void Where(Statement& out) {
    // WHERE is optional; without it the where condition stays unset.
    if (Keyword("WHERE")) out.where = Condition();
  }

  void AlterSession(Statement& out) {
    Expect("SESSION", kMissingKeyword);
    Expect("SET", kMissingKeyword);
    out.parameter = Name();
    if (!Symbol("=")) return Fail(kInvalidRelational);
    const Token& value = Peek();
    // The value may be an identifier, a number, a string or a bind, and its text is stored as the
    // tokenizer produced it. An identifier therefore arrives upper-cased and a string arrives
    // without its quotes.
    if (value.kind == Tok::kEnd || value.kind == Tok::kSymbol) return Fail(kMissingExpression);
    out.setting = value.text;
    ++pos_;
  }

  void Create(Statement& out) {
    if (Keyword("TABLE")) {
      out.kind = StatementKind::kCreateTable;
      Table(out.table);
      if (!Symbol("(")) return Fail(kMissingLeftParen);
      do {
        ColumnDecl column;
        column.name = Name();
        const std::string type = Name();
        int length = 0;
        // The length must be a number token that from_chars reads completely. VARCHAR2(1.5) reads
        // only the 1 and fails with missing expression.
        if (Symbol("(")) {
          const std::string& digits = Peek().text;
          const auto [end, error] =
              std::from_chars(digits.data(), digits.data() + digits.size(), length);
          if (Peek().kind != Tok::kNumber || error != std::errc() ||
              end != digits.data() + digits.size())
            return Fail(kMissingExpression);
          ++pos_;
          if (Symbol(",")) ++pos_;  // NUMBER(p,s): the scale is not kept
          // A BYTE after the length, as in VARCHAR2(50 BYTE), is accepted and ignored.
          Keyword("BYTE");
          if (!Symbol(")")) return Fail(kMissingRightParen);
        }
        if (type == "VARCHAR2" || type == "VARCHAR") {
          // A length of 0 here means it was either left out or written as (0), and both are
          // rejected.
          if (length == 0) return Fail(kMissingLeftParen);
          column.type = Type::kVarchar2;
        } else if (type == "CHAR") {
          column.type = Type::kChar;
          // CHAR with no length, or with (0), is stored as length 1.
          if (length == 0) length = 1;
        } else if (type == "NUMBER") {
          column.type = Type::kNumber;
        } else if (type == "DATE") {
          column.type = Type::kDate;
        } else if (type == "TIMESTAMP") {
          column.type = Type::kTimestamp;
        } else {
          return Fail(kInvalidDatatype);
        }
        // Only character columns keep a length, so the 10 of NUMBER(10) is dropped.
        column.length = column.type == Type::kVarchar2 || column.type == Type::kChar ? length : 0;
        out.columns.push_back(column);
      } while (Symbol(","));
      if (!Symbol(")")) Fail(kMissingRightParen);
      return;
    }
    // UNIQUE is accepted and not recorded.
    Keyword("UNIQUE");
    if (!Keyword("INDEX")) return Fail(kInvalidStatement);
    out.kind = StatementKind::kCreateIndex;
    TableName index;
    Table(index);
    out.index_name = index.name;
    Expect("ON", kMissingKeyword);
    Table(out.table);
    if (!Symbol("(")) return Fail(kMissingLeftParen);
    do {
      // A column, or an expression of a function-based index, kept as
      // its tokens' text.
      if (Peek().kind == Tok::kIdent && (IsSymbol(",", 1) || IsSymbol(")", 1))) {
        out.index_columns.push_back(Name());
        continue;
      }
      const size_t start = pos_;
      auto key = Expression();
      if (!key) return;
      out.index_columns.push_back(TokenText(start, pos_));
      out.index_expressions.push_back(std::move(key));
    } while (Symbol(","));
    if (!Symbol(")")) Fail(kMissingRightParen);
  }

  // The text of tokens [from, to): identifiers upper-cased, texts quoted.
  std::string TokenText(size_t from, size_t to) const {
    std::string text;
    for (size_t i = from; i < to; ++i) {
      const Token& token = t_[i];
      const bool word = token.kind == Tok::kIdent || token.kind == Tok::kNumber;
      // A blank is added only between two adjacent words, so a || b comes back as A||B and NVL(a,'
      // ') as NVL(A,' ').
      if (word && !text.empty() && (IsIdentPart(text.back()))) text += ' ';
      if (token.kind == Tok::kString) {
        text += '\'';
        // Quotes inside a text are doubled again, so the rebuilt text parses back to the same
        // literal.
        for (char c : token.text) text += c == '\'' ? std::string("''") : std::string(1, c);
        text += '\'';
      } else if (token.kind == Tok::kBind) {
        text += ":" + token.text;
      } else {
        text += token.text;
      }
    }
    return text;
  }

  // Conditions -----------------------------------------------------------------

  std::unique_ptr<Expr> Condition() {
    auto left = AndCondition();
    while (left && Keyword("OR")) {
      auto right = AndCondition();
      if (!right) return nullptr;
      left = Node(ExprKind::kOr, std::move(left), std::move(right));
    }
    return left;
  }

  std::unique_ptr<Expr> AndCondition() {
    auto left = NotCondition();
    while (left && Keyword("AND")) {
      auto right = NotCondition();
      if (!right) return nullptr;
      left = Node(ExprKind::kAnd, std::move(left), std::move(right));
    }
    return left;
  }

  std::unique_ptr<Expr> NotCondition() {
    if (Keyword("NOT")) {
      auto inner = NotCondition();
      return inner ? Node(ExprKind::kNot, std::move(inner)) : nullptr;
    }
    return Predicate();
  }

  // A token that would continue an expression or a comparison means the parenthesised condition
  // cannot stand alone as a predicate, so Predicate backs up.
  bool StartsOperand() const {
    static constexpr const char* kOperators[] = {"||", "+",  "-", "*",  "/", "=", "<>",
                                                 "!=", "^=", "<", "<=", ">", ">="};
    for (const char* op : kOperators)
      if (IsSymbol(op)) return true;
    return IsKeyword("IS");
  }

  std::unique_ptr<Expr> Predicate() {
    if (IsSymbol("(")) {
      // A condition in parentheses, or an expression that starts with one:
      // try the condition first and go back when it does not fit.
      const size_t pos = pos_, binds = binds_;
      const int error = error_;
      ++pos_;
      auto inner = Condition();
      if (inner && Symbol(")") && !StartsOperand()) return inner;
      pos_ = pos, binds_ = binds, error_ = error;
    }
    auto left = Expression();
    if (!left) return nullptr;
    if (Keyword("IS")) {
      const bool negated = Keyword("NOT");
      if (!Keyword("NULL")) {
        Fail(kMissingKeyword);
        return nullptr;
      }
      return Node(negated ? ExprKind::kIsNotNull : ExprKind::kIsNull, std::move(left));
    }
    static constexpr std::pair<const char*, CompareOp> kOps[] = {
        {"=", CompareOp::kEq},  {"<>", CompareOp::kNe}, {"!=", CompareOp::kNe},
        {"^=", CompareOp::kNe}, {"<=", CompareOp::kLe}, {">=", CompareOp::kGe},
        {"<", CompareOp::kLt},  {">", CompareOp::kGt}};
    for (const auto& [symbol, op] : kOps) {
      if (Symbol(symbol)) {
        auto right = Expression();
        if (!right) return nullptr;
        auto e = Node(ExprKind::kCompare, std::move(left), std::move(right));
        e->op = op;
        return e;
      }
    }
    // An expression followed by neither IS nor a comparison, as in WHERE A, is an invalid
    // relational operator.
    Fail(kInvalidRelational);
    return nullptr;
  }

  // Expressions ----------------------------------------------------------------

  std::unique_ptr<Expr> Expression() {
    auto left = Term();
    while (left) {
      ExprKind kind;
      if (Symbol("||"))
        kind = ExprKind::kConcat;
      else if (Symbol("+"))
        kind = ExprKind::kAdd;
      else if (Symbol("-"))
        kind = ExprKind::kSubtract;
      else
        break;
      auto right = Term();
      if (!right) return nullptr;
      left = Node(kind, std::move(left), std::move(right));
    }
    return left;
  }

  std::unique_ptr<Expr> Term() {
    auto left = Factor();
    while (left) {
      ExprKind kind;
      if (Symbol("*"))
        kind = ExprKind::kMultiply;
      else if (Symbol("/"))
        kind = ExprKind::kDivide;
      else
        break;
      auto right = Factor();
      if (!right) return nullptr;
      left = Node(kind, std::move(left), std::move(right));
    }
    return left;
  }

  std::unique_ptr<Expr> Factor() {
    if (Symbol("-")) {
      auto inner = Factor();
      return inner ? Node(ExprKind::kNegate, std::move(inner)) : nullptr;
    }
    // Unary plus is dropped, while each unary minus adds a negate node, so - -1 negates twice.
    if (Symbol("+")) return Factor();
    return Primary();
  }

  std::unique_ptr<Expr> Primary() {
    const Token token = Peek();
    switch (token.kind) {
      case Tok::kNumber: {
        ++pos_;
        auto e = Node(ExprKind::kLiteral);
        Value number;
        // If ToNumber gives a nonzero result, it is reported as a missing expression.
        if (ToNumber(Value::Text(token.text), number) != 0) {
          Fail(kMissingExpression);
          return nullptr;
        }
        e->value = number;
        return e;
      }
      case Tok::kString: {
        ++pos_;
        auto e = Node(ExprKind::kLiteral);
        e->value = Value::Text(token.text, Type::kChar);  // text literals compare as CHAR
        return e;
      }
      case Tok::kBind: {
        ++pos_;
        auto e = Node(ExprKind::kBind);
        // Positions count from 0 in order of appearance, whatever the names are, so :a, :a gets
        // positions 0 and 1.
        e->position = binds_++;
        return e;
      }
      case Tok::kSymbol:
        if (Symbol("(")) {
          auto inner = Expression();
          if (!inner) return nullptr;
          if (!Symbol(")")) {
            Fail(kMissingRightParen);
            return nullptr;
          }
          return inner;
        }
        Fail(kMissingExpression);
        return nullptr;
      case Tok::kEnd: Fail(kMissingExpression); return nullptr;
      case Tok::kIdent: break;
    }
    // Unquoted clause words cannot be operands, so SELECT FROM T reports a missing expression. A
    // quoted "FROM" is still taken as a name.
    static constexpr const char* kReserved[] = {"FROM", "WHERE", "ORDER", "BY",  "AND", "OR",
                                                "NOT",  "IS",    "INTO",  "SET", "FOR"};
    if (!token.quoted) {
      for (const char* word : kReserved) {
        if (token.text == word) {
          Fail(kMissingExpression);
          return nullptr;
        }
      }
    }
    ++pos_;
    if (!token.quoted) {
      if (token.text == "NULL") return Node(ExprKind::kLiteral);  // NULL, VARCHAR2
      if (token.text == "ROWID") return Node(ExprKind::kRowid);
      if (token.text == "ROWNUM") return Node(ExprKind::kRownum);
      if (token.text == "SYSDATE") return Node(ExprKind::kSysdate);
      if (token.text == "SYSTIMESTAMP") return Node(ExprKind::kSystimestamp);
    }
    if (!token.quoted && token.text == "CAST" && Symbol("(")) {
      // CAST(expr AS DATE|TIMESTAMP): a call of CAST with the type's name
      // as a literal second argument.
      auto call = Node(ExprKind::kCall);
      call->name = token.text;
      auto arg = Expression();
      if (!arg) return nullptr;
      call->args.push_back(std::move(arg));
      if (!Keyword("AS")) {
        Fail(kMissingKeyword);
        return nullptr;
      }
      const std::string type = Name();
      if (type != "DATE" && type != "TIMESTAMP") {
        Fail(kInvalidDatatype);
        return nullptr;
      }
      auto target = Node(ExprKind::kLiteral);
      target->value = Value::Text(type);
      call->args.push_back(std::move(target));
      if (!Symbol(")")) {
        Fail(kMissingRightParen);
        return nullptr;
      }
      return call;
    }
    if (!token.quoted && token.text == "COUNT" && IsSymbol("(") && IsSymbol("*", 1) &&
        IsSymbol(")", 2)) {
      // COUNT(*), the one aggregate: a query's whole select list (OraTable).
      pos_ += 3;
      auto call = Node(ExprKind::kCall);
      call->name = "COUNT(*)";
      return call;
    }
    // Any other identifier followed by ( is a call by that name with zero or more arguments; the
    // name is not checked here.
    if (Symbol("(")) {
      auto call = Node(ExprKind::kCall);
      call->name = token.text;
      if (!Symbol(")")) {
        do {
          auto arg = Expression();
          if (!arg) return nullptr;
          call->args.push_back(std::move(arg));
        } while (Symbol(","));
        if (!Symbol(")")) {
          Fail(kMissingRightParen);
          return nullptr;
        }
      }
      return call;
    }
    // schema.table.column and table.column name the column by its last part.
    std::string name = token.text;
    while (Symbol(".")) name = Name();
    auto column = Node(ExprKind::kColumn);
    column->name = name;
    return column;
  }

  // The tokens, which always end with kEnd.
  std::vector<Token> t_;
  // Index of the next token to read.
  size_t pos_ = 0;
  // The number of binds read so far, which is also the position the next bind will get.
  size_t binds_ = 0;
  // The first error number recorded, or 0.
  int error_ = 0;
};

}  // namespace

// A tokenizing error returns before out is touched. Otherwise out is reset and then filled by the
// parser.
int Parse(std::string_view text, Statement& out) {
  std::vector<Token> tokens;
  if (int ora = Tokenize(text, tokens)) return ora;
  out = Statement{};
  return Parser(std::move(tokens)).Run(out);
}

// Splits the script at semicolons outside single quotes and drops -- comments outside quotes.
// Blank pieces are skipped, and the last piece needs no semicolon.
std::vector<std::string> SplitStatements(std::string_view script) {
  std::vector<std::string> statements;
  std::string current;
  bool quoted = false;
  for (size_t i = 0; i < script.size(); ++i) {
    const char c = script[i];
    if (!quoted && script.substr(i, 2) == "--") {
      const size_t end = script.find('\n', i);
      // i lands on the newline, and the loop's ++i steps past it. The newline is added by hand so
      // the lines on either side stay apart.
      i = end == std::string_view::npos ? script.size() : end;
      current += '\n';
      continue;
    }
    // A doubled quote flips the flag twice, so 'it''s;' stays one piece with its semicolon inside.
    if (c == '\'') quoted = !quoted;
    if (c == ';' && !quoted) {
      if (current.find_first_not_of(" \t\r\n") != std::string::npos) statements.push_back(current);
      current.clear();
      continue;
    }
    current += c;
  }
  if (current.find_first_not_of(" \t\r\n") != std::string::npos) statements.push_back(current);
  return statements;
}

}  // namespace oraeval

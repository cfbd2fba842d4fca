#include "OraTestDatabase.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>

#include "kit/Files.h"
#include "kit/SqliteBookingFiles.h"

namespace {

// The refusals of the stand-in's update trigger, as the copy holds them.
constexpr const char* kRefusalTable = "OraRefusal";
// The copy's column that keeps each row's ROWID; NULL for a row the test inserts.
constexpr const char* kRowidColumn = "OraRowid";

// Finalizes the prepared insert when the constructor leaves, on any path.
struct StatementOwner {
  void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};

// An SQLite database in memory holding the committed table, for the test's SQL.
class Copy {
 public:
  // NUMBER columns get NUMERIC affinity, so the test's comparisons and ordering on them are
  // numeric; the rest are TEXT. The whole load runs in one transaction.
  explicit Copy(const oraeval::Database& db) : db_(db) {
    std::string columns;
    for (const oraeval::Column& c : db.columns)
      columns += c.name + (c.type == oraeval::Type::kNumber ? " NUMERIC, " : " TEXT, ");
    raw_.Exec("CREATE TABLE Zkr321Bew (" + columns + kRowidColumn +
              " TEXT);"
              "CREATE TABLE " +
              std::string(kRefusalTable) +
              " (col TEXT, val TEXT, ora INTEGER);"
              "BEGIN");
    std::string marks;
    // One mark per column plus one for the ROWID column: three columns give "?,?,?,?".
    for (size_t i = 0; i <= db.columns.size(); ++i) marks += i == 0 ? "?" : ",?";
    sqlite3_stmt* raw = nullptr;
    sqlite3_prepare_v2(raw_.get(), ("INSERT INTO Zkr321Bew VALUES (" + marks + ")").c_str(), -1,
                       &raw, nullptr);
    std::unique_ptr<sqlite3_stmt, StatementOwner> insert(raw);
    for (const oraeval::StoredRow& row : db.rows) {
      for (size_t i = 0; i < row.values.size(); ++i) {
        // A NULL value comes back as nullopt and is bound as SQL NULL; SQLITE_TRANSIENT makes
        // SQLite copy the temporary text.
        const std::optional<std::string> text = oraeval::TextOfColumnValue(row.values[i]);
        if (text)
          sqlite3_bind_text(raw, static_cast<int>(i + 1), text->c_str(), -1, SQLITE_TRANSIENT);
        else
          sqlite3_bind_null(raw, static_cast<int>(i + 1));
      }
      // The ROWID goes into the last column, so Back can give each kept row its address again.
      sqlite3_bind_text(raw, static_cast<int>(row.values.size() + 1), row.rowid.c_str(), -1,
                        SQLITE_TRANSIENT);
      sqlite3_step(raw);
      // Reset lets the one prepared statement take the next row; each row binds every mark anew.
      sqlite3_reset(raw);
    }
    for (const oraeval::Refusal& r : db.refusals) {
      raw_.Exec("INSERT INTO " + std::string(kRefusalTable) + " VALUES ('" + r.column + "','" +
                r.value + "'," + std::to_string(r.ora) + ")");
    }
    raw_.Exec("COMMIT");
  }

  RawDb& raw() { return raw_; }

  // The table as the copy holds it now, as the server would store it: an
  // empty text NULL, CHAR padded, a new row with a ROWID of its own.
  bool Back(oraeval::Database& out, std::string& why) {
    // Keeps the declaration, login, NLS settings, indexes and next_row of the committed table.
    out = db_;
    out.rows.clear();
    out.refusals.clear();
    std::string columns;
    for (const oraeval::Column& c : db_.columns) columns += c.name + ", ";
    std::vector<std::vector<std::optional<std::string>>> rows;
    // SQLite's own rowid keeps insertion order, so existing rows keep their place and new rows
    // follow them.
    if (raw_.Read("SELECT " + columns + kRowidColumn + " FROM Zkr321Bew ORDER BY rowid", rows) !=
        SQLITE_OK) {
      why = raw_.LastError();
      return false;
    }
    for (const auto& row : rows) {
      // A NULL ROWID marks a row the test inserted; NewRowid gives it a fresh address and takes
      // out, not db_, so the file's next-ROWID counter moves on.
      oraeval::StoredRow stored{row.back() ? *row.back() : oraeval::NewRowid(out), {}};
      for (size_t i = 0; i < db_.columns.size(); ++i) {
        oraeval::Value v;
        // A text the column cannot hold fails the whole write-back, so Exec stores nothing.
        if (int ora = oraeval::ColumnValueOfText(db_.columns[i], row[i], v)) {
          why = db_.columns[i].name + " '" + row[i].value_or("") + "': ORA-" + std::to_string(ora);
          return false;
        }
        stored.values.push_back(std::move(v));
      }
      out.rows.push_back(std::move(stored));
    }
    rows.clear();
    raw_.Read(std::string("SELECT col, val, ora FROM ") + kRefusalTable, rows);
    // Read back so refusals the test's SQL added or deleted reach the file.
    for (const auto& r : rows) out.refusals.push_back({*r[0], *r[1], std::stoi(*r[2])});
    return true;
  }

 private:
  // A reference: the Database given to the constructor must outlive the Copy.
  const oraeval::Database& db_;
  RawDb raw_{":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_MEMORY};
};

}  // namespace

OraTestDatabase::OraTestDatabase(const std::string& run_dir, std::string executable,
                                 std::string client)
    : executable_(std::move(executable)),
      client_(std::move(client)),
      path_(run_dir + "/oracle-table.txt") {
  // No replacements: the reference DDL as it stands.
  Declare({});
  Activate();
}

// Overwrites, so the instance activated last is the one found.
void OraTestDatabase::Activate() const {
  setenv("MORVASK_OCI_LIB", client_.c_str(), 1);
  setenv("MORVASK_FAKE_OCI_TABLE", path_.c_str(), 1);
}

void OraTestDatabase::Declare(
    const std::vector<std::pair<std::string, std::string>>& replacements) {
  // Each replacement changes only the first place its text occurs.
  std::string ddl = ReadFile(MORVASK_SOURCE_DIR "/sql/oracle/zkr321bew.sql");
  for (const auto& [text, replacement] : replacements) {
    const size_t at = ddl.find(text);
    // An ASSERT returns from Declare, so on failure Store never runs and the file keeps its
    // previous table.
    ASSERT_NE(at, std::string::npos) << "the reference DDL has no " << text;
    ddl.replace(at, text.size(), replacement);
  }
  oraeval::Database db;
  db.login = std::vector<std::string>{Login(), Password(), Net8()};
  for (const std::string& text : oraeval::SplitStatements(ddl)) {
    oraeval::Statement statement;
    ASSERT_EQ(oraeval::Parse(text, statement), 0) << text;
    ASSERT_EQ(oraeval::Declare(db, statement), 0) << text;
  }
  Store(db);
}

void OraTestDatabase::SetSession(const std::string& comp, const std::string& sort) {
  oraeval::Database db = Committed();
  // Any value other than "LINGUISTIC" gives binary comparison.
  db.nls.linguistic_comp = comp == "LINGUISTIC";
  db.nls.sort = sort;
  Store(db);
}

oraeval::Database OraTestDatabase::Committed() const {
  oraeval::Database db;
  std::string why;
  // EXPECT, since the function returns a value: on failure the test fails and gets whatever
  // LoadDatabase left in db.
  EXPECT_TRUE(oraeval::LoadDatabase(path_, db, why)) << why;
  return db;
}

void OraTestDatabase::Store(const oraeval::Database& db) {
  std::string why;
  ASSERT_TRUE(oraeval::SaveDatabase(path_, db, why)) << why;
}

void OraTestDatabase::SetPlanTable(bool present) {
  oraeval::Database db = Committed();
  db.plan_table = present;
  Store(db);
}

bool OraTestDatabase::Exec(const std::string& sql) {
  const oraeval::Database before = Committed();
  // An index the DBA makes or drops changes the declaration, as the table's
  // owner may.
  oraeval::Statement ddl;
  if (oraeval::Parse(sql, ddl) == 0 && (ddl.kind == oraeval::StatementKind::kCreateIndex ||
                                        ddl.kind == oraeval::StatementKind::kDropIndex)) {
    oraeval::Database declared = before;
    // Declare works on a copy, so a refused statement leaves the file untouched.
    if (int ora = oraeval::Declare(declared, ddl)) {
      error_ = "ORA-" + std::to_string(ora);
      return false;
    }
    Store(declared);
    return true;
  }
  Copy copy(before);
  // On an SQLite error the file stays unchanged and error_ holds SQLite's message.
  if (copy.raw().Exec(sql) != SQLITE_OK) {
    error_ = copy.raw().LastError();
    return false;
  }
  oraeval::Database after;
  if (!copy.Back(after, error_)) return false;
  Store(after);
  return true;
}

std::vector<std::vector<std::string>> OraTestDatabase::Query(const std::string& sql) {
  const oraeval::Database db = Committed();
  Copy copy(db);
  std::vector<std::vector<std::optional<std::string>>> rows;
  // error_ changes only on failure; otherwise it keeps its earlier value.
  if (copy.raw().Read(sql, rows) != SQLITE_OK) error_ = copy.raw().LastError();
  return WithNullMarks(rows);
}

std::string OraTestDatabase::FailMarkSql(const std::string& idn) const {
  std::string quoted;
  // Doubles each single quote: O'Neil becomes 'O''Neil'.
  for (char c : idn) quoted += c == '\'' ? std::string("''") : std::string(1, c);
  return std::string("INSERT INTO ") + kRefusalTable + " VALUES ('BEWIDN', '" + quoted +
         "', 20001)";
}

std::string OraTestDatabase::AllowMarksSql() const {
  return std::string("DELETE FROM ") + kRefusalTable;
}

std::unique_ptr<TestDatabase> MakeOraTestDatabase(const std::string& run_dir) {
  return std::make_unique<OraTestDatabase>(run_dir, MORVASK_ORA_EXECUTABLE, MORVASK_FAKE_OCI_PATH);
}

// The SQLite backend of the SQL runtime layer.
//
// NET8 is the path of the database file. The connection that runs the
// program's statements (the writer) opens the existing file, never creates
// one, and holds one BEGIN IMMEDIATE transaction from the connect to the
// commit. The booking cursor steps on a second, read-only connection: in WAL
// mode its statement reads the snapshot taken when it was opened, so the
// writer's marks between fetches neither add, drop nor change a row it
// delivers, and the rows stream without being gathered in memory. The mark
// finds the delivered row by its stored key (see db/DeliveredKey.h).
#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "db/DeliveredKey.h"
#include "db/SqlBackend.h"
#include "db/WitnessText.h"
#include "db/sqlite/SqliteDialect.h"
#include "db/sqlite/SqliteFile.h"
#include "db/sqlite/SqliteFunctions.h"
#include "db/sqlite/SqliteStatus.h"

namespace {

struct SqliteValueFree {
  void operator()(sqlite3_value* value) const { sqlite3_value_free(value); }
};
using ValueHandle = std::unique_ptr<sqlite3_value, SqliteValueFree>;

// Host variables as this backend takes them: a select-into or fetch without
// outputs runs and copies nothing; close and commit look at none.
constexpr SqlVarRules kRules = kStrictSqlVarRules.With(SqlKind::kSelectInto, SqlVarCount::kAny)
                                   .With(SqlKind::kFetch, SqlVarCount::kAny)
                                   .With(SqlKind::kClose, SqlVarCount::kIgnored)
                                   .With(SqlKind::kCommit, SqlVarCount::kIgnored);

int32_t Failure(sqlite3* db, int rc) {
  return SqliteStatus(db != nullptr ? sqlite3_extended_errcode(db) : rc);
}

int32_t Exec(sqlite3* db, const char* sql) {
  int rc = sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
  return rc == SQLITE_OK ? 0 : Failure(db, rc);
}

int32_t OpenDatabase(const std::string& path, int flags, DbHandle& out) {
  const int rc = OpenSqliteFile(path, flags, out);
  return rc == SQLITE_OK ? 0 : Failure(out.get(), rc);
}

// The cursor needs WAL mode; the mode is a property of the file and stays.
int32_t EnsureWal(sqlite3* db) {
  sqlite3_stmt* raw = nullptr;
  int rc = sqlite3_prepare_v2(db, "PRAGMA journal_mode=WAL", -1, &raw, nullptr);
  StmtHandle stmt(raw);
  if (rc != SQLITE_OK) return Failure(db, rc);
  rc = sqlite3_step(stmt.get());
  if (rc != SQLITE_ROW) return Failure(db, rc);
  const auto* mode = reinterpret_cast<const char*>(sqlite3_column_text(stmt.get(), 0));
  return mode != nullptr && std::strcmp(mode, "wal") == 0 ? 0 : kSqliteErrNoWal;
}

// Binds the inputs in order to ?1, ?2, ...; their number must be the
// statement's.
int32_t BindInputs(sqlite3_stmt* stmt, std::span<SqlHostVar> inputs) {
  if (static_cast<int>(inputs.size()) != sqlite3_bind_parameter_count(stmt)) {
    return kSqlErrBadHostVars;
  }
  int param = 0;
  for (const SqlHostVar& var : inputs) {
    // The caller's buffer outlives the step; clear_bindings drops it after.
    sqlite3_bind_text(stmt, ++param, var.addr, static_cast<int>(std::strlen(var.addr)),
                      SQLITE_STATIC);
  }
  return 0;
}

// The outputs, when given, match the columns before the runtime's own.
int32_t CheckOutputs(sqlite3_stmt* stmt, std::span<SqlHostVar> outputs, int own_columns = 0) {
  const int out = static_cast<int>(outputs.size());
  if (out != 0 && out + own_columns != sqlite3_column_count(stmt)) return kSqlErrBadHostVars;
  return 0;
}

// "yyyymmddhh24miss" as the table stores dates, "YYYY-MM-DD HH:MM:SS".
bool StoredDate(std::string_view digits, std::array<char, 20>& out) {
  if (digits.size() != 14 ||
      !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return false;
  }
  std::snprintf(out.data(), out.size(), "%.4s-%.2s-%.2s %.2s:%.2s:%.2s", digits.data(),
                digits.data() + 4, digits.data() + 6, digits.data() + 8, digits.data() + 10,
                digits.data() + 12);
  return true;
}

// Copies the current row into the output variables, each cut to its buffer;
// returns what CopyColumn changed. A text may hold NUL bytes: its length,
// not its terminator, says where it ends.
uint32_t CopyRow(sqlite3_stmt* stmt, std::span<SqlHostVar> outputs) {
  uint32_t changes = 0;
  int column = 0;
  for (SqlHostVar& var : outputs) {
    const auto* value = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
    changes |= CopyColumn(var, value, static_cast<size_t>(sqlite3_column_bytes(stmt, column)));
    ++column;
  }
  return changes;
}

// The commit witness names the row marked last by the key values the mark
// bound, each by its storage class: 'n' NULL, 'i' integer and 'r' real (their
// decimal texts), 't' text, 'b' blob. The next session looks the row up with
// the mark's own predicate: the row marked, or gone (purged by the same
// commit), means committed; the row still pending means not committed. A
// transaction of SQLite cannot outlive its process, so there is no third
// answer.
constexpr std::string_view kWitnessPrefix = "sqlite:";
constexpr const char* kWitnessQuery =
    "SELECT BewUkz=4 FROM Zkr321Bew WHERE BewIDN IS ?1 AND BewSto IS ?2 AND BewDtm IS ?3 "
    "AND BewUhr IS ?4 AND BewLfn IS ?5 LIMIT 1";

// Sets field to value in place: a mark's key is kept on every mark, so the
// field's buffer is used again rather than made anew.
void SetWitnessField(WitnessField& field, char kind, std::string_view bytes) {
  field.kind = kind;
  field.bytes.assign(bytes);
}

void SetWitnessField(WitnessField& field, sqlite3_value* value) {
  const auto size = static_cast<size_t>(sqlite3_value_bytes(value));
  std::array<char, 32> digits{};
  switch (sqlite3_value_type(value)) {
    case SQLITE_NULL: return SetWitnessField(field, 'n', {});
    case SQLITE_INTEGER: {
      const auto end = std::to_chars(digits.data(), digits.data() + digits.size(),
                                     sqlite3_value_int64(value)).ptr;
      return SetWitnessField(field, 'i', {digits.data(), end});
    }
    case SQLITE_FLOAT: {
      const auto end = std::to_chars(digits.data(), digits.data() + digits.size(),
                                     sqlite3_value_double(value)).ptr;
      return SetWitnessField(field, 'r', {digits.data(), end});
    }
    case SQLITE_BLOB:
      return SetWitnessField(field, 'b',
                             {static_cast<const char*>(sqlite3_value_blob(value)), size});
    default: {
      const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(value));
      return SetWitnessField(field, 't', {text != nullptr ? text : "", size});
    }
  }
}

bool BindWitnessField(sqlite3_stmt* stmt, int param, const WitnessField& field) {
  const std::string& bytes = field.bytes;
  const char* first = bytes.data();
  const char* last = bytes.data() + bytes.size();
  switch (field.kind) {
    case 'n': return sqlite3_bind_null(stmt, param) == SQLITE_OK;
    case 'i': {
      sqlite3_int64 value = 0;
      const auto [end, ec] = std::from_chars(first, last, value);
      return ec == std::errc{} && end == last && sqlite3_bind_int64(stmt, param, value) == SQLITE_OK;
    }
    case 'r': {
      double value = 0;
      const auto [end, ec] = std::from_chars(first, last, value);
      return ec == std::errc{} && end == last && sqlite3_bind_double(stmt, param, value) == SQLITE_OK;
    }
    case 't':
      return sqlite3_bind_text(stmt, param, first, static_cast<int>(bytes.size()),
                               SQLITE_TRANSIENT) == SQLITE_OK;
    case 'b':
      return sqlite3_bind_blob(stmt, param, first, static_cast<int>(bytes.size()),
                               SQLITE_TRANSIENT) == SQLITE_OK;
    default: return false;
  }
}

struct ResetOnExit {
  sqlite3_stmt* stmt;
  ~ResetOnExit() {
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
  }
};

class SqliteBackend final : public SqlBackend {
 public:
  ~SqliteBackend() override { Disconnect(); }

  const SqlVarRules& VarRules() const override { return kRules; }
  bool Connected() const override { return session_.writer != nullptr; }
  void Disconnect() override;
  int32_t Connect(std::string_view user, std::string_view password,
                  std::string_view service) override;
  int32_t Prepare(std::string_view text) override;
  int32_t Execute() override;
  int32_t SelectInto(std::string_view text, std::span<SqlHostVar> outputs) override;
  int32_t Open(std::string_view text) override;
  int32_t Fetch(std::string_view text, std::span<SqlHostVar> outputs) override;
  int32_t Close(std::string_view text) override;
  int32_t Change(SqlKind kind, std::string_view text, std::span<SqlHostVar> inputs,
                 int32_t& rows) override;
  int32_t Commit() override;
  bool CommitRefused(int32_t status) const override;
  int32_t CommitWitness(std::string& witness) override;
  int32_t AskCommitWitness(std::string_view witness, CommitFate& fate) override;
  uint32_t FetchedChanges() const override { return session_.fetched_changes; }

 private:
  struct Session {
    DbHandle writer;
    DbHandle reader;
    std::array<StmtHandle, kSqliteDialectSize> prepared;  // by dialect index, prepared on first use
    sqlite3_int64 changes_at_begin = 0;
    bool schema_prepared = false;
    int cursor = -1;  // dialect index of the open cursor
    bool row_pending = false;  // the open stepped to the first row already
    bool rows_done = false;
    DeliveredKey delivered;  // of the row the cursor handed out last
    std::array<ValueHandle, kKeyColumns> stored_key;  // that row's key as stored
    // The key the last mark that changed a row bound, and the one the mark
    // under way binds: swapped when it changes a row.
    std::array<WitnessField, kKeyColumns> marked_last, bound;
    bool marked_any = false;
    uint32_t fetched_changes = 0;  // of the row the cursor handed out last
  };

  sqlite3* ConnectionOf(const SqliteDialectEntry& entry) const;
  int32_t Statement(std::string_view text, SqliteConn conn, int& index, sqlite3_stmt*& stmt);
  int32_t BindMarkKey(sqlite3_stmt* stmt, std::span<SqlHostVar> inputs,
                      std::array<WitnessField, kKeyColumns>& bound);
  void ForgetDeliveredRow();
  void EndCursor();
  int32_t RememberRow(sqlite3_stmt* stmt, std::span<SqlHostVar> outputs);

  Session session_;
};

void SqliteBackend::Disconnect() {
  for (auto& value : session_.stored_key) value.reset();
  for (auto& stmt : session_.prepared) stmt.reset();  // statements before their connections
  session_.reader.reset();
  session_.writer.reset();
  session_ = Session{};
}

// Only the service is used: the path of the file.
int32_t SqliteBackend::Connect(std::string_view, std::string_view, std::string_view service) {
  const std::string path = SqliteFileName(service);
  if (path.empty()) return SqliteStatus(SQLITE_CANTOPEN);  // SQLite would make a temporary one

  int32_t status = OpenDatabase(path, SQLITE_OPEN_READWRITE, session_.writer);
  if (status == 0 && RegisterSqliteFunctions(session_.writer.get()) != SQLITE_OK) {
    status = Failure(session_.writer.get(), SQLITE_ERROR);
  }
  if (status == 0) status = EnsureWal(session_.writer.get());
  if (status == 0) status = Exec(session_.writer.get(), "BEGIN IMMEDIATE");
  if (status == 0) status = OpenDatabase(path, SQLITE_OPEN_READONLY, session_.reader);
  if (status != 0) {
    Disconnect();
    return status;
  }
  session_.changes_at_begin = sqlite3_total_changes64(session_.writer.get());
  return 0;
}

int32_t SqliteBackend::Prepare(std::string_view text) {
  session_.schema_prepared = text.starts_with(kSchemaSwitchPrefix);
  return session_.schema_prepared ? 0 : kSqlErrUnknownStatement;
}

// The schema switch: SQLite has no schemas, so it only proves the table is there.
int32_t SqliteBackend::Execute() {
  if (!session_.schema_prepared) return kSqlErrNothingPrepared;
  sqlite3* db = session_.writer.get();
  sqlite3_stmt* raw = nullptr;
  int rc = sqlite3_prepare_v2(
      db, "SELECT 1 FROM sqlite_schema WHERE type='table' AND name='Zkr321Bew' COLLATE NOCASE",
      -1, &raw, nullptr);
  StmtHandle stmt(raw);
  if (rc != SQLITE_OK) return Failure(db, rc);
  rc = sqlite3_step(stmt.get());
  if (rc == SQLITE_ROW) return 0;
  return rc == SQLITE_DONE ? kSqliteErrNoTable : Failure(db, rc);
}

sqlite3* SqliteBackend::ConnectionOf(const SqliteDialectEntry& entry) const {
  return entry.conn == SqliteConn::kWriter ? session_.writer.get() : session_.reader.get();
}

// The prepared statement for a known text and connection, or a status.
int32_t SqliteBackend::Statement(std::string_view text, SqliteConn conn, int& index,
                                 sqlite3_stmt*& stmt) {
  index = FindSqliteDialect(text);
  if (index < 0) return kSqlErrUnknownStatement;
  const SqliteDialectEntry& entry = SqliteDialectTable()[index];
  if (entry.conn != conn) return kSqlErrUnknownStatement;
  StmtHandle& slot = session_.prepared[index];
  if (!slot) {
    sqlite3* db = ConnectionOf(entry);
    sqlite3_stmt* raw = nullptr;
    int rc = sqlite3_prepare_v3(db, entry.sqlite.data(), static_cast<int>(entry.sqlite.size()),
                                SQLITE_PREPARE_PERSISTENT, &raw, nullptr);
    slot.reset(raw);
    if (rc != SQLITE_OK) return Failure(db, rc);
  }
  stmt = slot.get();
  return 0;
}

// The mark's five key parameters. The delivered row's key binds its stored
// values, so the row is found whatever its blanks, NULLs or length; any
// other key binds as given, an empty text as NULL, the dates as stored.
// bound receives the values as the commit witness names them.
int32_t SqliteBackend::BindMarkKey(sqlite3_stmt* stmt, std::span<SqlHostVar> inputs,
                                   std::array<WitnessField, kKeyColumns>& bound) {
  if (inputs.size() != kKeyColumns || sqlite3_bind_parameter_count(stmt) != kKeyColumns) {
    return kSqlErrBadHostVars;
  }
  if (IsDeliveredKey(inputs, session_.delivered)) {
    for (size_t i = 0; i < kKeyColumns; ++i) {
      sqlite3_bind_value(stmt, static_cast<int>(i + 1), session_.stored_key[i].get());
      SetWitnessField(bound[i], session_.stored_key[i].get());
    }
    return 0;
  }
  for (size_t i = 0; i < kKeyColumns; ++i) {
    std::string_view given(inputs[i].addr);
    const int param = static_cast<int>(i + 1);
    std::array<char, 20> date{};
    if (given.empty()) {
      sqlite3_bind_null(stmt, param);
      SetWitnessField(bound[i], 'n', {});
    } else if (i == 2 || i == 3) {
      if (!StoredDate(given, date)) return SqliteStatus(SQLITE_MISMATCH);
      sqlite3_bind_text(stmt, param, date.data(), 19, SQLITE_TRANSIENT);
      SetWitnessField(bound[i], 't', {date.data(), 19});
    } else {
      sqlite3_bind_text(stmt, param, given.data(), static_cast<int>(given.size()), SQLITE_STATIC);
      SetWitnessField(bound[i], 't', given);
    }
  }
  return 0;
}

int32_t SqliteBackend::SelectInto(std::string_view text, std::span<SqlHostVar> outputs) {
  int index = -1;
  sqlite3_stmt* stmt = nullptr;
  if (int32_t status = Statement(text, SqliteConn::kWriter, index, stmt)) return status;
  ResetOnExit reset{stmt};
  if (int32_t status = BindInputs(stmt, {})) return status;
  if (int32_t status = CheckOutputs(stmt, outputs)) return status;
  int rc = sqlite3_step(stmt);
  if (rc == SQLITE_DONE) return kSqlNotFound;
  if (rc != SQLITE_ROW) return Failure(session_.writer.get(), rc);
  CopyRow(stmt, outputs);
  return 0;
}

int32_t SqliteBackend::Change(SqlKind, std::string_view text, std::span<SqlHostVar> inputs,
                              int32_t& rows) {
  int index = -1;
  sqlite3_stmt* stmt = nullptr;
  if (int32_t status = Statement(text, SqliteConn::kWriter, index, stmt)) return status;
  ResetOnExit reset{stmt};
  const bool mark = SqliteDialectTable()[index].marks_stored_key;
  if (int32_t status = mark ? BindMarkKey(stmt, inputs, session_.bound)
                            : BindInputs(stmt, inputs)) {
    return status;
  }
  if (sqlite3_column_count(stmt) != 0) return kSqlErrUnknownStatement;
  int rc = sqlite3_step(stmt);
  if (rc != SQLITE_DONE) return Failure(session_.writer.get(), rc);
  rows = sqlite3_changes(session_.writer.get());
  if (mark && rows > 0) {
    std::swap(session_.marked_last, session_.bound);
    session_.marked_any = true;
  }
  return 0;
}

void SqliteBackend::ForgetDeliveredRow() {
  session_.delivered.valid = false;
  for (auto& value : session_.stored_key) value.reset();
}

void SqliteBackend::EndCursor() {
  if (session_.cursor >= 0) sqlite3_reset(session_.prepared[session_.cursor].get());
  session_.cursor = -1;
  session_.row_pending = false;
  session_.rows_done = false;
  ForgetDeliveredRow();
}

// Keeps the delivered row's key: as the caller got it, and as stored.
int32_t SqliteBackend::RememberRow(sqlite3_stmt* stmt, std::span<SqlHostVar> outputs) {
  RememberDeliveredKey(outputs, session_.delivered);
  const int first = sqlite3_column_count(stmt) - static_cast<int>(kKeyColumns);
  for (size_t i = 0; i < kKeyColumns; ++i) {
    session_.stored_key[i].reset(
        sqlite3_value_dup(sqlite3_column_value(stmt, first + static_cast<int>(i))));
    if (!session_.stored_key[i]) {
      ForgetDeliveredRow();
      return SqliteStatus(SQLITE_NOMEM);
    }
  }
  return 0;
}

// Steps once at the open, so that the snapshot is the open's, not the first fetch's.
int32_t SqliteBackend::Open(std::string_view text) {
  EndCursor();
  int index = -1;
  sqlite3_stmt* stmt = nullptr;
  if (int32_t status = Statement(text, SqliteConn::kReader, index, stmt)) return status;
  if (sqlite3_total_changes64(session_.writer.get()) != session_.changes_at_begin) {
    return kSqliteErrCursorAfterChange;
  }
  int rc = sqlite3_step(stmt);
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
    sqlite3_reset(stmt);
    return Failure(session_.reader.get(), rc);
  }
  session_.cursor = index;
  session_.row_pending = rc == SQLITE_ROW;
  session_.rows_done = rc == SQLITE_DONE;
  return 0;
}

int32_t SqliteBackend::Fetch(std::string_view text, std::span<SqlHostVar> outputs) {
  int index = FindSqliteDialect(text);
  if (session_.cursor < 0 || index != session_.cursor) return kSqlErrCursorNotOpen;
  sqlite3_stmt* stmt = session_.prepared[index].get();
  const int own_columns = SqliteDialectTable()[index].stored_key_columns;
  if (int32_t status = CheckOutputs(stmt, outputs, own_columns)) return status;
  ForgetDeliveredRow();
  session_.fetched_changes = 0;
  if (session_.rows_done) return kSqlNotFound;
  if (!session_.row_pending) {
    int rc = sqlite3_step(stmt);
    if (rc == SQLITE_DONE) {
      session_.rows_done = true;
      return kSqlNotFound;
    }
    if (rc != SQLITE_ROW) {
      session_.rows_done = true;  // SQLite cannot go on after a failed step
      return Failure(session_.reader.get(), rc);
    }
  }
  session_.row_pending = false;
  session_.fetched_changes = CopyRow(stmt, outputs);
  return own_columns == static_cast<int>(kKeyColumns) ? RememberRow(stmt, outputs) : 0;
}

int32_t SqliteBackend::Close(std::string_view text) {
  if (session_.cursor < 0 || FindSqliteDialect(text) != session_.cursor) {
    return kSqlErrCursorNotOpen;
  }
  EndCursor();  // the reset ends the snapshot
  return 0;
}

// Commits the one transaction and ends the session; no statement follows.
// When COMMIT fails, closing the connection rolls the work back.
int32_t SqliteBackend::Commit() {
  EndCursor();
  int32_t status = Exec(session_.writer.get(), "COMMIT");
  Disconnect();
  return status;
}

int32_t SqliteBackend::CommitWitness(std::string& witness) {
  witness.clear();
  if (session_.marked_any) {
    witness = WitnessText(kWitnessPrefix, {session_.marked_last.begin(), session_.marked_last.end()});
  }
  return 0;
}

int32_t SqliteBackend::AskCommitWitness(std::string_view witness, CommitFate& fate) {
  fate = CommitFate::kUnknown;
  std::vector<WitnessField> key;
  if (!ReadWitnessText(witness, kWitnessPrefix, key) || key.size() != kKeyColumns) return 0;
  sqlite3* db = session_.writer.get();
  sqlite3_stmt* raw = nullptr;
  int rc = sqlite3_prepare_v2(db, kWitnessQuery, -1, &raw, nullptr);
  StmtHandle stmt(raw);
  if (rc != SQLITE_OK) return Failure(db, rc);
  for (size_t i = 0; i < kKeyColumns; ++i) {
    if (!BindWitnessField(stmt.get(), static_cast<int>(i + 1), key[i])) return 0;
  }
  rc = sqlite3_step(stmt.get());
  if (rc == SQLITE_DONE) {
    fate = CommitFate::kCommitted;  // gone: purged by the commit that marked it
  } else if (rc == SQLITE_ROW) {
    fate = sqlite3_column_int(stmt.get(), 0) == 1 ? CommitFate::kCommitted
                                                   : CommitFate::kNotCommitted;
  } else {
    return Failure(db, rc);
  }
  return 0;
}

bool SqliteBackend::CommitRefused(int32_t status) const {
  if (IsLayerStatus(status)) return true;  // the layer refused; nothing was sent
  if (!IsSqliteResultStatus(status)) return false;
  // SQLite rolls a transaction back when its COMMIT fails for these; an I/O
  // error or a damaged file may leave the commit done or not.
  switch ((-status - kSqliteStatusBase) & 0xff) {
    case SQLITE_ERROR: case SQLITE_PERM: case SQLITE_ABORT: case SQLITE_BUSY:
    case SQLITE_LOCKED: case SQLITE_NOMEM: case SQLITE_READONLY: case SQLITE_INTERRUPT:
    case SQLITE_FULL: case SQLITE_CONSTRAINT: case SQLITE_MISUSE:
      return true;
    default:
      return false;
  }
}

}  // namespace

std::unique_ptr<SqlBackend> MakeSqlBackend() { return std::make_unique<SqliteBackend>(); }

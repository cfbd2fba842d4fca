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
#include <optional>
#include <string>
#include <vector>

#include "db/DeliveredKey.h"
#include "db/RowWitness.h"
#include "db/SqlBackend.h"
#include "db/WitnessText.h"
#include "db/sqlite/SqliteDialect.h"
#include "db/sqlite/SqliteFile.h"
#include "db/sqlite/SqliteFunctions.h"
#include "db/sqlite/SqlitePlan.h"
#include "db/sqlite/SqliteProbe.h"
#include "db/sqlite/SqliteStatus.h"

namespace {

struct SqliteValueFree {
  void operator()(sqlite3_value* value) const { sqlite3_value_free(value); }
};
using ValueHandle = std::unique_ptr<sqlite3_value, SqliteValueFree>;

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

// The outputs match the columns before the runtime's own.
int32_t CheckOutputs(sqlite3_stmt* stmt, std::span<SqlHostVar> outputs, int own_columns = 0) {
  const int out = static_cast<int>(outputs.size());
  if (out + own_columns != sqlite3_column_count(stmt)) return kSqlErrBadHostVars;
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
// returns what CopyColumn changed (of the booking cursor's row, what the
// fetch reports: ReportedOnFetch). A text may hold NUL bytes: its length,
// not its terminator, says where it ends.
uint32_t CopyRow(sqlite3_stmt* stmt, std::span<SqlHostVar> outputs, bool booking_cursor = false) {
  uint32_t changes = 0;
  int column = 0;
  for (SqlHostVar& var : outputs) {
    const auto* value = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
    const uint32_t copied =
        CopyColumn(var, value, static_cast<size_t>(sqlite3_column_bytes(stmt, column)));
    changes |= booking_cursor ? ReportedOnFetch(static_cast<size_t>(column), copied) : copied;
    ++column;
  }
  return changes;
}

// The commit witness of a table with rowids ("sqlite2:") names two rows of
// the run: the first its marks changed and the last. Each by its rowid, a
// hash of its five stored key values (the witness stays short whatever the
// key's length), the BewUdt text its mark wrote, and whether the run's own
// purge had already deleted it when the witness was taken. The run's
// transaction holds the write lock from the connect to the commit, so every
// mark whose BewUdt lies between the two texts is the run's own. The next
// session settles the commit by these rows (AskRowidWitness); where they do
// not tell, the answer is kUnknown and the lines stay.
//
// A table declared WITHOUT ROWID has no row the witness could name alone:
// its marks go by the key, which an older transferred twin shares, and a
// row reset to pending after the commit would read as no commit and cut
// lines that were handed over. The run gives no witness there; the next run
// then keeps the lines of a run that died in its commit ("ungewiss"): a
// line may stand twice, none is lost.
//
// Records of older builds name the row marked last by the key values its
// mark bound ("sqlite:"). By a key alone an older transferred twin reads as
// the run's mark, and a row reset after the commit, or deleted, as none:
// such a record settles nothing, and its lines stay.
//
// A transaction of SQLite cannot outlive its process, so there is no
// kInProgress.
constexpr std::string_view kRowidWitnessPrefix = "sqlite2:";
constexpr char kRowidField = 'i';  // a rowid in decimal digits
// A witness row by its rowid: its mark's BewUdt, then its stored key.
constexpr const char* kWitnessRowQuery =
    "SELECT coalesce(BewUkz=4,0), BewUdt, BewIDN, BewSto, BewDtm, BewUhr, BewLfn "
    "FROM Zkr321Bew WHERE rowid=?1";
constexpr int kWitnessRowKeyColumn = 2;
// A mark of the run between the first and the last witness row's.
constexpr const char* kWitnessRangeQuery =
    "SELECT 1 FROM Zkr321Bew WHERE BewUkz=4 AND BewUdt BETWEEN ?1 AND ?2 LIMIT 1";

// FNV-1a, 64 bits, over each value's storage class, length and bytes.
uint64_t KeyHash(sqlite3_stmt* stmt, int first_column) {
  uint64_t hash = 14695981039346656037ull;
  auto add = [&hash](unsigned char byte) {
    hash ^= byte;
    hash *= 1099511628211ull;
  };
  for (int c = first_column; c < first_column + static_cast<int>(kKeyColumns); ++c) {
    const int type = sqlite3_column_type(stmt, c);
    const auto* bytes = type == SQLITE_BLOB
                            ? static_cast<const unsigned char*>(sqlite3_column_blob(stmt, c))
                            : sqlite3_column_text(stmt, c);
    const auto size = static_cast<uint32_t>(sqlite3_column_bytes(stmt, c));
    add(static_cast<unsigned char>(type));
    for (int shift = 0; shift < 32; shift += 8) add(static_cast<unsigned char>(size >> shift));
    for (uint32_t i = 0; i < size && bytes != nullptr; ++i) add(bytes[i]);
  }
  return hash;
}

bool ParseRowid(const std::string& digits, sqlite3_int64& rowid) {
  const char* last = digits.data() + digits.size();
  const auto [end, ec] = std::from_chars(digits.data(), last, rowid);
  return ec == std::errc{} && end == last;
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
  int32_t Plan(std::string_view text, StatementPlan& plan) override;
  LoginFailure LoginFailureOf(int32_t status) const override;
  int32_t Backlog(PendingBacklog& backlog) override {
    return SqliteBacklog(session_.writer.get(), backlog);
  }
  int32_t ProbeBegin(ProbeSetup& setup) override;
  int32_t ProbeInsert(const ProbeBooking& booking) override {
    return SqliteProbeInsert(session_.writer.get(), booking);
  }
  int32_t ProbeMarkPath(std::string& how, bool& fell_back) override;
  int32_t ProbeRows(const std::vector<std::string>& tids, std::vector<ProbeRowNow>& rows) override {
    return SqliteProbeRows(session_.writer.get(), tids, rows);
  }
  int32_t ProbeRollback() override;

 private:
  enum class Rowids : uint8_t { kUnknown, kUsable, kNone };

  // One end of the run's marks, as the commit witness names it.
  struct WitnessRow {
    sqlite3_int64 rowid = 0;
    bool taken = false;  // hash and mark_time below were read from the row
    uint64_t key_hash = 0;
    std::optional<std::string> mark_time;  // its BewUdt; nullopt: NULL
  };

  struct Session {
    DbHandle writer;
    DbHandle reader;
    // By dialect index and text, prepared on first use.
    std::array<std::array<StmtHandle, kSqliteTexts>, kSqliteDialectSize> prepared;
    sqlite3_int64 changes_at_begin = 0;
    bool schema_prepared = false;
    Rowids rowids = Rowids::kUnknown;  // whether the table's rows have rowids
    int cursor = -1;                   // dialect index of the open cursor
    SqliteText cursor_text = SqliteText::kMain;
    bool row_pending = false;  // the open stepped to the first row already
    bool rows_done = false;
    DeliveredKey delivered;  // of the row the cursor handed out last
    sqlite3_int64 delivered_rowid = 0;
    std::array<ValueHandle, kKeyColumns> stored_key;  // that row's key as stored, without rowids
    uint32_t fetched_changes = 0;                     // of the row the cursor handed out last
    // With rowids: the first and the last row the marks changed; read again
    // before the purge and the witness when a mark came since.
    std::array<WitnessRow, 2> ends;
    bool marked_by_rowid = false;
    bool ends_stale = false;
    // The installation check's probe: the cursor steps on the writer, which
    // alone sees the probe's uncommitted rows.
    bool probe = false;
  };

  sqlite3* ConnectionOf(const SqliteDialectEntry& entry) const;
  int32_t KnowRowids();
  SqliteText TableText() const {
    return session_.rowids == Rowids::kUsable ? SqliteText::kMain : SqliteText::kWithoutRowid;
  }
  int32_t Statement(std::string_view text, SqliteConn conn, SqliteText which, int& index,
                    sqlite3_stmt*& stmt);
  int32_t BindMarkKey(sqlite3_stmt* stmt, std::span<SqlHostVar> inputs);
  int32_t Mark(std::string_view text, std::span<SqlHostVar> inputs, int32_t& rows);
  void NoteMarked(sqlite3_int64 rowid);
  int32_t TakeWitnessRows();
  int32_t RowidWitness(std::string& witness);
  int32_t AskRowidWitness(std::string_view witness, CommitFate& fate);
  void ForgetDeliveredRow();
  void EndCursor();
  int32_t RememberRow(sqlite3_stmt* stmt, std::span<SqlHostVar> outputs);

  Session session_;
};

void SqliteBackend::Disconnect() {
  for (auto& value : session_.stored_key) value.reset();
  for (auto& texts : session_.prepared) {
    for (auto& stmt : texts) stmt.reset();  // statements before their connections
  }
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
  // The marks' pages stay in memory, up to a bound (SizeSqliteCache).
  if (status == 0 && SizeSqliteCache(session_.writer.get()) != SQLITE_OK) {
    status = Failure(session_.writer.get(), SQLITE_ERROR);
  }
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

// Whether the one statement text gives a row: 0 and has_row, else the
// failure.
int32_t AskForRow(sqlite3* db, const char* text, bool& has_row) {
  sqlite3_stmt* raw = nullptr;
  int rc = sqlite3_prepare_v2(db, text, -1, &raw, nullptr);
  const StmtHandle stmt(raw);
  if (rc != SQLITE_OK) return Failure(db, rc);
  rc = sqlite3_step(stmt.get());
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) return Failure(db, rc);
  has_row = rc == SQLITE_ROW;
  return 0;
}

// The schema switch: SQLite has no schemas, so it only proves the table is there.
int32_t SqliteBackend::Execute() {
  if (!session_.schema_prepared) return kSqlErrNothingPrepared;
  bool table = false;
  if (int32_t status = AskForRow(
          session_.writer.get(),
          "SELECT 1 FROM sqlite_schema WHERE type='table' AND name='Zkr321Bew' COLLATE NOCASE",
          table);
      status != 0)
    return status;
  return table ? 0 : kSqliteErrNoTable;
}

sqlite3* SqliteBackend::ConnectionOf(const SqliteDialectEntry& entry) const {
  if (session_.probe) return session_.writer.get();
  return entry.conn == SqliteConn::kWriter ? session_.writer.get() : session_.reader.get();
}

// Whether the rows of the booking table have rowids, asked once a session:
// not on a table declared WITHOUT ROWID, and not where a column of its own
// is called rowid (the name would then be that column's).
int32_t SqliteBackend::KnowRowids() {
  if (session_.rowids != Rowids::kUnknown) return 0;
  sqlite3* db = session_.writer.get();
  bool own_column = false;
  if (int32_t status = AskForRow(
          db, "SELECT 1 FROM pragma_table_info('Zkr321Bew') WHERE name='rowid' COLLATE NOCASE",
          own_column);
      status != 0)
    return status;
  bool usable = !own_column;
  if (usable) {
    // A table without rowids has no such column: the text does not prepare.
    sqlite3_stmt* raw = nullptr;
    usable = sqlite3_prepare_v2(db, "SELECT rowid FROM Zkr321Bew", -1, &raw, nullptr) == SQLITE_OK;
    const StmtHandle stmt(raw);
  }
  session_.rowids = usable ? Rowids::kUsable : Rowids::kNone;
  return 0;
}

// The prepared statement for a known text and connection, or a status.
int32_t SqliteBackend::Statement(std::string_view text, SqliteConn conn, SqliteText which,
                                 int& index, sqlite3_stmt*& stmt) {
  index = FindSqliteDialect(text);
  if (index < 0) return kSqlErrUnknownStatement;
  const SqliteDialectEntry& entry = SqliteDialectTable()[index];
  if (entry.conn != conn) return kSqlErrUnknownStatement;
  StmtHandle& slot = session_.prepared[index][static_cast<size_t>(which)];
  if (!slot) {
    sqlite3* db = ConnectionOf(entry);
    const std::string_view sql = SqliteTextOf(entry, which);
    sqlite3_stmt* raw = nullptr;
    int rc = sqlite3_prepare_v3(db, sql.data(), static_cast<int>(sql.size()),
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
int32_t SqliteBackend::BindMarkKey(sqlite3_stmt* stmt, std::span<SqlHostVar> inputs) {
  if (inputs.size() != kKeyColumns || sqlite3_bind_parameter_count(stmt) != kKeyColumns) {
    return kSqlErrBadHostVars;
  }
  if (session_.stored_key[0] && IsDeliveredKey(inputs, session_.delivered)) {
    for (size_t i = 0; i < kKeyColumns; ++i) {
      sqlite3_bind_value(stmt, static_cast<int>(i + 1), session_.stored_key[i].get());
    }
    return 0;
  }
  for (size_t i = 0; i < kKeyColumns; ++i) {
    std::string_view given(inputs[i].addr);
    const int param = static_cast<int>(i + 1);
    std::array<char, 20> date{};
    if (given.empty()) {
      sqlite3_bind_null(stmt, param);
    } else if (i == 2 || i == 3) {
      if (!StoredDate(given, date)) return SqliteStatus(SQLITE_MISMATCH);
      sqlite3_bind_text(stmt, param, date.data(), 19, SQLITE_TRANSIENT);
    } else {
      sqlite3_bind_text(stmt, param, given.data(), static_cast<int>(given.size()), SQLITE_STATIC);
    }
  }
  return 0;
}

int32_t SqliteBackend::SelectInto(std::string_view text, std::span<SqlHostVar> outputs) {
  int index = -1;
  sqlite3_stmt* stmt = nullptr;
  if (int32_t status = Statement(text, SqliteConn::kWriter, SqliteText::kMain, index, stmt)) {
    return status;
  }
  ResetOnExit reset{stmt};
  if (int32_t status = BindInputs(stmt, {})) return status;
  if (int32_t status = CheckOutputs(stmt, outputs)) return status;
  int rc = sqlite3_step(stmt);
  if (rc == SQLITE_DONE) return kSqlNotFound;
  if (rc != SQLITE_ROW) return Failure(session_.writer.get(), rc);
  CopyRow(stmt, outputs);
  return 0;
}

void SqliteBackend::NoteMarked(sqlite3_int64 rowid) {
  WitnessRow fresh;
  fresh.rowid = rowid;
  if (!session_.marked_by_rowid) session_.ends[0] = fresh;
  if (session_.ends[1].rowid != rowid || !session_.marked_by_rowid) session_.ends[1] = fresh;
  session_.marked_by_rowid = true;
  session_.ends_stale = true;
}

// The transfer mark. The delivered row goes by its rowid; a key that is not
// the delivered row's by the key, and each row it changes is noted by the
// rowid it returns. Without rowids, every mark goes by the key and is not
// noted: such a run gives no witness.
int32_t SqliteBackend::Mark(std::string_view text, std::span<SqlHostVar> inputs, int32_t& rows) {
  if (int32_t status = KnowRowids()) return status;
  if (inputs.size() != kKeyColumns) return kSqlErrBadHostVars;
  sqlite3* db = session_.writer.get();
  int index = -1;
  sqlite3_stmt* stmt = nullptr;
  if (session_.rowids == Rowids::kUsable) {
    const bool delivered = IsDeliveredKey(inputs, session_.delivered);
    const SqliteText which = delivered ? SqliteText::kMain : SqliteText::kByKey;
    if (int32_t status = Statement(text, SqliteConn::kWriter, which, index, stmt)) return status;
    ResetOnExit reset{stmt};
    if (delivered) {
      sqlite3_bind_int64(stmt, 1, session_.delivered_rowid);
    } else if (int32_t status = BindMarkKey(stmt, inputs)) {
      return status;
    }
    int rc = SQLITE_ROW;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) NoteMarked(sqlite3_column_int64(stmt, 0));
    if (rc != SQLITE_DONE) return Failure(db, rc);
    rows = sqlite3_changes(db);
    if (delivered && rows > 0) NoteMarked(session_.delivered_rowid);
    return 0;
  }
  if (int32_t status =
          Statement(text, SqliteConn::kWriter, SqliteText::kWithoutRowid, index, stmt)) {
    return status;
  }
  ResetOnExit reset{stmt};
  if (int32_t status = BindMarkKey(stmt, inputs)) return status;
  int rc = sqlite3_step(stmt);
  if (rc != SQLITE_DONE) return Failure(db, rc);
  rows = sqlite3_changes(db);
  return 0;
}

int32_t SqliteBackend::Change(SqlKind, std::string_view text, std::span<SqlHostVar> inputs,
                              int32_t& rows) {
  const int found = FindSqliteDialect(text);
  if (found >= 0 && SqliteDialectTable()[found].role == SqliteRole::kMark) {
    return Mark(text, inputs, rows);
  }
  int index = -1;
  sqlite3_stmt* stmt = nullptr;
  if (int32_t status = Statement(text, SqliteConn::kWriter, SqliteText::kMain, index, stmt)) {
    return status;
  }
  ResetOnExit reset{stmt};
  if (int32_t status = BindInputs(stmt, inputs)) return status;
  if (sqlite3_column_count(stmt) != 0) return kSqlErrUnknownStatement;
  // The purge may delete marked rows: the witness reads its rows before.
  if (session_.ends_stale) TakeWitnessRows();
  int rc = sqlite3_step(stmt);
  if (rc != SQLITE_DONE) return Failure(session_.writer.get(), rc);
  rows = sqlite3_changes(session_.writer.get());
  return 0;
}

void SqliteBackend::ForgetDeliveredRow() {
  session_.delivered.valid = false;
  for (auto& value : session_.stored_key) value.reset();
}

void SqliteBackend::EndCursor() {
  if (session_.cursor >= 0) {
    sqlite3_reset(
        session_.prepared[session_.cursor][static_cast<size_t>(session_.cursor_text)].get());
  }
  session_.cursor = -1;
  session_.row_pending = false;
  session_.rows_done = false;
  ForgetDeliveredRow();
}

// Keeps the delivered row's key as the caller got it, and the row's rowid,
// or its key as stored where it has none.
int32_t SqliteBackend::RememberRow(sqlite3_stmt* stmt, std::span<SqlHostVar> outputs) {
  RememberDeliveredKey(outputs, session_.delivered);
  const int columns = sqlite3_column_count(stmt);
  if (session_.cursor_text == SqliteText::kMain) {
    session_.delivered_rowid = sqlite3_column_int64(stmt, columns - kCursorRowidColumns);
    return 0;
  }
  const int first = columns - kCursorStoredKeyColumns;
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
  if (int32_t status = KnowRowids()) return status;
  int index = -1;
  sqlite3_stmt* stmt = nullptr;
  const SqliteText which = TableText();
  if (int32_t status = Statement(text, SqliteConn::kReader, which, index, stmt)) return status;
  if (!session_.probe &&
      sqlite3_total_changes64(session_.writer.get()) != session_.changes_at_begin) {
    return kSqliteErrCursorAfterChange;
  }
  int rc = sqlite3_step(stmt);
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
    sqlite3_reset(stmt);
    return Failure(ConnectionOf(SqliteDialectTable()[index]), rc);
  }
  session_.cursor = index;
  session_.cursor_text = which;
  session_.row_pending = rc == SQLITE_ROW;
  session_.rows_done = rc == SQLITE_DONE;
  return 0;
}

int32_t SqliteBackend::Fetch(std::string_view text, std::span<SqlHostVar> outputs) {
  int index = FindSqliteDialect(text);
  if (session_.cursor < 0 || index != session_.cursor) return kSqlErrCursorNotOpen;
  sqlite3_stmt* stmt = session_.prepared[index][static_cast<size_t>(session_.cursor_text)].get();
  const bool cursor = SqliteDialectTable()[index].role == SqliteRole::kCursor;
  const int own_columns = !cursor                                     ? 0
                          : session_.cursor_text == SqliteText::kMain ? kCursorRowidColumns
                                                                      : kCursorStoredKeyColumns;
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
      return Failure(ConnectionOf(SqliteDialectTable()[index]), rc);
    }
  }
  session_.row_pending = false;
  session_.fetched_changes = CopyRow(stmt, outputs, cursor);
  return cursor ? RememberRow(stmt, outputs) : 0;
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

// Reads the BewUdt and the key of the first and the last marked row as the
// marks left them. A row no longer there keeps what was read before.
int32_t SqliteBackend::TakeWitnessRows() {
  sqlite3* db = session_.writer.get();
  sqlite3_stmt* raw = nullptr;
  int rc = sqlite3_prepare_v2(db, kWitnessRowQuery, -1, &raw, nullptr);
  StmtHandle stmt(raw);
  if (rc != SQLITE_OK) return Failure(db, rc);
  for (WitnessRow& row : session_.ends) {
    sqlite3_reset(stmt.get());
    sqlite3_bind_int64(stmt.get(), 1, row.rowid);
    rc = sqlite3_step(stmt.get());
    if (rc == SQLITE_ROW) {
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt.get(), 1));
      row.mark_time = text != nullptr ? std::optional<std::string>(text) : std::nullopt;
      row.key_hash = KeyHash(stmt.get(), kWitnessRowKeyColumn);
      row.taken = true;
    } else if (rc != SQLITE_DONE) {
      return Failure(db, rc);
    }
  }
  session_.ends_stale = false;
  return 0;
}

// For each end: its rowid, key hash, BewUdt, and 'g' when the row is gone
// now (the run's purge deleted it), else 'p'.
int32_t SqliteBackend::RowidWitness(std::string& witness) {
  if (session_.ends_stale) {
    if (int32_t status = TakeWitnessRows()) return status;
  }
  sqlite3* db = session_.writer.get();
  sqlite3_stmt* raw = nullptr;
  int rc = sqlite3_prepare_v2(db, kWitnessRowQuery, -1, &raw, nullptr);
  StmtHandle stmt(raw);
  if (rc != SQLITE_OK) return Failure(db, rc);
  std::vector<WitnessField> fields;
  for (const WitnessRow& row : session_.ends) {
    if (!row.taken) return 0;  // nothing to name it by: no witness
    sqlite3_reset(stmt.get());
    sqlite3_bind_int64(stmt.get(), 1, row.rowid);
    rc = sqlite3_step(stmt.get());
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) return Failure(db, rc);
    const bool gone =
        rc == SQLITE_DONE || KeyHash(stmt.get(), kWitnessRowKeyColumn) != row.key_hash;
    AddWitnessEnd(kRowidField, {std::to_string(row.rowid), row.key_hash, row.mark_time, gone},
                  fields);
  }
  witness = WitnessText(kRowidWitnessPrefix, fields);
  return 0;
}

int32_t SqliteBackend::CommitWitness(std::string& witness) {
  witness.clear();
  if (session_.marked_by_rowid) {  // only on a table with rowids
    const int32_t status = RowidWitness(witness);
    if (status != 0 || witness.size() > kMaxCommitWitness) witness.clear();
    return status;
  }
  return 0;  // without rowids: none (see above)
}

int32_t SqliteBackend::AskCommitWitness(std::string_view witness, CommitFate& fate) {
  fate = CommitFate::kUnknown;
  if (witness.starts_with(kRowidWitnessPrefix)) return AskRowidWitness(witness, fate);
  return 0;  // another backend's, or an older build's by key: nothing to tell
}

// The rows of the witness, read by rowid; the decision is RowWitness's.
// Nobody else can mark a row while the run holds the write lock, so a mark
// between the two ends' BewUdt is the run's.
int32_t SqliteBackend::AskRowidWitness(std::string_view witness, CommitFate& fate) {
  std::vector<WitnessEnd> ends;
  if (!ReadWitnessEnds(witness, kRowidWitnessPrefix, kRowidField, ends) || ends.size() != 2) {
    return 0;
  }
  std::array<sqlite3_int64, 2> rowids{};
  for (size_t i = 0; i < ends.size(); ++i) {
    if (!ParseRowid(ends[i].address, rowids[i])) return 0;
  }

  sqlite3* db = session_.writer.get();
  sqlite3_stmt* raw = nullptr;
  const int prepared = sqlite3_prepare_v2(db, kWitnessRowQuery, -1, &raw, nullptr);
  StmtHandle row_stmt(raw);
  if (prepared != SQLITE_OK) return Failure(db, prepared);
  const auto read_row = [&](size_t at, WitnessRowNow& now) -> int32_t {
    sqlite3_reset(row_stmt.get());
    sqlite3_bind_int64(row_stmt.get(), 1, rowids[at]);
    const int rc = sqlite3_step(row_stmt.get());
    if (rc == SQLITE_DONE) return 0;
    if (rc != SQLITE_ROW) return Failure(db, rc);
    now.found = true;
    now.key_hash = KeyHash(row_stmt.get(), kWitnessRowKeyColumn);
    now.marked = sqlite3_column_int(row_stmt.get(), 0) == 1;
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(row_stmt.get(), 1));
    if (text != nullptr) now.mark_time = text;
    return 0;
  };
  const auto any_mark_between = [db](std::string_view low, std::string_view high,
                                     bool& any) -> int32_t {
    sqlite3_stmt* range_raw = nullptr;
    int rc = sqlite3_prepare_v2(db, kWitnessRangeQuery, -1, &range_raw, nullptr);
    StmtHandle range(range_raw);
    if (rc != SQLITE_OK) return Failure(db, rc);
    sqlite3_bind_text(range.get(), 1, low.data(), static_cast<int>(low.size()), SQLITE_STATIC);
    sqlite3_bind_text(range.get(), 2, high.data(), static_cast<int>(high.size()), SQLITE_STATIC);
    rc = sqlite3_step(range.get());
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) return Failure(db, rc);
    any = rc == SQLITE_ROW;
    return 0;
  };
  return SettleByWitnessRows(ends, read_row, any_mark_between, fate);
}

// The cursor's plan on the reader, the purge's on the writer, each of the
// text a run would send on this table.
int32_t SqliteBackend::Plan(std::string_view text, StatementPlan& plan) {
  std::string_view serving;
  if (text == kBookingCursorText) {
    serving = kSqlitePendingIndex;
  } else if (text == kDeleteOldText) {
    serving = kSqlitePurgeIndex;
  } else {
    return kSqlErrUnknownStatement;
  }
  if (const int32_t status = KnowRowids(); status != 0) return status;
  const SqliteDialectEntry& entry = SqliteDialectTable()[FindSqliteDialect(text)];
  return SqlitePlan(ConnectionOf(entry), SqliteTextOf(entry, TableText()), serving, plan);
}

// The probe's cursor reads the writer's own rows; it is asked before any
// statement is prepared, so that the cursor is prepared on the writer.
int32_t SqliteBackend::ProbeBegin(ProbeSetup& setup) {
  if (int32_t status = KnowRowids()) return status;
  session_.probe = true;
  SqliteProbeSetup(setup);
  return 0;
}

int32_t SqliteBackend::ProbeMarkPath(std::string& how, bool& fell_back) {
  fell_back = false;
  how = session_.rowids == Rowids::kUsable
            ? "einzeln, jede Buchung bei ihrer rowid"
            : "einzeln, nach dem Schluessel (Tabelle ohne rowid: Zwillinge teilen ihn)";
  return 0;
}

int32_t SqliteBackend::ProbeRollback() {
  EndCursor();
  for (auto& texts : session_.prepared) {
    for (auto& stmt : texts) {
      if (stmt) sqlite3_reset(stmt.get());
    }
  }
  return Exec(session_.writer.get(), "ROLLBACK");
}

LoginFailure SqliteBackend::LoginFailureOf(int32_t status) const {
  if (status == kSqliteErrNoWal) return LoginFailure::kDatabaseUnusable;
  if (!IsSqliteResultStatus(status)) return LoginFailure::kOther;
  switch ((-status - kSqliteStatusBase) & 0xFF) {                 // the primary result code
    case SQLITE_CANTOPEN: return LoginFailure::kDatabaseMissing;  // or a folder it may not enter
    case SQLITE_FULL: return LoginFailure::kDiskFull;
    case SQLITE_BUSY:
    case SQLITE_LOCKED: return LoginFailure::kBusy;
    case SQLITE_NOTADB:
    case SQLITE_CORRUPT:
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_AUTH:
    case SQLITE_IOERR: return LoginFailure::kDatabaseUnusable;
    default: return LoginFailure::kOther;
  }
}

bool SqliteBackend::CommitRefused(int32_t status) const {
  if (IsLayerStatus(status)) return true;  // the layer refused; nothing was sent
  if (!IsSqliteResultStatus(status)) return false;
  // SQLite rolls a transaction back when its COMMIT fails for these; an I/O
  // error or a damaged file may leave the commit done or not.
  switch ((-status - kSqliteStatusBase) & 0xff) {
    case SQLITE_ERROR:
    case SQLITE_PERM:
    case SQLITE_ABORT:
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
    case SQLITE_NOMEM:
    case SQLITE_READONLY:
    case SQLITE_INTERRUPT:
    case SQLITE_FULL:
    case SQLITE_CONSTRAINT:
    case SQLITE_MISUSE: return true;
    default: return false;
  }
}

}  // namespace

std::unique_ptr<SqlBackend> MakeSqlBackend() { return std::make_unique<SqliteBackend>(); }
const char* SqlBackendName() { return "sqlite"; }

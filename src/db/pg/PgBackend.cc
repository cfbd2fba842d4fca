// The PostgreSQL backend of the SQL runtime layer, through libpq.
//
// One connection, one explicit transaction from the login to kCommit (the
// server would otherwise commit each statement by itself). Statements are
// prepared once per connection. The booking cursor is a server-side cursor
// declared in the run's transaction: PostgreSQL cursors see the data as of
// their DECLARE, so the marks made between fetches never change what it
// delivers. It is read in batches and handed out one row per kFetch.
//
// A failed statement would abort the server's whole transaction, so that one
// refused mark made every later statement fail and the commit roll back the
// run. The mark and the purge therefore run inside a savepoint each and a
// failure undoes only that statement, as a statement-level rollback would.
//
// The mark of a delivered booking finds its row by the row version that the
// cursor delivered it from (ctid, in its relation): that row and no other,
// never a twin with the same key (see the row mark in PgDialect.cc).
//
// Marks in flight: across a network each answer costs a round trip, so the
// marks of a window are sent in libpq's pipeline mode without waiting and
// their answers are read when the run asks for the oldest. The marks of a
// window share one savepoint: SAVEPOINT, their marks, RELEASE and one sync,
// so the server runs one statement per mark. A window ends when it is full,
// so that the server works on it while the run sends the next one, or when
// an answer of it is asked for. The cursor's next batch goes into the same
// pipeline after the window's sync, behind the marks of the rows before it.
// When a mark of the window is refused (which aborts the transaction up to
// the window's savepoint), what was sent behind the window is read away, the
// window is undone to its savepoint, and its marks and everything behind are
// sent again, each mark in a savepoint and with a sync of its own. A mark
// refused then aborts the marks behind it in the same way: they are read
// away, it is undone, and they are sent again. So each mark's answer is the
// one it would have had alone. Any other statement first reads every answer
// still on its way and leaves pipeline mode.
#include <libpq-fe.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstddef>
#include <cstring>
#include <deque>
#include <iterator>
#include <optional>
#include <set>
#include <string>

#include "db/DeliveredKey.h"
#include "db/MarkWindow.h"
#include "db/SqlBackend.h"
#include "db/Windows1252.h"
#include "db/pg/PgConnectText.h"
#include "db/pg/PgConnection.h"
#include "db/pg/PgDialect.h"
#include "db/pg/PgPlan.h"
#include "db/pg/PgProbe.h"
#include "db/pg/PgStatus.h"

namespace {

// Rows the booking cursor reads from the server per round trip; a fetch
// still hands them out one at a time.
constexpr int32_t kPgFetchBatch = 1000;
constexpr int kMaxInputs = 8;
// Marks in a window: db/MarkWindow.h; the run has up to two windows on their
// way. The bound keeps memory flat. Answers the server sends while the run
// still sends do not stall it: libpq reads them in while it waits to send.
constexpr const char* kDeclareCursor = "DECLARE morvask_bew NO SCROLL CURSOR FOR ";
constexpr const char* kFetchBatch = "FETCH 1000 FROM morvask_bew";
constexpr const char* kCloseCursor = "CLOSE morvask_bew";
constexpr const char* kSavepoint = "SAVEPOINT morvask_statement";
constexpr const char* kRelease = "RELEASE SAVEPOINT morvask_statement";
constexpr const char* kUndo =
    "ROLLBACK TO SAVEPOINT morvask_statement; RELEASE SAVEPOINT morvask_statement";
static_assert(kPgFetchBatch == 1000, "kFetchBatch names the batch size");

using InValues = std::array<const char*, kMaxInputs>;

class PgBackend final : public SqlBackend {
 public:
  bool Connected() const override { return session_.conn != nullptr; }
  void Disconnect() override { session_ = Session{}; }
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
  const char* WitnessQuestionGrant(int32_t status) const override;
  int32_t ChangeWindow() const override;
  int32_t SendChange(SqlKind kind, std::string_view text, std::span<SqlHostVar> inputs) override;
  int32_t ReceiveChange(int32_t& rows) override;
  uint32_t FetchedChanges() const override { return session_.fetched_changes; }
  int32_t Plan(std::string_view text, StatementPlan& plan) override;
  int32_t Backlog(PendingBacklog& backlog) override;
  int32_t ProbeBegin(ProbeSetup& setup) override;
  int32_t ProbeInsert(const ProbeBooking& booking) override;
  int32_t ProbeMarkPath(std::string& how, bool& fell_back) override;
  int32_t ProbeRows(const std::vector<std::string>& tids, std::vector<ProbeRowNow>& rows) override;
  int32_t ProbeRollback() override;
  LoginFailure LoginFailureOf(int32_t status) const override;

 private:
  // A statement sent in pipeline mode, a mark or the cursor's next batch:
  // what it was sent with, kept to send it again, and its answer once read.
  struct Sent {
    bool fetch = false;   // the read-ahead FETCH, else a mark
    uint32_t window = 0;  // the window savepoint it went in; 0: a savepoint of its own
    const PgStatement* statement = nullptr;
    std::array<std::string, kMaxInputs> texts;
    std::array<bool, kMaxInputs> null{};
    bool answered = false;
    bool taken = false;  // its answer went to ReceiveChange, or its batch to Fetch
    int32_t status = 0;
    int32_t rows = 0;
    PgResult batch;  // a FETCH's rows
  };
  struct Session {
    PgConn conn;
    // The session's texts travel as UTF-8 and are converted here (see
    // PgLogin); false for an SQL_ASCII database, whose bytes pass as stored.
    bool utf8 = false;
    std::string converted;         // the value CopyRow converts last
    uint32_t fetched_changes = 0;  // of the row handed out last
    std::array<bool, kPgStatementCount> prepared{};
    bool schema_prepared = false;
    std::string schema;  // of the schema switch prepared last
    bool cursor_open = false;
    bool cursor_drained = false;  // the server holds no further row
    PgResult batch;
    int batch_row = 0;
    DeliveredKey delivered;                                          // of the row handed out last
    std::array<std::optional<std::string>, kKeyColumns> stored_key;  // as stored; NULL empty
    std::string row_version, row_relation;                           // its ctid and tableoid
    // Keys this transaction marked by key (a mark given a key that was not
    // the delivered row's); their rows may have new versions of its own.
    std::set<std::array<std::string, kKeyColumns>> marked_by_key;
    // The server and database the session is on, for the commit witness:
    // "<system identifier>:<database oid>:<timeline>", or "-" when the
    // server would not tell.
    std::string server = "-";
    // Sent in pipeline mode, in order; the answered ones come first.
    std::deque<Sent> sent;
    uint32_t windows = 0;      // window savepoints begun; the last one's number
    bool window_open = false;  // its RELEASE and sync are still to be sent
    int32_t window_marks = 0;  // marks sent in the open window
  };

  int32_t Exec(const char* sql, ExecStatusType want, PgResult* out = nullptr);
  int32_t EnsureTransaction();
  int32_t EnsurePrepared(const PgStatement& statement);
  int32_t ExecPrepared(const PgStatement& statement, std::span<SqlHostVar> in, ExecStatusType want,
                       PgResult& out);
  int32_t ExecGuarded(const PgStatement& statement, const InValues& values, PgResult& out);
  int32_t CloseCursor();
  const PgStatement* MarkStatement(const PgStatement& given, std::span<SqlHostVar> inputs,
                                   InValues& values, std::array<std::string, kMaxInputs>& texts);
  bool Send(const Sent& item);
  bool SendInWindow(Sent& mark);
  bool CloseWindow();
  void ReadAway(const std::deque<Sent>& items, size_t from);
  void SendAgain(std::deque<Sent>& items);
  void ReadWindow(size_t at);
  void ReadAnswer(size_t at);
  void ReadAnswers();
  void AnswerUpTo(size_t at);
  void DropTaken();
  int32_t Settle();
  void RememberStoredKey(const PGresult* result, int row, int first,
                         std::span<const SqlHostVar> vars);
  void RememberRow(const PGresult* result, int row, int first);
  void ReadServerIdentity();
  uint32_t CopyRow(const PGresult* result, int row, std::span<SqlHostVar> vars,
                   bool booking_cursor = false);
  InValues BindValues(std::span<SqlHostVar> in, std::array<std::string, kMaxInputs>& texts) const;

  Session session_;
  mutable std::string grant_;  // WitnessQuestionGrant's answer, with the role
};

// Copies one row into the out host variables, each converted to
// Windows-1252 whole and then cut to its buffer; returns what that changed
// (of the booking cursor's row, what the fetch reports: ReportedOnFetch).
uint32_t PgBackend::CopyRow(const PGresult* result, int row, std::span<SqlHostVar> vars,
                            bool booking_cursor) {
  uint32_t changes = 0;
  for (size_t i = 0; i < vars.size(); ++i) {
    const int column = static_cast<int>(i);
    const bool null = PQgetisnull(result, row, column) != 0;
    const char* value = null ? nullptr : PQgetvalue(result, row, column);
    std::string_view text(value != nullptr ? value : "",
                          static_cast<size_t>(PQgetlength(result, row, column)));
    const bool ascii = std::all_of(text.begin(), text.end(),
                                   [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    uint32_t copied = 0;
    if (value != nullptr && session_.utf8 && !ascii) {
      session_.converted.clear();
      if (AppendWindows1252FromUtf8(text, session_.converted)) copied = kValueCharsReplaced;
      copied |= CopyColumn(vars[i], session_.converted.data(), session_.converted.size());
    } else {
      copied = CopyColumn(vars[i], value, text.size());
    }
    changes |= booking_cursor ? ReportedOnFetch(i, copied) : copied;
  }
  return changes;
}

// Runs a statement text that needs no parameters; 0 when it ended as want.
int32_t PgBackend::Exec(const char* sql, ExecStatusType want, PgResult* out) {
  if (int32_t status = Settle(); status != 0) return status;
  PgResult result(PQexec(session_.conn.get(), sql));
  if (PQresultStatus(result.get()) != want) {
    return PgFailureStatus(session_.conn.get(), result.get());
  }
  if (out != nullptr) *out = std::move(result);
  return 0;
}

int32_t PgBackend::EnsureTransaction() {
  if (int32_t status = Settle(); status != 0) return status;
  if (PQtransactionStatus(session_.conn.get()) != PQTRANS_IDLE) return 0;
  return Exec("BEGIN", PGRES_COMMAND_OK);
}

int32_t PgBackend::Plan(std::string_view text, StatementPlan& plan) {
  const bool cursor = text == kBookingCursorText;
  if (!cursor && text != kDeleteOldText) return kSqlErrUnknownStatement;
  const PgStatement* statement = FindPgStatement(cursor ? SqlKind::kOpen : SqlKind::kDelete, text);
  if (statement == nullptr) return kSqlErrUnknownStatement;
  if (int32_t status = EnsureTransaction(); status != 0) return status;
  return PgPlan(session_.conn.get(), statement->pg, cursor ? kPgPendingIndex : kPgPurgeIndex, plan);
}

// The probe's statements go after every answer on its way, on the table the
// schema switch named.
int32_t PgBackend::ProbeBegin(ProbeSetup& setup) {
  if (int32_t status = EnsureTransaction(); status != 0) return status;
  return PgProbeSetup(session_.conn.get(), session_.schema + "." + std::string(kPgBookingTable),
                      session_.utf8, setup);
}

int32_t PgBackend::ProbeInsert(const ProbeBooking& booking) {
  if (int32_t status = EnsureTransaction(); status != 0) return status;
  return PgProbeInsert(session_.conn.get(), session_.schema + "." + std::string(kPgBookingTable),
                       booking);
}

int32_t PgBackend::ProbeMarkPath(std::string& how, bool& fell_back) {
  fell_back = false;
  const int32_t window = ChangeWindow();
  how = window > 1 ? "in der Pipeline, bis zu " + std::to_string(window) +
                         " je Fenster in einem Sicherungspunkt, jede bei ihrer Zeilenversion (ctid)"
                   : "einzeln, jede in einem Sicherungspunkt und bei ihrer Zeilenversion (ctid)";
  return 0;
}

int32_t PgBackend::ProbeRows(const std::vector<std::string>& tids, std::vector<ProbeRowNow>& rows) {
  if (int32_t status = Settle(); status != 0) return status;
  return PgProbeRows(session_.conn.get(), session_.schema + "." + std::string(kPgBookingTable),
                     tids, rows);
}

int32_t PgBackend::ProbeRollback() {
  if (int32_t status = Settle(); status != 0) return status;
  session_.cursor_open = false;  // a rollback closes the cursor
  session_.batch.reset();
  session_.marked_by_key.clear();
  return Exec("ROLLBACK", PGRES_COMMAND_OK);
}

LoginFailure PgBackend::LoginFailureOf(int32_t status) const {
  if (status == kPgErrConnectFailed || status == kPgErrConnectTimeout ||
      status == SqlStateStatus("57P03"))  // the server is starting up or shutting down
    return LoginFailure::kServerUnreachable;
  if (status == SqlStateStatus("28P01") || status == SqlStateStatus("28000"))
    return LoginFailure::kCredentials;
  if (status == SqlStateStatus("3D000")) return LoginFailure::kDatabaseMissing;
  if (status == SqlStateStatus("53100")) return LoginFailure::kDiskFull;
  if (status == SqlStateStatus("53300")) return LoginFailure::kBusy;  // too many connections
  return LoginFailure::kOther;
}

// Asked inside the run's transaction, before its commit: a savepoint keeps a
// failed question (a column declared otherwise) from aborting the marks.
int32_t PgBackend::Backlog(PendingBacklog& backlog) {
  if (int32_t status = EnsureTransaction(); status != 0) return status;
  if (int32_t status = Exec("SAVEPOINT morvask_backlog", PGRES_COMMAND_OK); status != 0)
    return status;
  const int32_t status = PgBacklog(session_.conn.get(), backlog);
  if (status != 0) {
    if (int32_t undone = Exec("ROLLBACK TO SAVEPOINT morvask_backlog", PGRES_COMMAND_OK))
      return undone;
  }
  if (int32_t released = Exec("RELEASE SAVEPOINT morvask_backlog", PGRES_COMMAND_OK))
    return released;
  return status;
}

int32_t PgBackend::EnsurePrepared(const PgStatement& statement) {
  if (session_.prepared[statement.index]) return 0;
  if (int32_t status = Settle(); status != 0) return status;
  std::string text(statement.pg);
  PgResult result(
      PQprepare(session_.conn.get(), statement.name, text.c_str(), statement.inputs, nullptr));
  if (PQresultStatus(result.get()) != PGRES_COMMAND_OK) {
    return PgFailureStatus(session_.conn.get(), result.get());
  }
  session_.prepared[statement.index] = true;
  return 0;
}

// The in host variables as libpq's parameter values, in the session's
// encoding; texts owns the bytes.
InValues PgBackend::BindValues(std::span<SqlHostVar> in,
                               std::array<std::string, kMaxInputs>& texts) const {
  InValues values{};
  for (size_t i = 0; i < in.size(); ++i) {
    texts[i].clear();
    if (session_.utf8) {
      AppendUtf8FromWindows1252(InputText(in[i]), texts[i]);
    } else {
      texts[i] = InputText(in[i]);
    }
    values[i] = texts[i].c_str();
  }
  return values;
}

int32_t PgBackend::ExecPrepared(const PgStatement& statement, std::span<SqlHostVar> in,
                                ExecStatusType want, PgResult& out) {
  if (int32_t status = Settle(); status != 0) return status;
  if (int32_t status = EnsurePrepared(statement); status != 0) return status;
  std::array<std::string, kMaxInputs> texts;
  InValues values = BindValues(in, texts);
  PgResult result(PQexecPrepared(session_.conn.get(), statement.name, statement.inputs,
                                 values.data(), nullptr, nullptr, 0));
  if (PQresultStatus(result.get()) != want) {
    return PgFailureStatus(session_.conn.get(), result.get());
  }
  out = std::move(result);
  return 0;
}

// The last result of the next query in the pipeline; empty when the
// connection broke before it came.
PgResult NextPipelineResult(PGconn* conn) {
  PgResult last;
  while (PGresult* raw = PQgetResult(conn)) last.reset(raw);
  return last;
}

// Reads what is left up to the pipeline's sync. Two empty answers in a row
// mean nothing more will come (a broken connection), so this never waits
// for an answer that cannot arrive.
void DrainToSync(PGconn* conn) {
  for (int empty = 0; empty < 2;) {
    PgResult result(PQgetResult(conn));
    if (!result) {
      ++empty;
      continue;
    }
    empty = 0;
    if (PQresultStatus(result.get()) == PGRES_PIPELINE_SYNC) return;
  }
}

bool Succeeded(const PgResult& result) { return PQresultStatus(result.get()) == PGRES_COMMAND_OK; }

// Runs a prepared data-changing statement inside a savepoint of its own.
// SAVEPOINT, the statement and RELEASE travel in one pipeline, so the guard
// adds no round trip; only a failure pays a second one to roll back to the
// savepoint, which leaves the run's earlier work and its open cursor (declared
// before the savepoint) as they were.
int32_t PgBackend::ExecGuarded(const PgStatement& statement, const InValues& values,
                               PgResult& out) {
  if (int32_t status = Settle(); status != 0) return status;
  PGconn* conn = session_.conn.get();
  if (PQenterPipelineMode(conn) != 1) return PgFailureStatus(conn, nullptr);
  bool sent = PQsendQueryParams(conn, kSavepoint, 0, nullptr, nullptr, nullptr, nullptr, 0) == 1 &&
              PQsendQueryPrepared(conn, statement.name, statement.inputs, values.data(), nullptr,
                                  nullptr, 0) == 1 &&
              PQsendQueryParams(conn, kRelease, 0, nullptr, nullptr, nullptr, nullptr, 0) == 1;
  if (PQpipelineSync(conn) != 1) sent = false;
  std::array<PgResult, 3> results;  // savepoint, statement, release
  if (sent) {
    for (PgResult& result : results) result = NextPipelineResult(conn);
  }
  DrainToSync(conn);
  PQexitPipelineMode(conn);
  if (!sent) return PgFailureStatus(conn, nullptr);
  // Without its savepoint the statement never ran: nothing to undo.
  if (!Succeeded(results[0])) return PgFailureStatus(conn, results[0].get());
  if (Succeeded(results[1]) && Succeeded(results[2])) {
    out = std::move(results[1]);
    return 0;
  }
  const PgResult& failed = Succeeded(results[1]) ? results[2] : results[1];
  int32_t status = PgFailureStatus(conn, failed.get());
  // Should the undo fail too, the transaction stays aborted and the commit
  // reports it: nothing half-done is ever committed.
  if (PQstatus(conn) != CONNECTION_BAD) Exec(kUndo, PGRES_COMMAND_OK);
  return status;
}

int32_t RowsChanged(const PGresult* result) {
  std::string_view tuples = PQcmdTuples(const_cast<PGresult*>(result));
  int32_t rows = 0;
  std::from_chars(tuples.data(), tuples.data() + tuples.size(), rows);
  return rows;
}

int32_t PgBackend::Connect(std::string_view user, std::string_view password,
                           std::string_view service) {
  session_ = Session{};  // a connect while connected drops the old one and its work
  PgConnectParts parts;
  int32_t status = PgConnectPartsOf(user, password, service, parts);
  if (status == 0) status = PgLogin(parts, session_.conn);
  WipePassword(parts);
  if (status == 0) session_.utf8 = PgSessionConverts(session_.conn.get());
  if (status == 0) ReadServerIdentity();
  if (status == 0) status = EnsureTransaction();
  if (status != 0) session_ = Session{};
  return status;
}

int32_t PgBackend::Prepare(std::string_view text) {
  session_.schema_prepared = ParseSchemaSwitch(text, session_.schema);
  return session_.schema_prepared ? 0 : kSqlErrUnknownStatement;
}

// The search path becomes the schema; it succeeds only when the schema holds
// the booking table, as Oracle's switch would make every later statement
// fail otherwise.
int32_t PgBackend::Execute() {
  if (!session_.schema_prepared) return kSqlErrNothingPrepared;
  if (int32_t status = EnsureTransaction(); status != 0) return status;
  std::string table = session_.schema + "." + std::string(kPgBookingTable);
  std::array<const char*, 2> values{session_.schema.c_str(), table.c_str()};
  PgResult result(PQexecParams(session_.conn.get(),
                               "SELECT set_config('search_path', $1, false),"
                               " to_regnamespace($1) IS NOT NULL, to_regclass($2) IS NOT NULL",
                               2, nullptr, values.data(), nullptr, nullptr, 0));
  if (PQresultStatus(result.get()) != PGRES_TUPLES_OK || PQntuples(result.get()) != 1) {
    return PgFailureStatus(session_.conn.get(), result.get());
  }
  if (*PQgetvalue(result.get(), 0, 1) != 't') return SqlStateStatus("3F000");  // no such schema
  if (*PQgetvalue(result.get(), 0, 2) != 't') return SqlStateStatus("42P01");  // no such table
  return 0;
}

int32_t PgBackend::SelectInto(std::string_view text, std::span<SqlHostVar> outputs) {
  const PgStatement* statement = FindPgStatement(SqlKind::kSelectInto, text);
  if (statement == nullptr) return kSqlErrUnknownStatement;
  if (outputs.size() != static_cast<size_t>(statement->outputs)) return kSqlErrBadHostVars;
  if (int32_t status = EnsureTransaction(); status != 0) return status;
  PgResult result;
  if (int32_t status = ExecPrepared(*statement, {}, PGRES_TUPLES_OK, result); status != 0) {
    return status;
  }
  if (PQntuples(result.get()) == 0) return kSqlNotFound;
  CopyRow(result.get(), 0, outputs);
  return 0;
}

int32_t PgBackend::CloseCursor() {
  if (!session_.cursor_open) return kSqlErrCursorNotOpen;
  session_.cursor_open = false;
  session_.batch.reset();
  return Exec(kCloseCursor, PGRES_COMMAND_OK);  // reads every answer first
}

int32_t PgBackend::Open(std::string_view text) {
  const PgStatement* statement = FindPgStatement(SqlKind::kOpen, text);
  if (statement == nullptr) return kSqlErrUnknownStatement;
  if (int32_t status = EnsureTransaction(); status != 0) return status;
  if (session_.cursor_open) {
    if (int32_t status = CloseCursor(); status != 0) return status;
  }
  std::string declare = kDeclareCursor + std::string(statement->pg);
  if (int32_t status = Exec(declare.c_str(), PGRES_COMMAND_OK); status != 0) return status;
  session_.cursor_open = true;
  session_.cursor_drained = false;
  session_.batch.reset();
  session_.batch_row = 0;
  return 0;
}

int32_t PgBackend::Close(std::string_view text) {
  if (FindPgStatement(SqlKind::kClose, text) == nullptr) return kSqlErrUnknownStatement;
  return CloseCursor();
}

// Keeps the key of the row just handed out: as the caller got it, and as
// stored in the columns after the outputs.
void PgBackend::RememberStoredKey(const PGresult* result, int row, int first,
                                  std::span<const SqlHostVar> vars) {
  RememberDeliveredKey(vars, session_.delivered);
  for (size_t i = 0; i < kKeyColumns; ++i) {
    const int column = first + static_cast<int>(i);
    if (PQgetisnull(result, row, column)) {
      session_.stored_key[i].reset();
    } else {
      session_.stored_key[i].emplace(PQgetvalue(result, row, column),
                                     static_cast<size_t>(PQgetlength(result, row, column)));
    }
  }
}

int32_t PgBackend::Fetch(std::string_view text, std::span<SqlHostVar> outputs) {
  const PgStatement* found = FindPgStatement(SqlKind::kFetch, text);
  if (found == nullptr) return kSqlErrUnknownStatement;
  const PgStatement& statement = *found;
  if (outputs.size() != static_cast<size_t>(statement.outputs)) return kSqlErrBadHostVars;
  if (!session_.cursor_open) return kSqlErrCursorNotOpen;
  session_.delivered.valid = false;
  session_.fetched_changes = 0;
  if (!session_.batch || session_.batch_row >= PQntuples(session_.batch.get())) {
    session_.batch.reset();
    if (session_.cursor_drained) return kSqlNotFound;
    if (ChangeWindow() > 1) {
      // With marks in flight the next batch is asked for in the pipeline,
      // behind the marks of every row before it (as a run that waits sends
      // them), and its rows come with their answers: no round trip of its own.
      Sent fetch;
      fetch.fetch = true;
      if (!CloseWindow() || !Send(fetch)) return PgFailureStatus(session_.conn.get(), nullptr);
      session_.sent.push_back(std::move(fetch));
      const size_t at = session_.sent.size() - 1;
      AnswerUpTo(at);
      Sent& asked = session_.sent[at];
      asked.taken = true;
      const int32_t status = asked.status;
      session_.batch = std::move(asked.batch);
      DropTaken();
      if (status != 0) return status;
    } else if (int32_t status = Exec(kFetchBatch, PGRES_TUPLES_OK, &session_.batch); status != 0) {
      return status;
    }
    session_.batch_row = 0;
    int rows = PQntuples(session_.batch.get());
    // A short batch is the last one: no round trip to learn that.
    session_.cursor_drained = rows < kPgFetchBatch;
    if (rows == 0) return kSqlNotFound;
    if (PQnfields(session_.batch.get()) !=
        statement.outputs + statement.stored_key_columns + statement.row_columns) {
      return kPgErrUnexpectedResult;
    }
  }
  const int row = session_.batch_row++;
  // Only the booking cursor's rows are marked: another cursor (the audit's)
  // leaves no row to mark.
  const bool booking_cursor = statement.stored_key_columns > 0;
  session_.fetched_changes = CopyRow(session_.batch.get(), row, outputs, booking_cursor);
  if (!booking_cursor) return 0;
  RememberStoredKey(session_.batch.get(), row, statement.outputs, outputs);
  RememberRow(session_.batch.get(), row, statement.outputs + statement.stored_key_columns);
  return 0;
}

// Keeps the row version and relation of the row just handed out.
void PgBackend::RememberRow(const PGresult* result, int row, int first) {
  session_.row_relation.assign(PQgetvalue(result, row, first));
  session_.row_version.assign(PQgetvalue(result, row, first + 1));
}

// The statement that marks: for the delivered booking its row version, with
// the key as stored (values then point into the session), else as given.
const PgStatement* PgBackend::MarkStatement(const PgStatement& given, std::span<SqlHostVar> inputs,
                                            InValues& values,
                                            std::array<std::string, kMaxInputs>& texts) {
  values = BindValues(inputs, texts);
  if (given.kind != SqlKind::kUpdate) return &given;
  std::array<std::string, kKeyColumns> key;
  std::copy_n(texts.begin(), kKeyColumns, key.begin());
  if (!IsDeliveredKey(inputs, session_.delivered)) {
    session_.marked_by_key.insert(std::move(key));
    return &given;
  }
  // A row this transaction already marked by its key has a new version of
  // its own, which the delivered version's address no longer reaches: such
  // a row is marked by its key again.
  if (session_.marked_by_key.contains(key)) return &given;
  values[0] = session_.row_version.c_str();
  values[1] = session_.row_relation.c_str();
  for (size_t i = 0; i < kKeyColumns; ++i) {
    const auto& stored = session_.stored_key[i];
    values[2 + i] = stored ? stored->c_str() : nullptr;
  }
  return &PgRowMark();
}

int32_t PgBackend::Change(SqlKind kind, std::string_view text, std::span<SqlHostVar> inputs,
                          int32_t& rows) {
  const PgStatement* found = FindPgStatement(kind, text);
  if (found == nullptr) return kSqlErrUnknownStatement;
  if (inputs.size() != static_cast<size_t>(found->inputs)) return kSqlErrBadHostVars;
  if (int32_t status = Settle(); status != 0) return status;
  if (int32_t status = EnsureTransaction(); status != 0) return status;
  std::array<std::string, kMaxInputs> texts;
  InValues values{};
  const PgStatement* statement = MarkStatement(*found, inputs, values, texts);
  if (int32_t status = EnsurePrepared(*statement); status != 0) return status;
  PgResult result;
  if (int32_t status = ExecGuarded(*statement, values, result); status != 0) return status;
  rows = RowsChanged(result.get());
  return 0;
}

int32_t PgBackend::ChangeWindow() const { return MarkWindowSetting(); }

// Puts one mark's statement into the pipeline, with the values it was sent with.
bool SendMark(PGconn* conn, const PgStatement& statement,
              const std::array<std::string, kMaxInputs>& texts,
              const std::array<bool, kMaxInputs>& null) {
  InValues values{};
  for (int i = 0; i < statement.inputs; ++i) {
    const auto at = static_cast<size_t>(i);
    values[at] = null[at] ? nullptr : texts[at].c_str();
  }
  return PQsendQueryPrepared(conn, statement.name, statement.inputs, values.data(), nullptr,
                             nullptr, 0) == 1;
}

bool SendBare(PGconn* conn, const char* sql) {
  return PQsendQueryParams(conn, sql, 0, nullptr, nullptr, nullptr, nullptr, 0) == 1;
}

// A mark alone goes as savepoint, mark and release, the read-ahead as its
// FETCH; each with a sync of its own, so that a refused mark's error ends at
// its sync. Nothing waits here.
bool PgBackend::Send(const Sent& item) {
  PGconn* conn = session_.conn.get();
  if (PQpipelineStatus(conn) == PQ_PIPELINE_OFF && PQenterPipelineMode(conn) != 1) return false;
  if (item.fetch) return SendBare(conn, kFetchBatch) && PQpipelineSync(conn) == 1;
  return SendBare(conn, kSavepoint) && SendMark(conn, *item.statement, item.texts, item.null) &&
         SendBare(conn, kRelease) && PQpipelineSync(conn) == 1;
}

// A mark of the window: the window's first mark begins its savepoint, and
// CloseWindow ends it, at once when the window is full. libpq sends the
// window on in pieces as they fill and its rest with the sync, so that the
// server works on it while the run writes the next lines.
bool PgBackend::SendInWindow(Sent& mark) {
  PGconn* conn = session_.conn.get();
  if (PQpipelineStatus(conn) == PQ_PIPELINE_OFF && PQenterPipelineMode(conn) != 1) return false;
  if (!session_.window_open) {
    if (!SendBare(conn, kSavepoint)) return false;
    session_.window_open = true;
    session_.window_marks = 0;
    ++session_.windows;
  }
  mark.window = session_.windows;
  if (!SendMark(conn, *mark.statement, mark.texts, mark.null)) return false;
  return ++session_.window_marks < ChangeWindow() || CloseWindow();
}

// Sends the open window's RELEASE and the sync that ends its answers; the
// server sends none of them before that sync.
bool PgBackend::CloseWindow() {
  if (!session_.window_open) return true;
  session_.window_open = false;
  PGconn* conn = session_.conn.get();
  return SendBare(conn, kRelease) && PQpipelineSync(conn) == 1;
}

int32_t PgBackend::SendChange(SqlKind kind, std::string_view text, std::span<SqlHostVar> inputs) {
  const PgStatement* found = FindPgStatement(kind, text);
  if (found == nullptr || kind != SqlKind::kUpdate) return kSqlErrUnknownStatement;
  if (inputs.size() != static_cast<size_t>(found->inputs)) return kSqlErrBadHostVars;
  std::array<std::string, kMaxInputs> texts;
  InValues values{};
  Sent mark;
  mark.statement = MarkStatement(*found, inputs, values, texts);
  for (int i = 0; i < mark.statement->inputs; ++i) {
    const auto at = static_cast<size_t>(i);
    mark.null[at] = values[at] == nullptr;
    if (!mark.null[at]) mark.texts[at] = values[at];
  }
  // Prepared once per connection, outside the pipeline.
  if (int32_t status = EnsurePrepared(*mark.statement); status != 0) return status;
  if (!SendInWindow(mark)) {
    // Nothing more gets through: the statements before it will find that too.
    return PgFailureStatus(session_.conn.get(), nullptr);
  }
  session_.sent.push_back(std::move(mark));
  return 0;
}

// Reads away the answers of items[from..], sent behind a refused statement
// into an aborted transaction: one per statement and each sync, as they
// were sent.
void PgBackend::ReadAway(const std::deque<Sent>& items, size_t from) {
  PGconn* conn = session_.conn.get();
  for (size_t i = from; i < items.size(); ++i) {
    const Sent& item = items[i];
    if (item.fetch || item.window == 0) {
      for (int r = item.fetch ? 1 : 3; r > 0; --r) NextPipelineResult(conn);
      DrainToSync(conn);
      continue;
    }
    const bool first = i == from || items[i - 1].window != item.window;
    const bool last = i + 1 == items.size() || items[i + 1].window != item.window;
    if (first) NextPipelineResult(conn);  // the window's savepoint
    NextPipelineResult(conn);
    if (last) {
      NextPipelineResult(conn);  // its release
      DrainToSync(conn);
    }
  }
}

// Puts items back at the end of what is on its way, each sent again and
// every mark alone, in its savepoint with a sync of its own.
void PgBackend::SendAgain(std::deque<Sent>& items) {
  for (Sent& item : items) {
    item.window = 0;
    item.answered = false;
    item.status = 0;
    item.rows = 0;
    if (!Send(item)) {
      item.answered = true;
      item.status = PgFailureStatus(session_.conn.get(), nullptr);
    }
    session_.sent.push_back(std::move(item));
  }
}

// Reads the answers of the window that sent[at] begins: its savepoint, each
// mark's, its release. When all succeeded, each mark has its answer. A mark
// refused aborted the transaction up to the window's savepoint: the window
// is undone to it, and its marks go again one by one (SendAgain), so that
// the refused one undoes only itself and each of the others is answered as
// it would have been alone.
void PgBackend::ReadWindow(size_t at) {
  PGconn* conn = session_.conn.get();
  std::deque<Sent>& sent = session_.sent;
  size_t end = at;
  while (end < sent.size() && sent[end].window == sent[at].window) ++end;
  const PgResult savepoint = NextPipelineResult(conn);
  bool refused = !Succeeded(savepoint);
  size_t failed = at;  // the first mark without its answer
  int32_t status = refused ? PgFailureStatus(conn, savepoint.get()) : 0;
  for (size_t i = at; i < end; ++i) {
    const PgResult result = NextPipelineResult(conn);
    if (refused) continue;
    if (Succeeded(result)) {
      sent[i].rows = RowsChanged(result.get());
    } else {
      refused = true;
      failed = i;
      status = PgFailureStatus(conn, result.get());
    }
  }
  const PgResult release = NextPipelineResult(conn);
  DrainToSync(conn);
  if (!refused && !Succeeded(release)) {
    refused = true;
    failed = end - 1;
    status = PgFailureStatus(conn, release.get());
  }
  if (!refused || PQstatus(conn) == CONNECTION_BAD) {
    // With the session gone, its transaction is gone too: the marks answered
    // before the break keep their answers, as one by one, and the first mark
    // without an answer has the failure, the later ones a lost connection.
    for (size_t i = at; i < end; ++i) {
      sent[i].answered = true;
      if (refused && i >= failed) sent[i].status = i == failed ? status : kPgErrConnectionLost;
    }
    return;
  }
  std::deque<Sent> again(std::make_move_iterator(sent.begin() + static_cast<std::ptrdiff_t>(at)),
                         std::make_move_iterator(sent.end()));
  sent.erase(sent.begin() + static_cast<std::ptrdiff_t>(at), sent.end());
  CloseWindow();  // the window sent behind it, to be read away up to its sync
  ReadAway(again, end - at);
  PQexitPipelineMode(conn);
  // Should the undo fail, the transaction stays aborted: every mark sent
  // again fails, and so does the commit, which never commits half of it.
  // Without its savepoint the window changed nothing: nothing to undo.
  if (Succeeded(savepoint)) Exec(kUndo, PGRES_COMMAND_OK);
  SendAgain(again);
}

// Reads the answer of the oldest statement on its way, sent[at].
void PgBackend::ReadAnswer(size_t at) {
  PGconn* conn = session_.conn.get();
  Sent& item = session_.sent[at];
  if (PQstatus(conn) == CONNECTION_BAD) {
    item.answered = true;
    item.status = kPgErrConnectionLost;
    return;
  }
  if (!item.fetch && item.window != 0) return ReadWindow(at);
  item.answered = true;
  if (item.fetch) {
    PgResult result = NextPipelineResult(conn);
    DrainToSync(conn);
    if (PQresultStatus(result.get()) == PGRES_TUPLES_OK) {
      item.batch = std::move(result);
      return;
    }
    item.status = PgFailureStatus(conn, result.get());
    return;  // a FETCH changes nothing that needs undoing
  }
  std::array<PgResult, 3> results;  // savepoint, mark, release
  for (PgResult& result : results) result = NextPipelineResult(conn);
  DrainToSync(conn);
  if (Succeeded(results[0]) && Succeeded(results[1]) && Succeeded(results[2])) {
    item.rows = RowsChanged(results[1].get());
    return;
  }
  const size_t failed = !Succeeded(results[0]) ? 0 : !Succeeded(results[1]) ? 1 : 2;
  item.status = PgFailureStatus(conn, results[failed].get());
  if (PQstatus(conn) == CONNECTION_BAD) return;
  // Every statement sent behind it met an aborted transaction: read those
  // answers away, undo this mark to its savepoint (when it got one), and
  // send them again, in the same places.
  std::deque<Sent> behind(
      std::make_move_iterator(session_.sent.begin() + static_cast<std::ptrdiff_t>(at) + 1),
      std::make_move_iterator(session_.sent.end()));
  session_.sent.erase(session_.sent.begin() + static_cast<std::ptrdiff_t>(at) + 1,
                      session_.sent.end());
  CloseWindow();  // the window sent behind it, to be read away up to its sync
  ReadAway(behind, 0);
  PQexitPipelineMode(conn);
  // Should the undo fail, the transaction stays aborted: every statement
  // behind fails, and so does the commit, which never commits half of it.
  if (failed > 0) Exec(kUndo, PGRES_COMMAND_OK);
  SendAgain(behind);
}

// Reads answers in order until sent[at] has its own; a mark sent again keeps
// its place. An answer of the open window needs its release and sync first;
// a window sent behind the one read stays open.
void PgBackend::AnswerUpTo(size_t at) {
  for (size_t i = 0; i <= at && i < session_.sent.size(); ++i) {
    while (!session_.sent[i].answered) {
      if (session_.sent[i].window == session_.windows) CloseWindow();
      ReadAnswer(i);
    }
  }
}

void PgBackend::ReadAnswers() {
  if (!session_.sent.empty()) AnswerUpTo(session_.sent.size() - 1);
}

void PgBackend::DropTaken() {
  while (!session_.sent.empty() && session_.sent.front().taken) session_.sent.pop_front();
}

// Before any statement but a mark or a FETCH: every answer read, out of
// pipeline mode. The answers wait for ReceiveChange and Fetch.
int32_t PgBackend::Settle() {
  PGconn* conn = session_.conn.get();
  if (PQpipelineStatus(conn) == PQ_PIPELINE_OFF) return 0;
  ReadAnswers();
  if (PQexitPipelineMode(conn) != 1) return PgFailureStatus(conn, nullptr);
  return 0;
}

int32_t PgBackend::ReceiveChange(int32_t& rows) {
  size_t at = 0;
  while (at < session_.sent.size() && (session_.sent[at].fetch || session_.sent[at].taken)) ++at;
  if (at == session_.sent.size()) return kSqlErrUnknownStatement;
  AnswerUpTo(at);
  Sent& oldest = session_.sent[at];
  oldest.taken = true;
  const int32_t status = oldest.status;
  rows = oldest.rows;
  DropTaken();
  return status;
}

int32_t PgBackend::Commit() {
  // A session that is gone has no transaction left to commit: the server
  // rolls back the open transaction of every session that ends. Nothing is
  // sent, and the outcome is known.
  if (PQstatus(session_.conn.get()) == CONNECTION_BAD) return kPgErrSessionLostBeforeCommit;
  if (int32_t status = EnsureTransaction(); status != 0) return status;
  session_.cursor_open = false;  // a commit closes the cursor
  session_.batch.reset();
  session_.marked_by_key.clear();
  PgResult result;
  if (int32_t status = Exec("COMMIT", PGRES_COMMAND_OK, &result); status != 0) return status;
  // COMMIT in a transaction that an error has aborted succeeds as a command
  // but rolls back: that must not read as success.
  if (std::strcmp(PQcmdStatus(result.get()), "COMMIT") != 0) return SqlStateStatus("25P02");
  return 0;
}

bool PgBackend::CommitRefused(int32_t status) const {
  if (IsLayerStatus(status)) return true;  // the layer refused; nothing was sent
  if (status == kPgErrSessionLostBeforeCommit) return true;
  if (status > SqlStateStatus("03000")) return false;  // no answer of the server's own
  // The server answered the COMMIT with an error: the transaction is rolled
  // back, unless the error is about the connection, the server's own end or
  // its storage, or says the outcome is unknown.
  if (status == SqlStateStatus("40003")) return false;
  constexpr int32_t kClass = 36 * 36 * 36;  // the first two of five base-36 digits
  const int32_t cls = -status / kClass;
  for (const char* unknown : {"08000", "57000", "58000", "XX000"}) {
    if (cls == -SqlStateStatus(unknown) / kClass) return false;
  }
  return true;
}

// The commit witness names the transaction by its 64-bit id (txid_current(),
// the epoch included, so it never wraps) on one server and database:
// "pg2:<system identifier>:<database oid>:<timeline>:<id>". An id alone is
// only a number: another server, or this one restored from a backup, may
// have given the same number to a transaction of its own that aborted, and
// the next run would cut lines whose bookings are marked. The system
// identifier is made by initdb and kept by physical copies of the cluster,
// the timeline changes when such a copy is recovered to a point in time or
// promoted, and the database's oid changes when the database is created
// again, also by a restore of a dump. The server keeps the outcome of every
// transaction it still knows of, and says "in progress" of one whose session
// may have lost its client but not yet its transaction.
constexpr std::string_view kWitnessPrefix = "pg2:";
// The witness of earlier builds: the bare id.
constexpr std::string_view kBareIdPrefix = "pg:";

// Read once per login, before the run's transaction begins, so that a role
// the installation keeps from these functions (they are open to every role
// unless revoked) aborts nothing: the server is then "-", unknown.
void PgBackend::ReadServerIdentity() {
  PgResult result(
      PQexec(session_.conn.get(),
             "SELECT s.system_identifier || ':' || d.oid || ':' ||"
             " ('x' || substr(pg_walfile_name(pg_current_wal_lsn()), 1, 8))::bit(32)::bigint"
             " FROM pg_control_system() s, pg_database d WHERE d.datname = current_database()"));
  session_.server = "-";
  if (PQresultStatus(result.get()) == PGRES_TUPLES_OK && PQntuples(result.get()) == 1 &&
      !PQgetisnull(result.get(), 0, 0)) {
    session_.server = PQgetvalue(result.get(), 0, 0);
  }
}

int32_t PgBackend::CommitWitness(std::string& witness) {
  witness.clear();
  if (int32_t status = EnsureTransaction(); status != 0) return status;
  PgResult result;
  if (int32_t status = Exec("SELECT txid_current()", PGRES_TUPLES_OK, &result); status != 0) {
    return status;
  }
  if (PQntuples(result.get()) != 1) return kPgErrUnexpectedResult;
  witness = std::string(kWitnessPrefix) + session_.server + ":" + PQgetvalue(result.get(), 0, 0);
  return 0;
}

// Which server a witness names is compared before anything is asked: a
// witness of another server or database, or of another timeline, is
// unknown. One that names no server (an earlier build's, or a server that
// would not tell) is asked all the same, but its "aborted" is not believed:
// it may be another server's transaction, and the lines of a commit that was
// made must never be cut. Its "committed" keeps lines, which loses nothing.
int32_t PgBackend::AskCommitWitness(std::string_view witness, CommitFate& fate) {
  fate = CommitFate::kUnknown;
  std::string_view id_text;
  bool same_server = false;
  if (witness.starts_with(kWitnessPrefix)) {
    const std::string_view rest = witness.substr(kWitnessPrefix.size());
    const size_t colon = rest.rfind(':');
    if (colon == std::string_view::npos) return 0;
    const std::string_view server = rest.substr(0, colon);
    id_text = rest.substr(colon + 1);
    if (server != "-" && session_.server != "-" && server != session_.server) return 0;
    same_server = server != "-" && server == session_.server;
  } else if (witness.starts_with(kBareIdPrefix)) {
    id_text = witness.substr(kBareIdPrefix.size());
  } else {
    return 0;
  }
  const std::string id(id_text);
  uint64_t value = 0;
  const auto [end, ec] = std::from_chars(id.data(), id.data() + id.size(), value);
  if (id.empty() || ec != std::errc{} || end != id.data() + id.size()) return 0;
  if (int32_t status = EnsureTransaction(); status != 0) return status;
  // In a savepoint: an id the server never gave (a database restored from
  // an older backup) is an error, which must not abort the run's transaction.
  if (int32_t status = Exec(kSavepoint, PGRES_COMMAND_OK); status != 0) return status;
  std::array<const char*, 1> values{id.c_str()};
  PgResult result(PQexecParams(session_.conn.get(), "SELECT txid_status($1::bigint)", 1, nullptr,
                               values.data(), nullptr, nullptr, 0));
  if (PQresultStatus(result.get()) != PGRES_TUPLES_OK || PQntuples(result.get()) != 1) {
    const int32_t status = PgFailureStatus(session_.conn.get(), result.get());
    if (PQstatus(session_.conn.get()) == CONNECTION_BAD) return status;
    if (int32_t undo = Exec(kUndo, PGRES_COMMAND_OK); undo != 0) return undo;
    // Not a transaction of this server's history: nothing to learn from it.
    return status == SqlStateStatus("22023") ? 0 : status;
  }
  if (!PQgetisnull(result.get(), 0, 0)) {
    const std::string_view answer = PQgetvalue(result.get(), 0, 0);
    if (answer == "committed") fate = CommitFate::kCommitted;
    if (answer == "aborted" && same_server) fate = CommitFate::kNotCommitted;
    if (answer == "in progress") fate = CommitFate::kInProgress;
  }
  return Exec(kRelease, PGRES_COMMAND_OK);
}

// txid_status() is open to every role unless the installation revoked it;
// before PostgreSQL 10 it does not exist. Either way no later run could
// ask, and waiting (94) would stop the export for good.
const char* PgBackend::WitnessQuestionGrant(int32_t status) const {
  if (status == SqlStateStatus("42501")) {
    const char* role = session_.conn ? PQuser(session_.conn.get()) : nullptr;
    grant_ = "GRANT EXECUTE ON FUNCTION pg_catalog.txid_status(bigint) TO ";
    grant_ += role != nullptr ? role : "<Benutzer>";
    return grant_.c_str();
  }
  if (status == SqlStateStatus("42883")) return "txid_status(bigint): PostgreSQL 10 oder neuer";
  return nullptr;
}

}  // namespace

std::unique_ptr<SqlBackend> MakeSqlBackend() { return std::make_unique<PgBackend>(); }
const char* SqlBackendName() { return "postgresql"; }

/*
 * Checks each statement's host variables against one table of shapes per kind, then hands the
 * statement to the session's backend and turns its status into sqlcode. Each side call (release,
 * plan, backlog, probe, witness) first resets its output and refuses when there is no connection,
 * so a caller never reads values left from an earlier call. Updates in flight have a fallback:
 * with a window of one, the send runs the update at once and holds its outcome for the receive.
 * The current session is a file-level pointer that ScopedSqlSession sets and restores, with the
 * process's own session built lazily behind it.
 */
#include "db/SqlFront.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include "base/Platform.h"

Sqlca sqlca;

namespace {

// Null means the process's own session; ScopedSqlSession saves and restores it, so nested scopes
// unwind in reverse order.
SqlSession* current = nullptr;

// How many host variables a statement kind takes.
enum class VarCount : uint8_t {
  kNone,        // none; any is refused
  kOne,         // exactly one
  kAtLeastOne,  // the statement's text decides how many; the backend counts
  kAny,         // the same, none allowed
};

struct VarShape {
  VarCount count = VarCount::kNone;
  SqlDir dir = SqlDir::kIn;
};

// One rule for every backend: the connect text and the dynamic text are one
// input each; a select-into and a fetch need outputs, updates and deletes
// take inputs, as many as their statement has; no other kind takes any.
constexpr std::array<VarShape, 10> kVarShapes{{
    {VarCount::kOne, SqlDir::kIn},          // kConnect
    {VarCount::kOne, SqlDir::kIn},          // kPrepare
    {VarCount::kNone, SqlDir::kIn},         // kExecute
    {VarCount::kAtLeastOne, SqlDir::kOut},  // kSelectInto
    {VarCount::kNone, SqlDir::kIn},         // kOpen
    {VarCount::kAtLeastOne, SqlDir::kOut},  // kFetch
    {VarCount::kNone, SqlDir::kIn},         // kClose
    {VarCount::kAny, SqlDir::kIn},          // kUpdate
    {VarCount::kAny, SqlDir::kIn},          // kDelete
    {VarCount::kNone, SqlDir::kIn},         // kCommit
}};

// Outputs need no terminator because the backend writes one; an input must hold a NUL within size
// bytes. A four-byte buffer holding "abcd" is refused. A size below 1 is refused because
// CopyColumn writes its terminator at size - 1.
bool FitsShape(const SqlHostVar& var, SqlDir dir) {
  if (var.addr == nullptr || var.size < 1 || var.type != kSqlTypeString || var.dir != dir) {
    return false;
  }
  // The client reads an input text up to its NUL: it must end within its buffer.
  return dir == SqlDir::kOut ||
         std::memchr(var.addr, '\0', static_cast<size_t>(var.size)) != nullptr;
}

// The table is indexed by the kind's enum value, so its rows must follow SqlKind's order.
// kAtLeastOne and kAny differ only in an empty span, which kAny lets through (a delete without
// binds).
bool VarsFit(SqlKind kind, std::span<const SqlHostVar> vars) {
  const VarShape shape = kVarShapes[static_cast<size_t>(kind)];
  switch (shape.count) {
    case VarCount::kNone: return vars.empty();
    case VarCount::kOne:
      if (vars.size() != 1) return false;
      break;
    case VarCount::kAtLeastOne:
      if (vars.empty()) return false;
      break;
    case VarCount::kAny: break;
  }
  return std::all_of(vars.begin(), vars.end(),
                     [&](const SqlHostVar& var) { return FitsShape(var, shape.dir); });
}

}  // namespace

// Connect's stack login runs this on every return, including after a refused connect text.
SqlLogin::~SqlLogin() { platform::WipeSecret(password.data(), password.size()); }

// For example "scott/a@b/c@svc" gives user "scott", password "a@b/c" and service "svc". An empty
// user or password passes, as in "/p@s".
int32_t SplitConnectText(std::string_view text, SqlLogin& login) {
  const size_t slash = text.find('/');
  const size_t at = text.rfind('@');
  if (slash == std::string_view::npos || at == std::string_view::npos || at < slash) {
    return kSqlErrBadConnectText;
  }
  login.user.assign(text.substr(0, slash));
  login.password.assign(text.substr(slash + 1, at - slash - 1));
  login.service.assign(text.substr(at + 1));
  return 0;
}

SqlSession::SqlSession(std::unique_ptr<SqlBackend> backend) : backend_(std::move(backend)) {}

// sqlerrd is cleared so that a failed statement, or any kind but update and delete, reports 0
// rows. fetched_changes_ is reset only for a fetch, so other statements keep the last fetch's
// value.
void SqlSession::Run(const SqlStmt& stmt, Sqlca& ca) {
  ca.sqlerrd = {};
  if (stmt.kind == SqlKind::kFetch) fetched_changes_ = 0;
  ca.sqlcode = Dispatch(stmt, ca);
}

void SqlSession::Disconnect() { backend_->Disconnect(); }

bool SqlSession::Connected() const { return backend_->Connected(); }

int32_t SqlSession::Release(ServerRelease& release) {
  release = ServerRelease{};
  if (!backend_->Connected()) return kSqlErrNotConnected;
  return backend_->Release(release);
}

int32_t SqlSession::Plan(std::string_view text, StatementPlan& plan) {
  plan = StatementPlan{};
  if (!backend_->Connected()) return kSqlErrNotConnected;
  return backend_->Plan(text, plan);
}

int32_t SqlSession::Backlog(PendingBacklog& backlog) {
  backlog = PendingBacklog{};
  if (!backend_->Connected()) return kSqlErrNotConnected;
  return backend_->Backlog(backlog);
}

int32_t SqlSession::ProbeBegin(ProbeSetup& setup) {
  setup = ProbeSetup{};
  if (!backend_->Connected()) return kSqlErrNotConnected;
  return backend_->ProbeBegin(setup);
}

int32_t SqlSession::ProbeInsert(const ProbeBooking& booking) {
  if (!backend_->Connected()) return kSqlErrNotConnected;
  return backend_->ProbeInsert(booking);
}

int32_t SqlSession::ProbeMarkPath(std::string& how, bool& fell_back) {
  how.clear();
  fell_back = false;
  if (!backend_->Connected()) return kSqlErrNotConnected;
  return backend_->ProbeMarkPath(how, fell_back);
}

int32_t SqlSession::ProbeRows(const std::vector<std::string>& tids,
                              std::vector<ProbeRowNow>& rows) {
  rows.clear();
  if (!backend_->Connected()) return kSqlErrNotConnected;
  return backend_->ProbeRows(tids, rows);
}

int32_t SqlSession::ProbeRollback() {
  if (!backend_->Connected()) return kSqlErrNotConnected;
  return backend_->ProbeRollback();
}

LoginFailure SqlSession::LoginFailureOf(int32_t status) const {
  return backend_->LoginFailureOf(status);
}

bool SqlSession::CommitRefused(int32_t status) const { return backend_->CommitRefused(status); }

// A witness longer than kMaxCommitWitness is dropped while the status stays 0, so the caller sees
// the same empty witness as for a run that changed no row.
int32_t SqlSession::CommitWitness(std::string& witness) {
  witness.clear();
  if (!backend_->Connected()) return kSqlErrNotConnected;
  const int32_t status = backend_->CommitWitness(witness);
  if (status != 0 || witness.size() > kMaxCommitWitness) witness.clear();
  return status;
}

int32_t SqlSession::AskCommitWitness(std::string_view witness, CommitFate& fate) {
  fate = CommitFate::kUnknown;
  if (!backend_->Connected()) return kSqlErrNotConnected;
  return backend_->AskCommitWitness(witness, fate);
}

const char* SqlSession::WitnessQuestionGrant(int32_t status) const {
  return backend_->WitnessQuestionGrant(status);
}

// Clamps the backend's window to at least 1, so the caller's send and receive loop always works.
int32_t SqlSession::ChangeWindow() const {
  return backend_->Connected() ? std::max(1, backend_->ChangeWindow()) : 1;
}

// There is one held answer, so each send needs its receive before the next. A delete never goes
// ahead of its answer: with a window of one it falls through and is refused with
// kSqlErrBadHostVars, or with kSqlErrNotConnected when there is no connection.
int32_t SqlSession::SendChange(const SqlStmt& stmt) {
  if (stmt.kind == SqlKind::kUpdate && ChangeWindow() == 1) {
    Run(stmt, held_answer_);
    answer_held_ = true;
    return 0;
  }
  if (!backend_->Connected()) return kSqlErrNotConnected;
  if (stmt.kind != SqlKind::kUpdate || !VarsFit(stmt.kind, stmt.vars)) return kSqlErrBadHostVars;
  return backend_->SendChange(stmt.kind, stmt.text, stmt.vars);
}

// A held answer comes back before the backend is asked. Otherwise the rows reach sqlerrd[2] only
// when the answer succeeded.
void SqlSession::ReceiveChange(Sqlca& ca) {
  if (answer_held_) {
    answer_held_ = false;
    ca = held_answer_;
    return;
  }
  ca.sqlerrd = {};
  int32_t rows = 0;
  ca.sqlcode = backend_->Connected() ? backend_->ReceiveChange(rows) : kSqlErrNotConnected;
  if (ca.sqlcode == 0) ca.sqlerrd[2] = rows;
}

// A connect drops the earlier connection and its uncommitted work first,
// also when its own text is refused.
int32_t SqlSession::Connect(const SqlHostVar& text) {
  SqlLogin login;
  if (int32_t status = SplitConnectText(InputText(text), login); status != 0) return status;
  return backend_->Connect(login.user, login.password, login.service);
}

int32_t SqlSession::Dispatch(const SqlStmt& stmt, Sqlca& ca) {
  if (stmt.kind == SqlKind::kConnect) backend_->Disconnect();
  // The connection is checked before the host variables, so kSqlErrNotConnected wins over
  // kSqlErrBadHostVars.
  if (stmt.kind != SqlKind::kConnect && !backend_->Connected()) return kSqlErrNotConnected;
  if (!VarsFit(stmt.kind, stmt.vars)) return kSqlErrBadHostVars;
  switch (stmt.kind) {
    case SqlKind::kConnect: return Connect(stmt.vars[0]);
    case SqlKind::kPrepare:
      // The dynamic text travels as the one input host variable.
      return backend_->Prepare(InputText(stmt.vars[0]));
    case SqlKind::kExecute: return backend_->Execute();
    case SqlKind::kSelectInto: return backend_->SelectInto(stmt.text, stmt.vars);
    case SqlKind::kOpen: return backend_->Open(stmt.text);
    case SqlKind::kFetch: {
      const int32_t status = backend_->Fetch(stmt.text, stmt.vars);
      // FetchedChanges is read only after a delivered row, so 1403 or an error leaves the 0 that
      // Run set.
      if (status == 0) fetched_changes_ = backend_->FetchedChanges();
      return status;
    }
    case SqlKind::kClose: return backend_->Close(stmt.text);
    case SqlKind::kUpdate:
    case SqlKind::kDelete: {
      int32_t rows = 0;
      const int32_t status = backend_->Change(stmt.kind, stmt.text, stmt.vars, rows);
      if (status == 0) ca.sqlerrd[2] = rows;
      return status;
    }
    case SqlKind::kCommit: return backend_->Commit();
  }
  // Reached only for a kind value outside the enumeration.
  return kSqlErrUnknownStatement;
}

// If a scope is active on the first call, the process's own session is not built yet. It is built
// when a call finds no scope.
SqlSession& CurrentSqlSession() {
  if (current != nullptr) return *current;
  // The process's own session lives until the process ends.
  static SqlSession process_session(MakeSqlBackend());
  return process_session;
}

ScopedSqlSession::ScopedSqlSession(SqlSession& session) : previous_(current) { current = &session; }

ScopedSqlSession::~ScopedSqlSession() { current = previous_; }

// Only SqlRun writes the global sqlca; callers that use Run directly pass their own area.
void SqlRun(const SqlStmt& stmt) { CurrentSqlSession().Run(stmt, sqlca); }

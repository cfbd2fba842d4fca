// The front of the SQL runtime layer on a recording backend: the host
// variable checks, the connect text and what reaches the backend; then two
// sessions on SQLite at once, and how SQL_Commit reports its outcome.
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "db/KortivaneSQL.h"
#include "db/SQLHlp.h"
#include "db/SqlFront.h"
#include "kit/TempDb.h"

namespace {

// Takes every statement and records what arrives; answers as told.
class RecordingBackend : public SqlBackend {
 public:
  // Reports the flag as tests set it, so a test can claim or drop a connection without calling
  // Connect.
  bool Connected() const override { return connected; }
  void Disconnect() override {
    // Each connect attempt is expected to record this first, refused texts included.
    calls.push_back("disconnect");
    connected = false;
  }
  int32_t Connect(std::string_view user, std::string_view password,
                  std::string_view service) override {
    // Each part is bracketed, so an empty user, password or service shows as [].
    calls.push_back("connect [" + std::string(user) + "] [" + std::string(password) + "] [" +
                    std::string(service) + "]");
    connected = true;
    return 0;
  }
  int32_t Prepare(std::string_view text) override { return Record("prepare", text); }
  int32_t Execute() override { return Record("execute", {}); }
  int32_t SelectInto(std::string_view text, std::span<SqlHostVar>) override {
    return Record("select", text);
  }
  int32_t Open(std::string_view text) override { return Record("open", text); }
  int32_t Fetch(std::string_view text, std::span<SqlHostVar>) override {
    return Record("fetch", text);
  }
  int32_t Close(std::string_view text) override { return Record("close", text); }
  // Reports 7 rows whatever the status, so the tests can see whether the front keeps or clears the
  // count.
  int32_t Change(SqlKind, std::string_view text, std::span<SqlHostVar>, int32_t& rows) override {
    rows = 7;
    return Record("change", text);
  }
  int32_t Commit() override { return Record("commit", {}); }
  // Refusal is judged only by equality with refused_status.
  bool CommitRefused(int32_t status) const override { return status == refused_status; }
  int32_t CommitWitness(std::string& witness) override {
    witness = "recording:1";
    return 0;
  }
  int32_t AskCommitWitness(std::string_view, CommitFate& fate) override {
    fate = CommitFate::kUnknown;
    return 0;
  }

  std::vector<std::string> calls;
  bool connected = false;
  int32_t answer = 0;
  int32_t refused_status = 0;

 private:
  // Appends the call's name, plus a space and the text when the text is not empty, and returns
  // answer, so one field sets the status of every recorded statement.
  int32_t Record(const char* what, std::string_view text) {
    calls.push_back(what + (text.empty() ? "" : " " + std::string(text)));
    return answer;
  }
};

class SqlFront : public ::testing::Test {
 protected:
  // The session owns the backend; backend_ is taken before the move and stays valid only while
  // session_ holds it.
  SqlFront() {
    auto backend = std::make_unique<RecordingBackend>();
    backend_ = backend.get();
    session_.emplace(std::move(backend));
  }
  // The session reports through ca_, and the result is ca_'s sqlcode.
  int32_t Run(SqlKind kind, std::string_view text, std::span<SqlHostVar> vars = {}) {
    session_->Run({kind, text, vars}, ca_);
    return ca_.sqlcode;
  }
  int32_t Connect(std::string text) {
    // The connect text travels as the one input host variable; the statement text stays empty.
    std::array<SqlHostVar, 1> var{In(text)};
    return Run(SqlKind::kConnect, {}, var);
  }
  // The length counts the terminating NUL (size plus one), so text must outlive the variable,
  // which keeps only its data pointer.
  static SqlHostVar In(std::string& text) {
    return {text.data(), static_cast<int32_t>(text.size() + 1), SqlDir::kIn, kSqlTypeString,
            nullptr};
  }

  RecordingBackend* backend_ = nullptr;
  std::optional<SqlSession> session_;
  Sqlca ca_;
};

// Split at the first '/' and the last '@': in "U/p@w@host:1521/XE" the user is U, the last '@'
// ends the password "p@w", and "host:1521/XE" is the service.
TEST_F(SqlFront, ConnectTextIsSplitOnceAtTheFirstSlashAndTheLastAt) {
  struct Case {
    const char* text;
    const char* arrives;
  } cases[] = {
      {"scott/tiger@ORCL", "connect [scott] [tiger] [ORCL]"},
      {"U/p/w@svc", "connect [U] [p/w] [svc]"},
      {"U/p@w@host:1521/XE", "connect [U] [p@w] [host:1521/XE]"},
      {"/@", "connect [] [] []"},
      {"U/P@", "connect [U] [P] []"},
  };
  for (const Case& c : cases) {
    backend_->calls.clear();
    EXPECT_EQ(Connect(c.text), 0) << c.text;
    EXPECT_EQ(backend_->calls, (std::vector<std::string>{"disconnect", c.arrives})) << c.text;
  }
  // A refused text reaches no backend, but the earlier connection is gone.
  for (const char* bad : {"UP@S", "U/P", "U@S/P", ""}) {
    backend_->calls.clear();
    backend_->connected = true;
    EXPECT_EQ(Connect(bad), kSqlErrBadConnectText) << bad;
    EXPECT_EQ(backend_->calls, std::vector<std::string>{"disconnect"}) << bad;
    EXPECT_FALSE(backend_->connected);
  }
}

TEST_F(SqlFront, StatementsNeedAConnectionBeforeTheirHostVariablesAreJudged) {
  std::array<char, 4> out{};
  // Type 99 would be refused, but the missing connection is reported first, and nothing reaches
  // the backend.
  std::array<SqlHostVar, 1> wrong{SqlHostVar{out.data(), 4, SqlDir::kIn, 99, nullptr}};
  for (SqlKind kind :
       {SqlKind::kPrepare, SqlKind::kExecute, SqlKind::kSelectInto, SqlKind::kOpen, SqlKind::kFetch,
        SqlKind::kClose, SqlKind::kUpdate, SqlKind::kDelete, SqlKind::kCommit}) {
    EXPECT_EQ(Run(kind, "x", wrong), kSqlErrNotConnected) << static_cast<int>(kind);
  }
  EXPECT_TRUE(backend_->calls.empty());
}

TEST_F(SqlFront, HostVariablesThatDoNotFitNeverReachTheBackend) {
  ASSERT_EQ(Connect("u/p@s"), 0);
  backend_->calls.clear();
  std::array<char, 8> buffer{"abc"};
  std::array<char, 3> unterminated{'a', 'b', 'c'};
  // An eight-byte buffer holding "abc" with its NUL, so only the direction, count or kind of each
  // case makes it wrong.
  auto var = [&](SqlDir dir) { return SqlHostVar{buffer.data(), 8, dir, kSqlTypeString, nullptr}; };
  struct Case {
    const char* what;
    SqlKind kind;
    std::vector<SqlHostVar> vars;
  } cases[] = {
      {"connect without its text", SqlKind::kConnect, {}},
      {"connect text as output", SqlKind::kConnect, {var(SqlDir::kOut)}},
      {"connect text of two", SqlKind::kConnect, {var(SqlDir::kIn), var(SqlDir::kIn)}},
      {"prepare without its text", SqlKind::kPrepare, {}},
      {"execute with a variable", SqlKind::kExecute, {var(SqlDir::kIn)}},
      {"select without outputs", SqlKind::kSelectInto, {}},
      {"select into an input", SqlKind::kSelectInto, {var(SqlDir::kIn)}},
      {"open with a variable", SqlKind::kOpen, {var(SqlDir::kOut)}},
      {"fetch into an input", SqlKind::kFetch, {var(SqlDir::kOut), var(SqlDir::kIn)}},
      {"update with an output", SqlKind::kUpdate, {var(SqlDir::kIn), var(SqlDir::kOut)}},
      {"commit with a variable", SqlKind::kCommit, {var(SqlDir::kIn)}},
      {"close with a variable", SqlKind::kClose, {var(SqlDir::kIn)}},
      {"fetch without outputs", SqlKind::kFetch, {}},
      {"dynamic text without its terminator",
       SqlKind::kPrepare,
       {{unterminated.data(), 3, SqlDir::kIn, kSqlTypeString, nullptr}}},
      {"no buffer", SqlKind::kUpdate, {{nullptr, 8, SqlDir::kIn, kSqlTypeString, nullptr}}},
      {"no room", SqlKind::kFetch, {{buffer.data(), 0, SqlDir::kOut, kSqlTypeString, nullptr}}},
      {"another type", SqlKind::kDelete, {{buffer.data(), 8, SqlDir::kIn, 1, nullptr}}},
      {"input without its terminator",
       SqlKind::kUpdate,
       {{unterminated.data(), 3, SqlDir::kIn, kSqlTypeString, nullptr}}},
  };
  for (Case& c : cases) {
    backend_->connected = true;
    backend_->calls.clear();
    EXPECT_EQ(Run(c.kind, "text", c.vars), kSqlErrBadHostVars) << c.what;
    // The only call a refusal may leave is the disconnect that a connect attempt makes first.
    for (const std::string& call : backend_->calls) EXPECT_EQ(call, "disconnect") << c.what;
  }

  // What fits arrives.
  backend_->connected = true;
  backend_->calls.clear();
  std::vector<SqlHostVar> out{var(SqlDir::kOut)};
  std::vector<SqlHostVar> in{var(SqlDir::kIn), var(SqlDir::kIn)};
  std::string alter = "ALTER";
  std::array<SqlHostVar, 1> dynamic{In(alter)};
  // For a prepare the host variable's text arrives, not the statement text.
  EXPECT_EQ(Run(SqlKind::kPrepare, "not the text", dynamic), 0);
  EXPECT_EQ(Run(SqlKind::kClose, "cursor"), 0);
  EXPECT_EQ(Run(SqlKind::kFetch, "cursor", out), 0);
  EXPECT_EQ(Run(SqlKind::kSelectInto, "clock", out), 0);
  // Updates and deletes both reach the backend as one change call, with or without inputs.
  EXPECT_EQ(Run(SqlKind::kDelete, "purge", in), 0);
  EXPECT_EQ(Run(SqlKind::kDelete, "purge"), 0);
  EXPECT_EQ(backend_->calls,
            (std::vector<std::string>{"prepare ALTER", "close cursor", "fetch cursor",
                                      "select clock", "change purge", "change purge"}));
}

TEST_F(SqlFront, RowsCountOnlyForTheChangeThatSucceeded) {
  ASSERT_EQ(Connect("u/p@s"), 0);
  EXPECT_EQ(Run(SqlKind::kUpdate, "mark"), 0);
  // The count of 7 comes from the recording backend's Change.
  EXPECT_EQ(ca_.sqlerrd[2], 7);
  EXPECT_EQ(Run(SqlKind::kOpen, "cursor"), 0);
  EXPECT_EQ(ca_.sqlerrd[2], 0) << "the count belongs to the last statement";
  backend_->answer = -54;
  EXPECT_EQ(Run(SqlKind::kDelete, "purge"), -54);
  // A failed change leaves the count at 0, although the backend reported 7 rows.
  EXPECT_EQ(ca_.sqlerrd[2], 0);
}

// A backend that sends no update ahead (a window of one): the send runs the
// update at once, and the receive gives its outcome, also after other
// statements, as Run gave it.
TEST_F(SqlFront, WindowOfOneRunsTheUpdateAtTheSendAndKeepsItsOutcome) {
  std::string key = "k";
  std::array<SqlHostVar, 1> var{In(key)};
  const SqlStmt mark{SqlKind::kUpdate, "mark", var};
  auto send_and_receive = [&] {
    EXPECT_EQ(session_->SendChange(mark), 0);
    session_->ReceiveChange(ca_);
    return ca_.sqlcode;
  };
  EXPECT_EQ(session_->ChangeWindow(), 1);
  // Unconnected, the send still answers 0, and the not-connected status arrives at the receive.
  EXPECT_EQ(send_and_receive(), kSqlErrNotConnected);

  ASSERT_EQ(Connect("u/p@s"), 0);
  backend_->calls.clear();
  EXPECT_EQ(session_->SendChange(mark), 0);
  // The change has already reached the backend at the send, before any receive.
  EXPECT_EQ(backend_->calls, std::vector<std::string>{"change mark"});
  std::array<char, 8> column{};
  std::array<SqlHostVar, 1> into{{{column.data(), 8, SqlDir::kOut, kSqlTypeString, nullptr}}};
  EXPECT_EQ(Run(SqlKind::kFetch, "cursor", into), 0);
  session_->ReceiveChange(ca_);
  EXPECT_EQ(ca_.sqlcode, 0);
  EXPECT_EQ(ca_.sqlerrd[2], 7) << "the update's count, not the fetch's";

  backend_->answer = -54;
  EXPECT_EQ(send_and_receive(), -54);
  EXPECT_EQ(ca_.sqlerrd[2], 0);

  backend_->calls.clear();
  // Making the key an output turns the next send into a host-variable refusal, seen at the
  // receive, with no backend call.
  var[0].dir = SqlDir::kOut;
  EXPECT_EQ(send_and_receive(), kSqlErrBadHostVars);
  EXPECT_TRUE(backend_->calls.empty());
}

// SQL_Commit answers 1 or 0; SQL_LastCommit says how it ended, as the
// backend judges its status.
TEST_F(SqlFront, LastCommitCarriesTheStatusAndTheBackendsJudgement) {
  // The SQL_ functions act on the session made current for this scope.
  ScopedSqlSession current(*session_);
  ASSERT_EQ(Connect("u/p@s"), 0);
  EXPECT_EQ(SQL_Commit(), 1);
  EXPECT_EQ(SQL_LastCommit().status, 0);
  EXPECT_FALSE(SQL_LastCommit().refused);

  // -3113 differs from refused_status, so the commit is not counted as refused and its outcome
  // stays open.
  backend_->answer = -3113;
  backend_->refused_status = -1;
  EXPECT_EQ(SQL_Commit(), 0);
  EXPECT_EQ(SQL_LastCommit().status, -3113);
  EXPECT_FALSE(SQL_LastCommit().refused) << "the outcome is open";

  backend_->answer = -1;
  EXPECT_EQ(SQL_Commit(), 0);
  EXPECT_EQ(SQL_LastCommit().status, -1);
  EXPECT_TRUE(SQL_LastCommit().refused);

  // Without a connection the status is kSqlErrNotConnected, judged refused here because
  // refused_status equals it.
  backend_->connected = false;
  backend_->refused_status = kSqlErrNotConnected;
  EXPECT_EQ(SQL_Commit(), 0);
  EXPECT_EQ(SQL_LastCommit().status, kSqlErrNotConnected);
  EXPECT_TRUE(SQL_LastCommit().refused);
}

// Two sessions on SQLite in one process, each with its own connection,
// cursor and transaction.
TEST(SqlSessions, TwoAtOnceKeepTheirOwnConnectionsAndWork) {
  TempDb first_db;
  TempDb second_db;
  RawDb(first_db.path()).Insert(PendingBooking("a1", "A1", "2024-03-05 07:09:02"));
  RawDb(first_db.path()).Insert(PendingBooking("a2", "A2", "2024-03-05 07:09:02"));
  RawDb(second_db.path()).Insert(PendingBooking("b1", "B1", "2024-03-05 07:09:02"));

  SqlSession first(MakeSqlBackend());
  SqlSession second(MakeSqlBackend());
  // Each lambda makes its session current only while it runs, so the SQL_ calls in it reach that
  // session's connection.
  auto open = [](SqlSession& session, const TempDb& db) {
    ScopedSqlSession current(session);
    EXPECT_EQ(ConnectTo(db.path()), 0);
    EXPECT_EQ(SQL_OpenBew(), 0);
  };
  auto next = [](SqlSession& session) {
    ScopedSqlSession current(session);
    BewRecord booking;
    int32_t status = SQL_FetchBew(booking);
    if (status == 0) {
      EXPECT_EQ(SQL_MarkTranfer(booking), 0);
    }
    // A failed fetch returns its status as text.
    return status == 0 ? std::string(booking.BewTID.data()) : std::to_string(status);
  };
  open(first, first_db);
  open(second, second_db);
  EXPECT_EQ(next(first), "a1");
  EXPECT_EQ(next(second), "b1");
  EXPECT_EQ(next(first), "a2");
  // The second database holds one row, so its second fetch finds none.
  EXPECT_EQ(next(second), std::to_string(kSqlNotFound));
  {
    ScopedSqlSession current(second);
    EXPECT_EQ(SQL_Commit(), 1);
  }
  // The first session never committed, so none of its rows are left marked.
  first.Disconnect();  // its marks are rolled back
  EXPECT_EQ(RawDb(first_db.path()).Scalar("SELECT count(*) FROM Zkr321Bew WHERE BewUkz=4"), "0");
  EXPECT_EQ(RawDb(second_db.path()).Scalar("SELECT count(*) FROM Zkr321Bew WHERE BewUkz=4"), "1");
}

}  // namespace

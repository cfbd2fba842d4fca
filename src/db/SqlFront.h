// The front of the SQL runtime layer: what every backend shares. A session
// checks each statement's host variables against its backend's rules, splits
// the connect text, and hands the statement to its backend object.
//
// SqlRun (db/SqlRuntime.h) runs on the current session: the process's own,
// made on first use with the linked backend, unless a ScopedSqlSession
// points it at another. Tests and benchmarks make sessions of their own, as
// many as they like, each with its own backend object and connection.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "db/SqlBackend.h"
#include "db/SqlRuntime.h"

class SqlSession {
 public:
  explicit SqlSession(std::unique_ptr<SqlBackend> backend);
  SqlSession(const SqlSession&) = delete;
  SqlSession& operator=(const SqlSession&) = delete;

  // Runs one statement and leaves its outcome in ca. Never throws.
  void Run(const SqlStmt& stmt, Sqlca& ca);
  // Drops the connection and its uncommitted work, as a connect does first.
  void Disconnect();
  bool Connected() const;
  // The server's release (SqlBackend::Release); kSqlErrNotConnected without
  // a connection.
  int32_t Release(ServerRelease& release);
  // The plan of a fixed text (SqlBackend::Plan); kSqlErrNotConnected
  // without a connection.
  int32_t Plan(std::string_view text, StatementPlan& plan);
  // The pending bookings (SqlBackend::Backlog); kSqlErrNotConnected without
  // a connection.
  int32_t Backlog(PendingBacklog& backlog);
  // The installation check's probe (SqlBackend::ProbeBegin and the rest);
  // kSqlErrNotConnected without a connection.
  int32_t ProbeBegin(ProbeSetup& setup);
  int32_t ProbeInsert(const ProbeBooking& booking);
  int32_t ProbeMarkPath(std::string& how, bool& fell_back);
  int32_t ProbeRows(const std::vector<std::string>& tids, std::vector<ProbeRowNow>& rows);
  int32_t ProbeRollback();
  LoginFailure LoginFailureOf(int32_t status) const;
  // The backend's judgement of a failed commit's status.
  bool CommitRefused(int32_t status) const;
  // The backend's commit witness, and what became of the transaction a
  // witness names (SqlBackend); kSqlErrNotConnected without a connection.
  int32_t CommitWitness(std::string& witness);
  int32_t AskCommitWitness(std::string_view witness, CommitFate& fate);
  const char* WitnessQuestionGrant(int32_t status) const;
  // Updates in flight (SqlBackend): the window, a send with the host
  // variables checked as for kUpdate, and the oldest answer into ca. With a
  // window of one (a backend that sends none ahead, or no connection) the
  // send runs the update as Run does and keeps its outcome for the receive,
  // so that a caller uses the same calls whatever the window.
  int32_t ChangeWindow() const;
  int32_t SendChange(const SqlStmt& stmt);
  void ReceiveChange(Sqlca& ca);
  // What the last fetch changed in the values of the row it delivered
  // (kValueBytesBlanked, kValueCharsReplaced, kValueCut in db/SqlRuntime.h);
  // 0 after a fetch that delivered no row, and before any.
  uint32_t FetchedChanges() const { return fetched_changes_; }

 private:
  int32_t Dispatch(const SqlStmt& stmt, Sqlca& ca);
  int32_t Connect(const SqlHostVar& text);

  std::unique_ptr<SqlBackend> backend_;
  uint32_t fetched_changes_ = 0;
  Sqlca held_answer_;  // the outcome of an update a window of one ran
  bool answer_held_ = false;
};

// The session SqlRun and the statement modules use now.
SqlSession& CurrentSqlSession();

// Makes session the current one for this object's lifetime.
class ScopedSqlSession {
 public:
  explicit ScopedSqlSession(SqlSession& session);
  ~ScopedSqlSession();
  ScopedSqlSession(const ScopedSqlSession&) = delete;
  ScopedSqlSession& operator=(const ScopedSqlSession&) = delete;

 private:
  SqlSession* previous_;
};

// The connect text "user/password@service": the user ends at the first "/",
// the service begins after the last "@", the password is what lies between
// (so it may hold "/" and "@").
struct SqlLogin {
  std::string user;
  std::string password;
  std::string service;
  SqlLogin() = default;
  SqlLogin(const SqlLogin&) = delete;
  SqlLogin& operator=(const SqlLogin&) = delete;
  ~SqlLogin();  // wipes the password
};

// 0, or kSqlErrBadConnectText when the text lacks "/" or "@", or its last
// "@" comes before its first "/".
int32_t SplitConnectText(std::string_view text, SqlLogin& login);

// One database backend of the SQL runtime layer, as the front (db/SqlFront.h)
// drives it. The front has checked the host variables against the one rule
// of every statement kind, split the connect text and made sure of a
// connection before a call arrives here: a backend only speaks to its
// database.
//
// Every backend library defines MakeSqlBackend once; an executable links
// exactly one of them, so the choice is made at link time.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "db/SqlRuntime.h"

// What became of a transaction, asked by its commit witness in a later
// session.
enum class CommitFate {
  kCommitted,     // its work is committed
  kNotCommitted,  // it ended without committing
  kInProgress,    // it is still alive on the server and may yet commit
  kUnknown,       // the witness cannot tell (another backend's, or too old)
};

// A witness is short printable text without blanks: [0-9A-Za-z:,._-].
inline constexpr size_t kMaxCommitWitness = 512;

// The server's release, for the installation check: its banner, and whether
// marks in flight get a row count each (otherwise they go one by one).
struct ServerRelease {
  std::string banner;
  int major = 0;
  int minor = 0;
  bool row_counts = true;
};

// How the server would reach the rows of one of the run's statements, for
// the installation check.
struct StatementPlan {
  bool whole_table = false;   // it reads every row of the table: no index serves it
  std::string access;         // what it reads instead, e.g. "Index Zkr321Bew_Pending"
  int64_t table_rows = -1;    // the table's rows, counted when whole_table
  std::string serving_index;  // the CREATE INDEX that serves it on this backend
};

// The bookings the cursor would deliver now, for monitoring and the check.
struct PendingBacklog {
  int64_t bookings = 0;
  // The oldest pending booking's BewDtm as 14 digits (yyyymmddhh24miss);
  // empty when none is pending or its date has no such text.
  std::string oldest;
};

// The installation check's probe (MorvaskCheck --probe): bookings of its
// own in the run's transaction, which it never commits. What it needs beyond
// the run's statements.
struct ProbeSetup {
  std::string server;  // the server or library and its release, as the probe names it
  // The declared widths of BewIDN, BewSto and BewLfn in characters; 0 where
  // the table declares none.
  std::array<int32_t, 3> key_widths{};
  // Texts reach the program converted from the database's Unicode into
  // Windows-1252 (a character it lacks as 0xBF); false: as their stored bytes.
  bool converts_texts = false;
  // The fetch reports such a replacement (kValueCharsReplaced).
  bool reports_replacement = false;
  // What the commit witness question says of the session's own transaction
  // while it is still open.
  CommitFate own_fate = CommitFate::kUnknown;
};

// One booking the probe inserts. Dates are 14 digits (yyyymmddhh24miss);
// res is UTF-8 and may hold characters Windows-1252 lacks.
struct ProbeBooking {
  std::string tid;  // BewTID: names the row, and the probe's rows by their common beginning
  std::optional<std::string> idn, sto, dtm, uhr, lfn;
  std::string res;
  std::string dat;  // BewDat
};

// A probe row as the session sees it now.
struct ProbeRowNow {
  std::string tid;
  bool marked = false;   // BewUkz = 4
  bool stamped = false;  // BewUdt holds a time
};

// What a failed login's status says of its cause, for the check's advice.
enum class LoginFailure {
  kOther,              // nothing more can be told from the status
  kCredentials,        // user or password refused
  kAccountLocked,      // the account is locked (Oracle: too many failed logins)
  kServerUnreachable,  // no server answered at the address the service names
  kDatabaseMissing,    // the server or file system does not know the database named
  kDatabaseUnusable,   // the database file is there but cannot be used
  kDiskFull,           // no space where the database writes
  kBusy,               // another process holds the database
};

class SqlBackend {
 public:
  virtual ~SqlBackend() = default;

  virtual bool Connected() const = 0;
  // Drops the connection and its uncommitted work; nothing without one.
  virtual void Disconnect() = 0;

  // Logs in; the front has dropped any earlier connection first.
  virtual int32_t Connect(std::string_view user, std::string_view password,
                          std::string_view service) = 0;
  // The dynamic statement: the schema switch.
  virtual int32_t Prepare(std::string_view text) = 0;
  virtual int32_t Execute() = 0;
  virtual int32_t SelectInto(std::string_view text, std::span<SqlHostVar> outputs) = 0;
  virtual int32_t Open(std::string_view text) = 0;
  virtual int32_t Fetch(std::string_view text, std::span<SqlHostVar> outputs) = 0;
  virtual int32_t Close(std::string_view text) = 0;
  // An update or delete; rows receives the rows it changed when it succeeds.
  virtual int32_t Change(SqlKind kind, std::string_view text, std::span<SqlHostVar> inputs,
                         int32_t& rows) = 0;
  virtual int32_t Commit() = 0;
  // After a failed commit: true when its status proves that nothing was
  // committed (the database refused the commit, or it was never sent); false
  // when the work may be committed all the same (the connection broke or the
  // storage failed during the commit).
  virtual bool CommitRefused(int32_t status) const = 0;

  // Just before the commit: a text by which a later session can learn
  // whether this transaction committed (AskCommitWitness). Empty when the
  // backend has nothing to name it by (it changed no row).
  virtual int32_t CommitWitness(std::string& witness) = 0;
  // What became of the transaction that witness names. Asked before the
  // session changes anything; a row it looks at may stay locked by this
  // session until its commit.
  virtual int32_t AskCommitWitness(std::string_view witness, CommitFate& fate) = 0;
  // After AskCommitWitness failed with status: when the account may never
  // ask that question (a privilege it lacks, a function the server lacks),
  // what to grant or install, so that the run settles without the answer
  // instead of waiting for one that cannot come; nullptr when asking again
  // may succeed.
  virtual const char* WitnessQuestionGrant(int32_t /*status*/) const { return nullptr; }

  // Changes in flight, for a backend whose database is across a network.
  // ChangeWindow is how many changes go to the server together; 1 when the
  // backend sends none ahead, and then neither is called. The run sends the
  // next window before it asks ReceiveChange for the answers of the one
  // before, so that up to two windows are on their way. An update's answer
  // is the one Change would have given, and answers come in the order the
  // changes were sent.
  virtual int32_t ChangeWindow() const { return 1; }
  // 0 when the change is on its way; else its status, and it gets no answer.
  virtual int32_t SendChange(SqlKind, std::string_view, std::span<SqlHostVar>) {
    return kSqlErrUnknownStatement;
  }
  virtual int32_t ReceiveChange(int32_t& /*rows*/) { return kSqlErrUnknownStatement; }

  // What the last successful kFetch changed in the values of its row
  // (kValueBytesBlanked, kValueCharsReplaced, kValueCut); 0 for an unchanged
  // row. The booking cursor's two dates count for nothing here
  // (ReportedOnFetch in db/BewRecord.h).
  virtual uint32_t FetchedChanges() const { return 0; }
  // The connected server's release, where the backend's behaviour depends on
  // it; kSqlErrUnknownStatement for a backend that has nothing to tell.
  virtual int32_t Release(ServerRelease&) { return kSqlErrUnknownStatement; }
  // How the server would run the statement of a fixed text (the booking
  // cursor or the purge), asked without running it;
  // kSqlErrUnknownStatement for a backend that cannot ask.
  virtual int32_t Plan(std::string_view /*text*/, StatementPlan&) {
    return kSqlErrUnknownStatement;
  }
  // Counts the bookings the cursor's filter selects and finds the oldest's
  // date, in one statement that changes nothing; kSqlErrUnknownStatement for
  // a backend that cannot ask.
  virtual int32_t Backlog(PendingBacklog&) { return kSqlErrUnknownStatement; }

  // The probe; each kSqlErrUnknownStatement on a backend that cannot probe.
  // ProbeBegin, right after the login: the table's key widths and what the
  // probe may expect; from then on the cursor also delivers the session's
  // own uncommitted rows (as the server's cursor does anyway).
  virtual int32_t ProbeBegin(ProbeSetup&) { return kSqlErrUnknownStatement; }
  // Inserts one booking in the open transaction; a refused insert changes
  // nothing and leaves the transaction usable.
  virtual int32_t ProbeInsert(const ProbeBooking&) { return kSqlErrUnknownStatement; }
  // How the marks since ProbeBegin went to the server, in words; fell_back
  // when they went otherwise than the server's release promised (marks in
  // an array without the row counts a release from 12.1 on gives).
  virtual int32_t ProbeMarkPath(std::string& /*how*/, bool& /*fell_back*/) {
    return kSqlErrUnknownStatement;
  }
  // The rows whose BewTID is one of tids, as the session sees them now.
  virtual int32_t ProbeRows(const std::vector<std::string>& /*tids*/, std::vector<ProbeRowNow>&) {
    return kSqlErrUnknownStatement;
  }
  // Rolls the transaction back and keeps the connection, so that ProbeRows
  // can look again.
  virtual int32_t ProbeRollback() { return kSqlErrUnknownStatement; }
  // The cause a failed login's status names (no connection is needed).
  virtual LoginFailure LoginFailureOf(int32_t /*status*/) const { return LoginFailure::kOther; }
};

// The backend of the library this executable links.
std::unique_ptr<SqlBackend> MakeSqlBackend();
// Its name for monitoring: "sqlite", "postgresql" or "oracle".
const char* SqlBackendName();

// The text of an input host variable: up to its terminator, never past its
// buffer.
inline std::string_view InputText(const SqlHostVar& var) {
  return {var.addr, strnlen(var.addr, static_cast<size_t>(var.size))};
}

// Puts one column's value into an output host variable: cut to size - 1
// bytes and terminated; a NULL column (value nullptr) gives the empty text
// and the indicator -1. A line feed, carriage return or NUL within the bytes
// it keeps becomes a blank, so that no value ends early or splits its line.
// The result says what changed: kValueCut for a value longer than size - 1
// bytes whose bytes past them are more than blanks and tabs (those the fetch
// trims off anyway: a blank-padded CHAR column loses nothing), and
// kValueBytesBlanked for a blank; else 0. Every other byte stays.
inline uint32_t CopyColumn(SqlHostVar& var, const char* value, size_t length) {
  if (value == nullptr) length = 0;
  const size_t room = static_cast<size_t>(var.size) - 1;
  uint32_t changes = 0;
  if (length > room) {
    if (std::any_of(value + room, value + length, [](char c) { return c != ' ' && c != '\t'; })) {
      changes = kValueCut;
    }
    length = room;
  }
  if (length > 0) std::memcpy(var.addr, value, length);
  var.addr[length] = '\0';
  if (var.indicator != nullptr) *var.indicator = value != nullptr ? 0 : -1;
  for (size_t i = 0; i < length; ++i) {
    const char c = var.addr[i];
    if (c == '\n' || c == '\r' || c == '\0') {
      var.addr[i] = ' ';
      changes |= kValueBytesBlanked;
    }
  }
  return changes;
}

// The same for a value the client library has already put into the output
// variable's buffer up to its terminator (a line feed or carriage return
// there becomes a blank).
inline uint32_t BlankLineBreaksInPlace(SqlHostVar& var) {
  uint32_t changes = 0;
  for (char* c = var.addr; c < var.addr + var.size && *c != '\0'; ++c) {
    if (*c == '\n' || *c == '\r') {
      *c = ' ';
      changes = kValueBytesBlanked;
    }
  }
  return changes;
}

#include "db/SQLHlp.h"

#include <array>
#include <initializer_list>
#include <string_view>

#include "base/Platform.h"
#include "db/SqlFront.h"
#include "db/SqlRuntime.h"
#include "db/StatementTexts.h"

namespace {

// The statement text buffer: first the connect text, then the schema statement.
std::array<char, 101> stmt_text{};

// The outcome of the last commit, for the caller that decides what follows.
CommitOutcome last_commit{};

// Writes the parts one after another into stmt_text; false when they do not fit.
bool BuildText(std::initializer_list<std::string_view> parts) {
  size_t length = 0;
  for (std::string_view part : parts) length += part.size();
  if (length >= stmt_text.size()) return false;
  size_t pos = 0;
  for (std::string_view part : parts) {
    part.copy(stmt_text.data() + pos, part.size());
    pos += part.size();
  }
  stmt_text[pos] = '\0';
  return true;
}

SqlHostVar TextIn() {
  return {stmt_text.data(), static_cast<int32_t>(stmt_text.size()), SqlDir::kIn, kSqlTypeString,
          nullptr};
}

}  // namespace

int32_t SQL_Connect(const char* user, const char* password, const char* service,
                    const char* schema) {
  // An over-long connect text is refused whole: a cut one would log in with
  // a wrong password or to a wrong service.
  if (!BuildText({user, "/", password, "@", service})) {
    platform::WipeSecret(stmt_text.data(), stmt_text.size());
    return kSqlErrConnectTextTooLong;
  }
  std::array<SqlHostVar, 1> connect_vars{TextIn()};
  SqlRun({SqlKind::kConnect, {}, connect_vars});
  platform::WipeSecret(stmt_text.data(), stmt_text.size());  // it held the password
  if (sqlca.sqlcode != 0) return sqlca.sqlcode;

  if (!BuildText({kSchemaSwitchPrefix, schema})) return kSqlErrConnectTextTooLong;
  std::array<SqlHostVar, 1> prepare_vars{TextIn()};
  SqlRun({SqlKind::kPrepare, {}, prepare_vars});
  SqlRun({SqlKind::kExecute, {}, {}});
  return sqlca.sqlcode;
}

int32_t SQL_Commit() {
  SqlRun({SqlKind::kCommit, {}, {}});
  const int32_t status = sqlca.sqlcode;
  last_commit = {status, status != 0 && CurrentSqlSession().CommitRefused(status)};
  return status == 0 ? 1 : 0;
}

CommitOutcome SQL_LastCommit() { return last_commit; }

int32_t SQL_CommitWitness(std::string& witness) {
  return CurrentSqlSession().CommitWitness(witness);
}

const char* SQL_WitnessQuestionGrant(int32_t status) {
  return CurrentSqlSession().WitnessQuestionGrant(status);
}

int32_t SQL_AskCommitWitness(std::string_view witness, CommitFate& fate) {
  const int32_t status = CurrentSqlSession().AskCommitWitness(witness, fate);
  if (status != 0) fate = CommitFate::kUnknown;
  return status;
}

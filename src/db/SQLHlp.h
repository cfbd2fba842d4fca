// Connect and commit: the beginning and the end of a run's transaction, and
// the commit's witness.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "db/SqlBackend.h"  // CommitFate, kMaxCommitWitness
#include "db/SqlStatus.h"   // kSqlErrConnectTextTooLong among the rest

int32_t SQL_Connect(const char* user, const char* password, const char* service,
                    const char* schema);

// 1 when the commit succeeded, 0 when it failed.
int32_t SQL_Commit();

// How the last SQL_Commit ended: its status (0 for success) and, when it
// failed, whether the status proves that nothing was committed (refused) or
// leaves it open whether the work became durable.
struct CommitOutcome {
  int32_t status = 0;
  bool refused = false;
};
CommitOutcome SQL_LastCommit();

// The commit witness of the transaction open now: taken just before the
// commit and kept in the export file's run record, so that the next run can
// ask the database whether a commit that nobody saw end was made. Empty when
// there is none (the status then says why, or the run changed no row).
int32_t SQL_CommitWitness(std::string& witness);

// What became of the transaction witness names. Any status but 0 leaves the
// fate kUnknown.
int32_t SQL_AskCommitWitness(std::string_view witness, CommitFate& fate);
// For a status of SQL_AskCommitWitness: what the account must be granted
// when it may never ask (SqlBackend::WitnessQuestionGrant), else nullptr.
const char* SQL_WitnessQuestionGrant(int32_t status);

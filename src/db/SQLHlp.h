// Connect and commit: the beginning and the end of a run's transaction.
#pragma once

#include <cstdint>

#include "db/SqlStatus.h"  // kSqlErrConnectTextTooLong among the rest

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

// Connect and commit: the beginning and the end of a run's transaction.
#pragma once

#include <cstdint>

#include "db/SqlStatus.h"  // kSqlErrConnectTextTooLong among the rest

int32_t SQL_Connect(const char* user, const char* password, const char* service,
                    const char* schema);

// 1 when the commit succeeded, 0 when it failed.
int32_t SQL_Commit();

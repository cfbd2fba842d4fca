// The commit witness of a run: taken just before its commit and kept in the
// export file's run record, so that the next run can ask the database
// whether a commit that nobody saw end was made.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "db/SqlBackend.h"  // CommitFate, kMaxCommitWitness

// The witness of the transaction open now; empty when there is none (the
// status then says why, or the run changed no row).
int32_t SQL_CommitWitness(std::string& witness);

// What became of the transaction witness names. Any status but 0 leaves the
// fate kUnknown.
int32_t SQL_AskCommitWitness(std::string_view witness, CommitFate& fate);

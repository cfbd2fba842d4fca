/*
 * Hands the commit witness calls to the current session and forces kUnknown whenever the question
 * fails.
 */
#include "db/CommitWitness.h"

#include "db/SqlFront.h"

int32_t SQL_CommitWitness(std::string& witness) {
  return CurrentSqlSession().CommitWitness(witness);
}

int32_t SQL_AskCommitWitness(std::string_view witness, CommitFate& fate) {
  const int32_t status = CurrentSqlSession().AskCommitWitness(witness, fate);
  if (status != 0) fate = CommitFate::kUnknown;
  return status;
}

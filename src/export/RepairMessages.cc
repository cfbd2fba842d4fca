/*
 * Turns a repair's outcome into the report that the run and morvask-take share: an outcome with
 * common wording is said with its byte count or the record's name and gives true, while the others
 * fall through the switch to false without saying anything.
 */
#include "export/RepairMessages.h"

#include "export/ExportMessages.h"
#include "export/RunRecord.h"

bool SayRepair(const Repair& repair, const Reporter& say) {
  // One conversion for every byte count, because the messages' %lld takes a long long.
  const auto bytes = static_cast<long long>(repair.bytes);
  switch (repair.outcome) {
    case RepairOutcome::kNothing: return true;
    case RepairOutcome::kCutDeadRun: say(kDeadRunCut, bytes); return true;
    case RepairOutcome::kKeptUnknownOutcome: say(kDeadRunKept, bytes); return true;
    case RepairOutcome::kSettledCommitted: say(kDeadRunCommitted, bytes); return true;
    case RepairOutcome::kSettledNotCommitted: say(kDeadRunNotCommitted, bytes); return true;
    case RepairOutcome::kRecordNotOfFile: say(kRecordNotOfFile); return true;
    case RepairOutcome::kRecordUnreadable: say(kRecordUnreadable, kRunRecordName); return true;
    case RepairOutcome::kNoRecordKept:
    case RepairOutcome::kOutcomeOpen:
    case RepairOutcome::kFailed: break;
  }
  return false;
}

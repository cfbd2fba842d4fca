// The run record: what the next run and morvask-take need to know about a
// run that may have died. It lives in an extended attribute of the export
// file itself (user.morvask.run), so that it is found from the export path
// alone, moves with the file and leaves the target folder holding nothing
// but the export file.
#pragma once

#include <cstdint>

#include "base/Platform.h"

enum class RunPhase { kWriting, kCommitting };

struct RunRecord {
  uint64_t device = 0;  // identity of the file the run appended to
  uint64_t inode = 0;
  int64_t size = 0;     // its size when the run began
  RunPhase phase = RunPhase::kWriting;
};

enum class RecordStatus { kOk, kNone, kUnsupported, kFailed };

// The record on a file open in env. kNone: no record; kUnsupported: the file
// system keeps no extended attributes; kFailed: any other error, or a record
// this program cannot read.
RecordStatus ReadRunRecord(platform::Env& env, int fd, RunRecord& record);
// Writes (replaces) the record. Not yet durable: the caller flushes the file.
RecordStatus WriteRunRecord(platform::Env& env, int fd, const RunRecord& record);
// Removes the record; kOk also when there was none.
RecordStatus RemoveRunRecord(platform::Env& env, int fd);

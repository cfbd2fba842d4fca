// The run record: what the next run and morvask-take need to know about a
// run that may have died. It lives in an extended attribute of the export
// file itself (user.morvask.run), so that it is found from the export path
// alone, moves with the file and leaves the target folder holding nothing
// but the export file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/Platform.h"

enum class RunPhase { kWriting, kCommitting };

// The file a run appended to is named by its inode number and, where the file
// system keeps one, its creation time: both survive the file system being
// mounted again, which may give it another device number. A copy is a new
// file with a new creation time, and with another inode on the same file
// system.
struct RunRecord {
  uint64_t inode = 0;
  int64_t birth = 0;  // 0: unknown (a file system without creation times)
  int64_t size = 0;   // its size when the run began
  RunPhase phase = RunPhase::kWriting;
  // The database's commit witness, taken before the commit (committing
  // only): short printable text without blanks, or empty.
  std::string witness;
};

// The record's name as an operator finds it: the extended attribute on
// Linux, the alternate data stream on Windows.
#ifdef _WIN32
inline constexpr char kRunRecordName[] = "BEWDATA.dat:morvask.run";
#else
inline constexpr char kRunRecordName[] = "user.morvask.run";
#endif

// The longest witness a record keeps.
inline constexpr size_t kMaxRecordWitness = 512;

enum class RecordStatus { kOk, kNone, kUnsupported, kRefused, kUnreadable, kFailed };

// The record on a file open in env. kNone: no record; kUnsupported: the file
// system keeps no extended attributes; kUnreadable: a record this program
// cannot read (not its form, cut short, too long); kFailed: any other error.
RecordStatus ReadRunRecord(platform::Env& env, int fd, RunRecord& record);
// Writes (replaces) the record. Not yet durable: the caller flushes the file.
// kRefused: this file takes no record, however often asked (EPERM: an
// append-only or immutable file; EACCES: no right to its attributes); kFailed:
// a failure that a later try may overcome (a full disk, an I/O error).
RecordStatus WriteRunRecord(platform::Env& env, int fd, const RunRecord& record);
// Removes the record; kOk also when there was none.
RecordStatus RemoveRunRecord(platform::Env& env, int fd);

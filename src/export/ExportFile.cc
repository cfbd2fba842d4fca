#include "export/ExportFile.h"

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

#include "base/Platform.h"
#include "export/RunRecord.h"

namespace {

// How often an open is tried again when the path was replaced between the
// open and the lock (a reader took the file in between).
constexpr int kOpenAttempts = 8;
constexpr int kLockPollMs = 20;

using platform::FileIdentity;
using platform::LockResult;

bool SameFile(const FileIdentity& a, const FileIdentity& b) {
  return a.device == b.device && a.inode == b.inode;
}

// The record of this run on the file st describes: the size it began with.
RunRecord RecordOf(const FileIdentity& st, int64_t start_size, RunPhase phase,
                   std::string_view witness = {}) {
  RunRecord record;
  record.witness = witness;
  record.inode = st.inode;
  record.birth = st.birth;
  record.size = start_size;
  record.phase = phase;
  return record;
}

int64_t SizeOf(platform::Env& env, int fd) {
  FileIdentity identity;
  return env.Identify(fd, identity) ? identity.size : -1;
}

// Takes the lock, waiting up to wait_ms. A file system without flock is used
// unlocked, as before, but then no record can be trusted to be a dead run's.
LockResult Lock(platform::Env& env, int fd, int wait_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
  for (;;) {
    const LockResult lock = env.TryLock(fd);
    if (lock != LockResult::kHeld) return lock;
    if (std::chrono::steady_clock::now() >= deadline) return LockResult::kHeld;
    std::this_thread::sleep_for(std::chrono::milliseconds(kLockPollMs));
  }
}

// Who opens the file: a run (creating it, for appending), a reader who
// takes it (reading and writing), or one who only reads it.
enum class OpenFor { kRun, kTake, kRead };

ExportOpenResult OpenAndLock(platform::Env& env, const std::string& file_path, OpenFor opener,
                             int wait_ms, ExportFile& export_file) {
  const char* path = file_path.c_str();
  export_file.path = file_path;
  export_file.env = &env;
  export_file.file.reset(env, -1);
  for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
    int fd = -1;
    bool created = false;
    bool readable = true;
    if (opener == OpenFor::kRun) {
      // Read access too: the repair reads the record and the last byte. A
      // file the run may append to but not read is still appended to.
      using namespace platform;
      fd = env.Open(path, kRead | kWrite | kAppend | kCreate | kExclusive);
      created = fd >= 0;
      if (fd < 0 && errno == EEXIST) fd = env.Open(path, kRead | kWrite | kAppend);
      if (fd < 0 && errno == EACCES && !created) {
        fd = env.Open(path, kWrite | kAppend);
        readable = false;
      }
    } else {
      fd = env.Open(
          path, opener == OpenFor::kTake ? platform::kRead | platform::kWrite : platform::kRead);
      if (fd < 0 && errno == ENOENT) return ExportOpenResult::kMissing;
    }
    if (fd < 0) return ExportOpenResult::kCannotOpen;
    export_file.file.reset(fd);
    export_file.created = created;
    export_file.readable = readable;
    const LockResult lock = Lock(env, fd, wait_ms);
    if (lock == LockResult::kHeld) return ExportOpenResult::kHeldByOtherRun;
    export_file.locked = lock == LockResult::kLocked;
    // The lock counts only on the file the path still names: a reader may
    // have moved it away between the open and the lock.
    FileIdentity held;
    FileIdentity named;
    if (!env.Identify(fd, held)) return ExportOpenResult::kCannotOpen;
    if (env.IdentifyPath(path, named) && SameFile(held, named)) return ExportOpenResult::kOk;
    export_file.file.reset(-1);
  }
  return ExportOpenResult::kCannotOpen;
}

// True when the file at path ends with line.
bool LineStands(platform::Env& env, const char* path, std::string_view line) {
  FileDescriptor file(env, env.Open(path, platform::kRead));
  FileIdentity now;
  const auto size = static_cast<int64_t>(line.size());
  if (!file.valid() || !env.Identify(file.get(), now) || now.size < size) return false;
  std::string held(line.size(), '\0');
  return env.ReadAt(file.get(), held.data(), held.size(), now.size - size) && held == line;
}

// Appends line whole to the file at path: open, write, close, and nothing
// more, since every line of a run takes this way.
// error receives the errno of a failed open or write.
bool AppendLine(platform::Env& env, const char* path, std::string_view line, int& error) {
  if (path == nullptr) return false;
  // Raw bytes on every platform: the line ends with a line feed alone.
  using platform::kAppend, platform::kCreate, platform::kWrite;
  errno = 0;
  FileDescriptor file(env, env.Open(path, kWrite | kAppend | kCreate));
  if (!file.valid()) {
    error = errno;
    return false;
  }

  // Whole lines only: a line stopped part-way (disk full, file size limit)
  // is cut off again.
  errno = 0;
  if (!env.AppendWhole(file.get(), line.data(), line.size())) {
    error = errno;
    return false;
  }
  // A close that fails after every byte was written says nothing certain
  // about the bytes: the file decides. A line that stands whole counts as
  // written, so that its booking is marked and never written twice.
  return file.Close() || LineStands(env, path, line);
}

// The part of BeginExportRun that waits for the run's first line: the
// record, the line feed that ends a foreign last line, then the flush that
// makes both durable before any line can be. On failure it stays pending, for
// the next line to try again; but a line feed that cannot be written or made
// durable is taken back, with the record, and no later line is appended: the
// run ends (line_feed_fault).
bool BeginAppending(ExportFile& export_file, int& error) {
  if (!export_file.begin_pending) return true;
  if (export_file.line_feed_fault != LineFeedFault::kNone) {
    error = EIO;
    return false;
  }
  platform::Env& env = *export_file.env;
  const int fd = export_file.file.get();
  errno = 0;
  if (export_file.record_planned) {
    FileIdentity st;
    if (!env.Identify(fd, st)) {
      error = errno;
      return false;
    }
    const RecordStatus written =
        WriteRunRecord(env, fd, RecordOf(st, export_file.start_size, RunPhase::kWriting));
    if (written == RecordStatus::kUnsupported || written == RecordStatus::kRefused) {
      // Kept none after all (no attributes here, or none on this file: an
      // append-only one): the run goes on without, as on a file system that
      // keeps none.
      export_file.record_planned = false;
      export_file.record_refused = true;
    } else if (written != RecordStatus::kOk) {
      error = errno;
      return false;
    } else {
      export_file.recorded = true;
    }
  }
  if (export_file.line_feed_pending && env.Write(fd, "\n", 1) != 1) {
    error = errno != 0 ? errno : EIO;
    TakeBackRunLines(export_file);
    export_file.line_feed_fault = LineFeedFault::kNotWritten;
    return false;
  }
  if (!env.Flush(fd)) {
    error = errno;
    if (export_file.line_feed_pending) {
      TakeBackRunLines(export_file);
      export_file.line_feed_fault = LineFeedFault::kNotDurable;
    }
    return false;
  }
  export_file.line_feed_added = export_file.line_feed_pending;
  export_file.line_feed_pending = false;
  export_file.begin_pending = false;
  return true;
}

// Takes the line of size bytes appended last back out of the file, when the
// path still names the file this run holds, which then ends with that line.
bool TakeBackLastLine(ExportFile& export_file, int64_t size) {
  platform::Env& env = *export_file.env;
  if (size <= 0) return false;
  // Only from the file this run holds: a line that went into a file which
  // replaced it at the path is not cut by guess.
  FileDescriptor named(env, env.Open(export_file.path.c_str(), platform::kWrite));
  FileIdentity held;
  FileIdentity now;
  return named.valid() && env.Identify(export_file.file.get(), held) &&
         env.Identify(named.get(), now) && SameFile(now, held) && now.size >= size &&
         env.Truncate(named.get(), now.size - size);
}

}  // namespace

int64_t AppendExportLine(ExportFile& export_file, std::string_view line) {
  int error = 0;
  const bool appended = BeginAppending(export_file, error) &&
                        AppendLine(*export_file.env, export_file.path.c_str(), line, error);
  if (!appended && export_file.first_append_error == 0) {
    export_file.first_append_error = error != 0 ? error : EIO;
  }
  return appended ? static_cast<int64_t>(line.size()) : 0;
}

bool TakeBackLineBefore(ExportFile& export_file, int64_t size, int64_t after) {
  if (after == 0) return TakeBackLastLine(export_file, size);
  platform::Env& env = *export_file.env;
  if (size <= 0 || after < 0) return false;
  using platform::kAppend, platform::kRead, platform::kWrite;
  FileDescriptor named(env, env.Open(export_file.path.c_str(), kRead | kWrite | kAppend));
  FileIdentity held;
  FileIdentity now;
  if (!named.valid() || !env.Identify(export_file.file.get(), held) ||
      !env.Identify(named.get(), now) || !SameFile(now, held) || now.size < size + after) {
    return false;
  }
  std::string later(static_cast<size_t>(after), '\0');
  return env.ReadAt(named.get(), later.data(), later.size(), now.size - after) &&
         env.Truncate(named.get(), now.size - after - size) &&
         env.AppendWhole(named.get(), later.data(), later.size());
}

ExportOpenResult OpenExportFile(const std::string& path, ExportFile& export_file,
                                platform::Env& env) {
  return OpenAndLock(env, path, OpenFor::kRun, 0, export_file);
}

ExportOpenResult OpenExportFileToTake(const std::string& path, int wait_ms, ExportFile& export_file,
                                      platform::Env& env) {
  return OpenAndLock(env, path, OpenFor::kTake, wait_ms, export_file);
}

ExportOpenResult OpenExportFileToRead(const std::string& path, int wait_ms, ExportFile& export_file,
                                      platform::Env& env) {
  return OpenAndLock(env, path, OpenFor::kRead, wait_ms, export_file);
}

// What ask says of a record's commit: the lines' fate.
RepairOutcome Settle(const RunRecord& record, const AskDeadRunCommit& ask) {
  if (!ask) return RepairOutcome::kOutcomeOpen;
  if (record.witness.empty()) return RepairOutcome::kKeptUnknownOutcome;
  switch (ask(record.witness)) {
    case DeadRunCommit::kCommitted: return RepairOutcome::kSettledCommitted;
    case DeadRunCommit::kNotCommitted: return RepairOutcome::kSettledNotCommitted;
    case DeadRunCommit::kOpen: return RepairOutcome::kOutcomeOpen;
    case DeadRunCommit::kUnknown: break;
  }
  return RepairOutcome::kKeptUnknownOutcome;
}

Repair RepairAfterDeadRun(const ExportFile& export_file, const AskDeadRunCommit& ask) {
  platform::Env& env = *export_file.env;
  const int fd = export_file.file.get();
  // Without the lock a record may be a living run's: it is left alone.
  if (!export_file.locked) return {};
  if (!export_file.readable) {
    // A record here could not be read, nor one left here judged later: drop
    // it, so that it can never cut lines that later runs committed.
    return {RemoveRunRecord(env, fd) == RecordStatus::kFailed ? RepairOutcome::kFailed
                                                              : RepairOutcome::kNothing,
            0};
  }
  RunRecord record;
  switch (ReadRunRecord(env, fd, record)) {
    case RecordStatus::kOk: break;
    case RecordStatus::kNone: return {};
    case RecordStatus::kUnsupported: return {RepairOutcome::kNoRecordKept, 0};
    case RecordStatus::kUnreadable:
      // Not a record this program wrote, or one cut short: it can say
      // nothing about the bytes, which all stay. Dropped, so that it stops
      // no run and no take.
      if (RemoveRunRecord(env, fd) != RecordStatus::kOk || !env.Flush(fd)) {
        return {RepairOutcome::kFailed, 0};
      }
      return {RepairOutcome::kRecordUnreadable, 0};
    case RecordStatus::kRefused:  // a write's answer, never a read's
    case RecordStatus::kFailed: return {RepairOutcome::kFailed, 0};
  }
  FileIdentity st;
  if (!env.Identify(fd, st)) return {RepairOutcome::kFailed, 0};
  const int64_t size = st.size;
  // The same file, also after its file system was mounted again.
  const bool same_file =
      record.inode == st.inode && (record.birth == 0 || st.birth == 0 || record.birth == st.birth);
  Repair repair;
  bool cut = false;
  if (!same_file || size < record.size) {
    // Copied with its attributes, or cut by someone else: not the bytes the
    // record speaks of. Nothing is cut.
    repair.outcome = RepairOutcome::kRecordNotOfFile;
  } else if (record.phase == RunPhase::kCommitting) {
    // The marks may be committed: a line whose booking may be is cut only
    // when the database says the commit was not made.
    repair = {Settle(record, ask), size - record.size};
    if (repair.outcome == RepairOutcome::kOutcomeOpen) return repair;
    cut = repair.outcome == RepairOutcome::kSettledNotCommitted;
  } else if (size > record.size) {
    repair = {RepairOutcome::kCutDeadRun, size - record.size};
    cut = true;
  }
  if (cut && size > record.size && (!env.Truncate(fd, record.size) || !env.Flush(fd))) {
    return {RepairOutcome::kFailed, 0};
  }
  // Drop the record only once the cut is durable; a repeated repair is harmless.
  if (RemoveRunRecord(env, fd) != RecordStatus::kOk || !env.Flush(fd)) {
    return {RepairOutcome::kFailed, 0};
  }
  return repair;
}

BeginResult BeginExportRun(ExportFile& export_file) {
  platform::Env& env = *export_file.env;
  const int fd = export_file.file.get();
  FileIdentity st;
  if (!env.Identify(fd, st)) return BeginResult::kNotDurable;
  export_file.start_size = st.size;
  if (!export_file.readable) return BeginResult::kNotRecorded;

  // Bytes without a line feed at the end are not this program's to remove;
  // the first line of this run must not be glued to them. The line feed that
  // ends them goes in with that line, after its record (BeginAppending), so
  // that a run that hands nothing over leaves the file as it was.
  char last = '\n';
  if (st.size > 0 && !env.ReadAt(fd, &last, 1, st.size - 1)) last = '\0';
  export_file.line_feed_pending = last != '\n';
  // Nothing to write before the first line: the record, the line feed and
  // their flush wait for it, and a run that hands nothing over makes none of
  // them. Whether the file system keeps a record is asked now, so that the
  // run says so where it always did.
  RunRecord held;
  export_file.record_planned =
      export_file.locked && ReadRunRecord(env, fd, held) != RecordStatus::kUnsupported;
  export_file.begin_pending = true;
  return export_file.record_planned ? BeginResult::kRecorded : BeginResult::kNotRecorded;
}

bool FlushExportFile(const ExportFile& export_file, std::string_view witness) {
  // No line was appended: the run added no byte that must be durable, and no
  // record is there to mark.
  if (export_file.begin_pending) return true;
  platform::Env& env = *export_file.env;
  const int fd = export_file.file.get();
  if (export_file.recorded) {
    FileIdentity st;
    if (!env.Identify(fd, st)) return false;
    const RunRecord record = RecordOf(st, export_file.start_size, RunPhase::kCommitting, witness);
    if (WriteRunRecord(env, fd, record) != RecordStatus::kOk) return false;
  }
  if (!env.Flush(fd)) return false;
  // A new file's directory entry is only durable once its directory is.
  if (export_file.created && !env.FlushFolderOf(export_file.path)) return false;
  // Lines go in by path: when a reader replaced the path during the run,
  // some lines are in the new file, which must be as durable as this one.
  FileIdentity held;
  FileIdentity named;
  if (!env.Identify(fd, held)) return false;
  if (!env.IdentifyPath(export_file.path.c_str(), named)) return errno == ENOENT;
  if (SameFile(held, named)) return true;
  FileDescriptor other(env, env.Open(export_file.path.c_str(), platform::kRead));
  if (!other.valid()) other.reset(env.Open(export_file.path.c_str(), platform::kWrite));
  return other.valid() && env.Flush(other.get()) && env.FlushFolderOf(export_file.path);
}

int64_t TakeBackRunLines(const ExportFile& export_file) {
  platform::Env& env = *export_file.env;
  const int fd = export_file.file.get();
  if (export_file.start_size < 0) return 0;
  FileIdentity st;
  if (export_file.recorded && env.Identify(fd, st)) {
    // Should the cut fail, the record must say "not committed" to the next
    // run; the cut is made all the same when the record cannot be rewritten.
    WriteRunRecord(env, fd, RecordOf(st, export_file.start_size, RunPhase::kWriting));
  }
  const int64_t size = SizeOf(env, fd);
  if (size < 0) return -1;
  const int64_t cut = size > export_file.start_size ? size - export_file.start_size : 0;
  if (cut > 0 && (!env.Truncate(fd, export_file.start_size) || !env.Flush(fd))) return -1;
  if (export_file.recorded) RemoveRunRecord(env, fd);
  return cut;
}

void EndRunRecord(const ExportFile& export_file) {
  // Durably gone: a record that came back after a power cut would report a
  // committed run as one whose commit is open.
  if (export_file.recorded &&
      RemoveRunRecord(*export_file.env, export_file.file.get()) == RecordStatus::kOk) {
    export_file.env->Flush(export_file.file.get());
  }
}

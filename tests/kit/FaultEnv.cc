/*
 * Wraps another Env so that each call first goes through Fails. Fails counts the call and, from
 * the armed per-kind faults, the crash point and a one-shot event, decides whether the call fails
 * with a chosen errno before it ever reaches the wrapped Env. Writable opens, temporary files,
 * flushes, folder flushes, renames and attribute changes keep a map keyed by device and inode of
 * what is durable. That map holds the size at the last flush, the attribute values from before
 * their first unflushed change, and whether the file was created since its folder was flushed.
 * PowerCut writes that state back through the wrapped Env and resets every fault and count.
 */
#include "FaultEnv.h"

#include <cerrno>
#include <filesystem>

namespace {

using platform::AttributeStatus;
using platform::FileIdentity;

// Paths are kept absolute: the power cut comes after the run has left the
// folder its relative paths start from.
std::string Absolute(const char* path) {
  // With an error code nothing is thrown; a failure gives an empty path, which RestoreFile then
  // skips.
  std::error_code ignored;
  return std::filesystem::absolute(path, ignored).lexically_normal().string();
}

std::string FolderOf(const std::string& path) {
  const auto slash = path.rfind('/');
  // "/a/b.txt" gives "/a", "/x" gives "/", and a name without any slash gives ".".
  return slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
}

// A failed attribute operation as the system's Env reports one.
AttributeStatus AttributeFailure() {
  // Read right after Fails has set errno, so FailNth(Op::kAttribute, n, ENOTSUP) gives
  // kUnsupported, while any other error, including a crash's EIO, gives kFailed.
  return errno == ENOTSUP ? AttributeStatus::kUnsupported : AttributeStatus::kFailed;
}

}  // namespace

const char* FaultEnv::Name(Op op) {
  switch (op) {
    case Op::kOpen: return "open";
    case Op::kWrite: return "write";
    case Op::kFlush: return "flush";
    case Op::kMove: return "move";
    case Op::kTruncate: return "truncate";
    case Op::kAttribute: return "attribute";
    case Op::kLock: return "lock";
    case Op::kClose: return "close";
  }
  return "?";
}

// Every n counts from the call that sets it.
void FaultEnv::FailNth(Op op, int n, int error) {
  // One fault per kind: this replaces any earlier one. With 3 writes counted, FailNth(kWrite, 2,
  // ENOSPC) sets at to 5, so the second write from now fails.
  faults_[Index(op)] = {counts_[Index(op)] + n, error, false};
}

void FaultEnv::FailFrom(Op op, int n, int error) {
  faults_[Index(op)] = {counts_[Index(op)] + n, error, true};
}

// Counted over operations of every kind, reads included: with 10 made, CrashAt(1) makes the 11th
// fail.
void FaultEnv::CrashAt(int n) { crash_at_ = operations_ + n; }

void FaultEnv::Before(Op op, int n, std::function<void()> action) {
  // Only one event is held; a second call replaces the first.
  event_ = Event{op, counts_[Index(op)] + n, std::move(action)};
}

bool FaultEnv::Fails(std::optional<Op> op) {
  ++operations_;
  int count = 0;
  if (op) {
    count = ++counts_[Index(*op)];
    if (event_ && event_->op == *op && event_->nth == count) {
      // The event is cleared before the action runs, so it fires once even if the action makes
      // operations through this Env, and the action may set a new event.
      const std::function<void()> action = std::move(event_->action);
      event_.reset();
      action();
    }
  }
  // Once crashed, every later call fails, reads included, until PowerCut.
  if (crashed_ || (crash_at_ > 0 && operations_ >= crash_at_)) {
    crashed_ = true;
    fault_met_ = true;
    errno = EIO;
    return true;
  }
  if (!op) return false;
  const Fault& fault = faults_[Index(*op)];
  // An at of 0 means unarmed; a one-shot fault fails only at exactly that count, a sticky one at
  // it and after.
  if (fault.at > 0 && (count == fault.at || (fault.sticky && count > fault.at))) {
    fault_met_ = true;
    errno = fault.error;
    return true;
  }
  return false;
}

FaultEnv::Durable* FaultEnv::Track(int fd) {
  FileIdentity identity;
  if (!target().Identify(fd, identity) || !identity.regular) return nullptr;
  const Key key{identity.device, identity.inode};
  // Keyed by device and inode, so the same file reached by another path or after a rename shares
  // one entry.
  const auto [it, added] = files_.try_emplace(key);
  // A file first seen here is on stable storage as it is now.
  if (added) it->second.size = identity.size;
  return &it->second;
}

std::optional<std::string> FaultEnv::AttributeNow(int fd, const std::string& name) {
  // Goes to the wrapped Env directly, so this bookkeeping is not counted and cannot fail by a
  // fault. Any status but kOk gives nullopt, which RestoreFile turns into removing the attribute.
  std::string value(4096, '\0');
  std::size_t size = 0;
  if (target().GetAttribute(fd, name.c_str(), value.data(), value.size(), size) !=
      AttributeStatus::kOk) {
    return std::nullopt;
  }
  value.resize(size);
  return value;
}

void FaultEnv::RestoreFile(const Key& key, const Durable& durable) {
  FileIdentity now;
  // A file moved away from where it was last opened is not followed.
  if (durable.path.empty() || !target().IdentifyPath(durable.path.c_str(), now) ||
      Key{now.device, now.inode} != key) {
    return;
  }
  if (durable.unnamed) {
    target().Remove(durable.path.c_str());
    return;
  }
  // Falls back to write-only for a file that cannot be opened for reading.
  int fd = target().Open(durable.path.c_str(), platform::kRead | platform::kWrite);
  if (fd < 0) fd = target().Open(durable.path.c_str(), platform::kWrite);
  if (fd < 0) return;
  // Only shrinks: a file flushed at 100 bytes and written to 150 is cut back to 100, but one
  // truncated to 40 stays at 40.
  if (now.size > durable.size) target().Truncate(fd, durable.size);
  for (const auto& [name, value] : durable.attributes) {
    if (value) {
      target().SetAttribute(fd, name.c_str(), value->data(), value->size());
    } else {
      target().RemoveAttribute(fd, name.c_str());
    }
  }
  target().Flush(fd);
  target().Close(fd);
}

void FaultEnv::Renamed(const char* from, const char* to) {
  const std::string old_path = Absolute(from);
  for (auto& [key, durable] : files_) {
    // Both sides are made absolute, so a relative and an absolute spelling of the same path match.
    if (durable.path == old_path) durable.path = Absolute(to);
  }
}

void FaultEnv::PowerCut() {
  for (const auto& [key, durable] : files_) RestoreFile(key, durable);
  // Cleared after restoring, so the next run tracks each file afresh from its restored size.
  files_.clear();
  faults_ = {};
  counts_ = {};
  crash_at_ = 0;
  operations_ = 0;
  fault_met_ = false;
  crashed_ = false;
  event_.reset();
}

int FaultEnv::Open(const char* path, int flags) {
  if (Fails(Op::kOpen)) return -1;
  FileIdentity before;
  // Checked before opening to tell whether this open creates the file.
  const bool existed = target().IdentifyPath(path, before);
  const int fd = target().Open(path, flags);
  if (fd >= 0 && (flags & platform::kWrite) != 0) {
    // Track and Absolute may change errno; the caller sees the errno left by the open.
    const int saved = errno;
    if (Durable* durable = Track(fd)) {
      durable->path = Absolute(path);
      if (!existed && (flags & platform::kCreate) != 0) durable->unnamed = true;
    }
    errno = saved;
  }
  return fd;
}

bool FaultEnv::Close(int fd) {
  // A dead process's files are closed all the same, and so is a descriptor
  // whose close reports an error.
  const bool failed = Fails(Op::kClose);
  // Kept because the real Close may overwrite the fault's errno.
  const int error = errno;
  const bool closed = target().Close(fd);
  if (failed) errno = error;
  return closed && !failed;
}

int64_t FaultEnv::Write(int fd, const void* data, std::size_t size) {
  return Fails(Op::kWrite) ? -1 : target().Write(fd, data, size);
}

int64_t FaultEnv::Read(int fd, void* data, std::size_t size) {
  return Fails(std::nullopt) ? -1 : target().Read(fd, data, size);
}

bool FaultEnv::ReadAt(int fd, void* data, std::size_t size, int64_t offset) {
  return !Fails(std::nullopt) && target().ReadAt(fd, data, size, offset);
}

int64_t FaultEnv::SeekEnd(int fd) { return Fails(std::nullopt) ? -1 : target().SeekEnd(fd); }

bool FaultEnv::Truncate(int fd, int64_t size) {
  return !Fails(Op::kTruncate) && target().Truncate(fd, size);
}

bool FaultEnv::AppendWhole(int fd, const void* data, std::size_t size) {
  // A failed append leaves the file as it was, as the contract promises.
  return !Fails(Op::kWrite) && target().AppendWhole(fd, data, size);
}

bool FaultEnv::Flush(int fd) {
  // A failed flush leaves the records as they were, so a power cut goes back to the previous
  // successful flush.
  if (Fails(Op::kFlush) || !target().Flush(fd)) return false;
  if (Durable* durable = Track(fd)) {
    FileIdentity now;
    if (target().Identify(fd, now)) durable->size = now.size;
    // Each tracked attribute's current value becomes its durable one.
    for (auto& [name, value] : durable->attributes) value = AttributeNow(fd, name);
  }
  return true;
}

bool FaultEnv::FlushFolderOf(const std::string& path) {
  if (Fails(Op::kFlush) || !target().FlushFolderOf(path)) return false;
  const std::string folder = FolderOf(Absolute(path.c_str()));
  for (auto& [key, durable] : files_) {
    // Every created file in the flushed folder now survives a power cut.
    if (durable.unnamed && FolderOf(durable.path) == folder) durable.unnamed = false;
  }
  return true;
}

int64_t FaultEnv::AppendTextLine(const char* path, const char* text) {
  // Goes by path and tracks no file, so what it appends is never rolled back.
  return Fails(Op::kWrite) ? -1 : target().AppendTextLine(path, text);
}

bool FaultEnv::Identify(int fd, FileIdentity& identity) {
  return !Fails(std::nullopt) && target().Identify(fd, identity);
}

bool FaultEnv::IdentifyPath(const char* path, FileIdentity& identity) {
  return !Fails(std::nullopt) && target().IdentifyPath(path, identity);
}

platform::LockResult FaultEnv::TryLock(int fd) {
  // A lock fault is reported as kNoLocks, not as an error.
  return Fails(Op::kLock) ? platform::LockResult::kNoLocks : target().TryLock(fd);
}

platform::MoveResult FaultEnv::MoveNoReplace(const char* from, const char* to) {
  if (Fails(Op::kMove)) {
    if (errno == EEXIST) return platform::MoveResult::kExists;
    if (errno == EXDEV) return platform::MoveResult::kOtherVolume;
    return platform::MoveResult::kFailed;
  }
  const platform::MoveResult moved = target().MoveNoReplace(from, to);
  // Tracked paths follow only a move that succeeded.
  if (moved == platform::MoveResult::kOk) Renamed(from, to);
  return moved;
}

bool FaultEnv::Replace(const char* from, const char* to) {
  if (Fails(Op::kMove) || !target().Replace(from, to)) return false;
  Renamed(from, to);
  return true;
}

// The entry is kept; after removal RestoreFile no longer finds the file and skips it.
bool FaultEnv::Remove(const char* path) { return !Fails(Op::kMove) && target().Remove(path); }

int FaultEnv::CreateTemporary(std::string& path_template) {
  if (Fails(Op::kOpen)) return -1;
  const int fd = target().CreateTemporary(path_template);
  if (fd >= 0) {
    if (Durable* durable = Track(fd)) {
      durable->path = Absolute(path_template.c_str());
      // Always unnamed until its folder is flushed, whether or not the name existed before.
      durable->unnamed = true;
    }
  }
  return fd;
}

bool FaultEnv::CopyAccess(const char* path, int fd) {
  // Counted as an attribute change, but no durable attribute state is recorded for it.
  return !Fails(Op::kAttribute) && target().CopyAccess(path, fd);
}

bool FaultEnv::PermissionBits(const char* path, unsigned& mode) {
  return !Fails(std::nullopt) && target().PermissionBits(path, mode);
}

AttributeStatus FaultEnv::GetAttribute(int fd, const char* name, char* value, std::size_t capacity,
                                       std::size_t& size) {
  if (Fails(std::nullopt)) return AttributeStatus::kFailed;
  return target().GetAttribute(fd, name, value, capacity, size);
}

AttributeStatus FaultEnv::SetAttribute(int fd, const char* name, const char* value,
                                       std::size_t size) {
  if (Fails(Op::kAttribute)) return AttributeFailure();
  // The value stable storage holds is the one before the first change.
  if (Durable* durable = Track(fd); durable && !durable->attributes.contains(name)) {
    durable->attributes[name] = AttributeNow(fd, name);
  }
  return target().SetAttribute(fd, name, value, size);
}

AttributeStatus FaultEnv::RemoveAttribute(int fd, const char* name) {
  if (Fails(Op::kAttribute)) return AttributeFailure();
  if (Durable* durable = Track(fd); durable && !durable->attributes.contains(name)) {
    durable->attributes[name] = AttributeNow(fd, name);
  }
  return target().RemoveAttribute(fd, name);
}

// An Env that passes every operation on to another one, its target, as
// LevelDB's EnvWrapper: an Env that changes a few operations derives from it
// and overrides only those, and an operation added to Env later reaches the
// target without it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/Platform.h"

namespace platform {

// Every method below returns exactly what the target returned, and leaves errno as the target set
// it, so a caller cannot tell a bare wrapper from its target. An Env that fails a chosen operation
// overrides only that one and calls the target itself for the rest.
class EnvWrapper : public Env {
 public:
  // The wrapper keeps only a reference, so the target must outlive it. Copying is ruled out
  // already by Env's deleted copy operations.
  explicit EnvWrapper(Env& target) : target_(target) {}

  // Lets a derived Env reach the target directly, for instance to perform the real operation after
  // deciding not to fail it.
  Env& target() const { return target_; }

  int Open(const char* path, int flags) override { return target_.Open(path, flags); }
  bool Close(int fd) override { return target_.Close(fd); }
  // Passes on a short count unchanged; any retry is left to the caller.
  int64_t Write(int fd, const void* data, std::size_t size) override {
    return target_.Write(fd, data, size);
  }
  int64_t Read(int fd, void* data, std::size_t size) override {
    return target_.Read(fd, data, size);
  }
  bool ReadAt(int fd, void* data, std::size_t size, int64_t offset) override {
    return target_.ReadAt(fd, data, size, offset);
  }
  int64_t SeekEnd(int fd) override { return target_.SeekEnd(fd); }
  bool Truncate(int fd, int64_t size) override { return target_.Truncate(fd, size); }
  // A derived Env that overrides Write is not consulted here: the target's AppendWhole writes by
  // itself. To fail appends, both must be overridden.
  bool AppendWhole(int fd, const void* data, std::size_t size) override {
    return target_.AppendWhole(fd, data, size);
  }
  bool Flush(int fd) override { return target_.Flush(fd); }
  bool FlushFolderOf(const std::string& path) override { return target_.FlushFolderOf(path); }
  // Opens the file and writes it inside the target, so overriding Open has no effect on this path.
  int64_t AppendTextLine(const char* path, const char* text) override {
    return target_.AppendTextLine(path, text);
  }
  bool Identify(int fd, FileIdentity& identity) override { return target_.Identify(fd, identity); }
  bool IdentifyPath(const char* path, FileIdentity& identity) override {
    return target_.IdentifyPath(path, identity);
  }
  LockResult TryLock(int fd) override { return target_.TryLock(fd); }
  MoveResult MoveNoReplace(const char* from, const char* to) override {
    return target_.MoveNoReplace(from, to);
  }
  bool Replace(const char* from, const char* to) override { return target_.Replace(from, to); }
  bool Remove(const char* path) override { return target_.Remove(path); }
  // The template is rewritten in place by the target, so the caller sees the generated name.
  int CreateTemporary(std::string& path_template) override {
    return target_.CreateTemporary(path_template);
  }
  bool CopyAccess(const char* path, int fd) override { return target_.CopyAccess(path, fd); }
  bool PermissionBits(const char* path, unsigned& mode) override {
    return target_.PermissionBits(path, mode);
  }
  bool SetPermissionBits(int fd, unsigned mode) override {
    return target_.SetPermissionBits(fd, mode);
  }
  AttributeStatus GetAttribute(int fd, const char* name, char* value, std::size_t capacity,
                               std::size_t& size) override {
    return target_.GetAttribute(fd, name, value, capacity, size);
  }
  AttributeStatus SetAttribute(int fd, const char* name, const char* value,
                               std::size_t size) override {
    return target_.SetAttribute(fd, name, value, size);
  }
  AttributeStatus RemoveAttribute(int fd, const char* name) override {
    return target_.RemoveAttribute(fd, name);
  }

 private:
  Env& target_;
};

}  // namespace platform

// An Env for the tests that fails chosen file operations and forgets, on a
// power cut, what was never flushed, as LevelDB's FaultInjectionTestEnv. It
// wraps another Env (the system's) and passes every operation on to it; as
// every operation counts towards CrashAt, it looks at each one on its way.
//
// Faults, each counted by its kind from 1 since it was set:
//  - FailNth: the nth operation of one kind fails once with the chosen errno;
//  - FailFrom: the nth and every later operation of that kind fail (a disk
//    that stays full);
//  - CrashAt: the nth operation of any kind and every later one fail, as if
//    the process had died there (Crashed() tells from when on).
// A sweep sets one fault for n = 1, 2, 3, ... and stops at the first n whose
// fault was never met (FaultMet()).
//
// PowerCut() then leaves every file written through this Env as stable
// storage would have it: cut back to its size at its last successful Flush,
// its attributes as they were then, and a file created since its folder was
// last flushed gone. A cut made by Truncate counts as durable at once: it is
// never undone. Afterwards the Env is healthy again, as after a restart.
#pragma once

#include <array>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "base/EnvWrapper.h"
#include "base/Platform.h"

class FaultEnv final : public platform::EnvWrapper {
 public:
  // The kinds of operation a fault is counted in. Reads and looks at a file
  // (Read, ReadAt, Identify, Position, GetAttribute, ...) only count towards
  // CrashAt.
  enum class Op {
    kOpen,       // Open, CreateTemporary
    kWrite,      // Write, AppendWhole, AppendTextLine
    kFlush,      // Flush, FlushFolderOf
    kMove,       // MoveNoReplace, Replace, Remove
    kTruncate,   // Truncate
    kAttribute,  // SetAttribute, RemoveAttribute, CopyAccess
    kLock,       // TryLock
    kClose,      // Close: the descriptor is closed all the same, and the call
                 // reports an error, as a write-back error reported at close
  };
  static constexpr int kOpKinds = 8;
  static const char* Name(Op op);

  explicit FaultEnv(platform::Env& base = platform::DefaultEnv()) : EnvWrapper(base) {}

  void FailNth(Op op, int n, int error);
  void FailFrom(Op op, int n, int error);
  void CrashAt(int n);  // every failure's errno is EIO
  // Runs action just before the nth operation of kind op (once), for events
  // at a chosen point of a run, such as a reader moving the file away.
  void Before(Op op, int n, std::function<void()> action);

  bool FaultMet() const { return fault_met_; }
  bool Crashed() const { return crashed_; }
  // Operations made through this Env since it was made or its power cut.
  int Count(Op op) const { return counts_[Index(op)]; }
  int Operations() const { return operations_; }

  // Drops what was not flushed, as described above, and clears every fault
  // and count.
  void PowerCut();

  int Open(const char* path, int flags) override;
  bool Close(int fd) override;
  int64_t Write(int fd, const void* data, std::size_t size) override;
  int64_t Read(int fd, void* data, std::size_t size) override;
  bool ReadAt(int fd, void* data, std::size_t size, int64_t offset) override;
  int64_t SeekEnd(int fd) override;
  bool Truncate(int fd, int64_t size) override;
  bool AppendWhole(int fd, const void* data, std::size_t size) override;
  bool Flush(int fd) override;
  bool FlushFolderOf(const std::string& path) override;
  int64_t AppendTextLine(const char* path, const char* text) override;
  bool Identify(int fd, platform::FileIdentity& identity) override;
  bool IdentifyPath(const char* path, platform::FileIdentity& identity) override;
  platform::LockResult TryLock(int fd) override;
  platform::MoveResult MoveNoReplace(const char* from, const char* to) override;
  bool Replace(const char* from, const char* to) override;
  bool Remove(const char* path) override;
  int CreateTemporary(std::string& path_template) override;
  bool CopyAccess(const char* path, int fd) override;
  bool PermissionBits(const char* path, unsigned& mode) override;
  platform::AttributeStatus GetAttribute(int fd, const char* name, char* value,
                                         std::size_t capacity, std::size_t& size) override;
  platform::AttributeStatus SetAttribute(int fd, const char* name, const char* value,
                                         std::size_t size) override;
  platform::AttributeStatus RemoveAttribute(int fd, const char* name) override;

 private:
  // What stable storage holds of one file (by device and inode).
  struct Durable {
    std::string path;      // where it was last opened, made absolute
    int64_t size = 0;      // at its last flush
    bool unnamed = false;  // created, and its folder not flushed since
    // The attributes changed through this Env, as they were at the last
    // flush; nullopt: none.
    std::map<std::string, std::optional<std::string>> attributes;
  };
  using Key = std::pair<uint64_t, uint64_t>;

  struct Fault {
    int at = 0;  // the count of its kind that fails; 0: none
    int error = 0;
    bool sticky = false;
  };

  static int Index(Op op) { return static_cast<int>(op); }
  // Counts one operation; true when it must fail (errno is then set).
  bool Fails(std::optional<Op> op);
  Durable* Track(int fd);
  std::optional<std::string> AttributeNow(int fd, const std::string& name);
  void RestoreFile(const Key& key, const Durable& durable);
  void Renamed(const char* from, const char* to);

  std::array<Fault, kOpKinds> faults_{};
  std::array<int, kOpKinds> counts_{};
  int crash_at_ = 0;
  int operations_ = 0;
  bool fault_met_ = false;
  bool crashed_ = false;
  struct Event {
    Op op;
    int nth = 0;  // the count of its kind it comes before
    std::function<void()> action;
  };
  std::optional<Event> event_;
  std::map<Key, Durable> files_;
};

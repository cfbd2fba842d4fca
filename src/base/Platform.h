// What differs between Linux and Windows. The file system is one interface,
// Env, as LevelDB's: every file operation the program makes goes through an
// Env it is given, so that a test can put one in between that fails a chosen
// operation or forgets what was never flushed. PlatformPosix.cc and
// PlatformWindows.cc each implement it once for their system; DefaultEnv()
// is that one, and only a program's entry point (its main, or a test) asks
// for it. Modules whose functions cannot take an Env (the settings lookup,
// the protocol log) keep the one their entry point set. EnvWrapper.h passes
// every operation on to another Env. What is not a file operation (secrets,
// the client library, the no-echo prompt) stays a free function.
//
// Files are plain int descriptors on both (C runtime descriptors on Windows),
// owned by FileDescriptor. Failures leave errno set where the callers look at
// it: ENOENT, EEXIST, EACCES, EPERM, EINTR (POSIX only), ENOTSUP, ENODATA.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

// Open flags; every open is close-on-exec and creates with mode 0666.
inline constexpr int kRead = 1;
inline constexpr int kWrite = 2;
inline constexpr int kAppend = 4;  // every write goes to the end
inline constexpr int kCreate = 8;
inline constexpr int kExclusive = 16;  // with kCreate: fail with EEXIST when present
inline constexpr int kText = 32;       // Windows: LF stored as CR LF; no effect on Linux

struct FileIdentity {
  uint64_t device = 0;  // changes when a file system is mounted again
  uint64_t inode = 0;
  int64_t birth = 0;  // creation time in ns where Linux's file system keeps it, else 0
  int64_t size = -1;
  bool regular = false;
  bool folder = false;
  int64_t owner = -1;  // Linux: the owner's user id; -1 on Windows
};

enum class LockResult { kLocked, kHeld, kNoLocks };
enum class MoveResult { kOk, kExists, kOtherVolume, kFailed };
// kUnsupported: the file system keeps no attributes.
enum class AttributeStatus { kOk, kNone, kUnsupported, kFailed };

class Env {
 public:
  Env() = default;
  Env(const Env&) = delete;
  Env& operator=(const Env&) = delete;
  virtual ~Env() = default;

  virtual int Open(const char* path, int flags) = 0;  // -1 and errno on failure
  virtual bool Close(int fd) = 0;                     // never retried

  virtual int64_t Write(int fd, const void* data, std::size_t size) = 0;  // -1 and errno
  virtual int64_t Read(int fd, void* data, std::size_t size) = 0;
  virtual bool ReadAt(int fd, void* data, std::size_t size, int64_t offset) = 0;  // all of size
  virtual int64_t SeekEnd(int fd) = 0;
  virtual bool Truncate(int fd, int64_t size) = 0;

  // Appends all size bytes through fd, opened with kAppend; when they do not
  // all fit, the part written is cut off again and the result is false.
  virtual bool AppendWhole(int fd, const void* data, std::size_t size) = 0;

  // To stable storage: the file's data and attributes, and a folder's
  // entries (the folder that holds path; where the file system journals
  // names, nothing to do).
  virtual bool Flush(int fd) = 0;
  virtual bool FlushFolderOf(const std::string& path) = 0;

  // Appends text and one line feed in a single write to the file at path
  // (created, never its folder) in text mode; returns the stored size after
  // it, -1 when the file cannot be opened (and on POSIX, when the write
  // fell short).
  virtual int64_t AppendTextLine(const char* path, const char* text) = 0;

  virtual bool Identify(int fd, FileIdentity& identity) = 0;
  virtual bool IdentifyPath(const char* path, FileIdentity& identity) = 0;  // ENOENT: missing

  // An exclusive lock on the whole file for as long as fd stays open, not
  // waiting; other descriptors of this process may still write the file.
  virtual LockResult TryLock(int fd) = 0;

  virtual MoveResult MoveNoReplace(const char* from, const char* to) = 0;
  virtual bool Replace(const char* from, const char* to) = 0;  // to is replaced when present
  virtual bool Remove(const char* path) = 0;
  // Creates a new file readable by its owner only, named path_template with
  // its trailing XXXXXX replaced; -1 on failure.
  virtual int CreateTemporary(std::string& path_template) = 0;

  // Gives the file at fd the access rights of the file at path (Linux: mode,
  // and owner and group where allowed; Windows: the folder's inherited ACL
  // stands). False when the rights cannot be set.
  virtual bool CopyAccess(const char* path, int fd) = 0;

  // The permission bits of the file at path (Linux: its mode & 07777). False
  // on Windows, where the file's ACL decides who may read it, and when the
  // file cannot be examined.
  virtual bool PermissionBits(const char* path, unsigned& mode) = 0;
  // Sets the permission bits of the file at fd (Linux: fchmod, whatever the
  // umask). True on Windows, where the file keeps the ACL its folder hands
  // down.
  virtual bool SetPermissionBits(int fd, unsigned mode) = 0;

  // A small named value kept with the open file (an extended attribute on
  // Linux, an alternate data stream on NTFS).
  virtual AttributeStatus GetAttribute(int fd, const char* name, char* value, std::size_t capacity,
                                       std::size_t& size) = 0;
  virtual AttributeStatus SetAttribute(int fd, const char* name, const char* value,
                                       std::size_t size) = 0;
  virtual AttributeStatus RemoveAttribute(int fd, const char* name) = 0;  // kOk when none
};

// The operating system's own file system; lives as long as the process.
Env& DefaultEnv();

// Overwrites a secret in a way the compiler cannot drop.
void WipeSecret(void* data, std::size_t size);

// True where a process's exit code holds a whole 32-bit status (Windows);
// false where a parent sees only its low 8 bits (POSIX), so that a negative
// status could read as another code, 1 (success) among them.
extern const bool kExitCodeHoldsStatus;

// A shared library loaded at run time; never unloaded by a destructor.
using Library = void*;
Library OpenLibrary(const char* name, std::string& why);
void* LibrarySymbol(Library library, const char* symbol);
void CloseLibrary(Library library);
extern const char* const kLibrarySearchPath;  // the variable the loader searches

// Linux: a write past the process's file-size limit (ulimit -f, systemd's
// LimitFSIZE) then fails with EFBIG instead of ending the process with
// SIGXFSZ, so the program sees a short write and reports it. Windows has no
// such signal: nothing to do.
void IgnoreFileSizeSignal();

// Shows prompt on the terminal and reads one line without echo; error says
// why when it returns false (no terminal, aborted, longer than max_length).
bool ReadHiddenLine(const char* prompt, std::size_t max_length, std::string& answer,
                    std::string& error);

// Linux: the user id this process acts as, and a user id's name (its number
// where it has none). Windows: -1, and an empty name; there the check of a
// file's owner is left to its ACL.
int64_t EffectiveUser();
std::string UserName(int64_t user);

// Whether standard input is a terminal (on Windows: a console) that a prompt
// can ask; false for a pipe, a file or the null device.
bool StandardInputIsTerminal();

// A path's folder and its last name, split at the last separator: '/', and
// on Windows '\\' too. A bare name lies in "."; a name right below the root
// in the root.
struct PathParts {
  std::string folder;
  std::string name;
};
inline PathParts SplitPath(const std::string& path) {
#ifdef _WIN32
  const auto slash = path.find_last_of("/\\");
#else
  const auto slash = path.rfind('/');
#endif
  if (slash == std::string::npos) return {".", path};
  return {slash == 0 ? path.substr(0, 1) : path.substr(0, slash), path.substr(slash + 1)};
}

}  // namespace platform

// Linux side of the platform layer.
#include <dlfcn.h>
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <string.h>  // explicit_bzero
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/xattr.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/FileDescriptor.h"
#include "base/Platform.h"

namespace platform {

namespace {

// The name is put in the "user." attribute namespace, which a process may use on files it can
// write. For example "state" becomes "user.state".
std::string AttributeName(const char* name) { return std::string("user.") + name; }

// ENOTSUP means the file system keeps no extended attributes. Every other errno, ERANGE for a
// too-small buffer among them, counts as a plain failure.
AttributeStatus FromErrno() {
  return errno == ENOTSUP ? AttributeStatus::kUnsupported : AttributeStatus::kFailed;
}

// Leaves birth untouched. Only Identify fills it, so IdentifyPath reports whatever the caller's
// struct held, 0 by default.
void FillIdentity(const struct stat& st, FileIdentity& identity) {
  identity.device = static_cast<uint64_t>(st.st_dev);
  identity.inode = static_cast<uint64_t>(st.st_ino);
  identity.size = st.st_size;
  identity.regular = S_ISREG(st.st_mode);
  identity.folder = S_ISDIR(st.st_mode);
  identity.owner = static_cast<int64_t>(st.st_uid);
}

// The file system as Linux offers it.
class PosixEnv final : public Env {
 public:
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
  bool Identify(int fd, FileIdentity& identity) override;
  bool IdentifyPath(const char* path, FileIdentity& identity) override;
  LockResult TryLock(int fd) override;
  MoveResult MoveNoReplace(const char* from, const char* to) override;
  bool Replace(const char* from, const char* to) override;
  bool Remove(const char* path) override;
  int CreateTemporary(std::string& path_template) override;
  bool CopyAccess(const char* path, int fd) override;
  bool PermissionBits(const char* path, unsigned& mode) override;
  bool SetPermissionBits(int fd, unsigned mode) override;
  AttributeStatus GetAttribute(int fd, const char* name, char* value, std::size_t capacity,
                               std::size_t& size) override;
  AttributeStatus SetAttribute(int fd, const char* name, const char* value,
                               std::size_t size) override;
  AttributeStatus RemoveAttribute(int fd, const char* name) override;
};

}  // namespace

const char* const kLibrarySearchPath = "LD_LIBRARY_PATH";

// A request with kRead alone, or with neither access flag, opens read-only. kText has no effect
// here, and the 0666 mode is still reduced by the umask.
int PosixEnv::Open(const char* path, int flags) {
  int mode = O_CLOEXEC;
  if ((flags & kRead) != 0 && (flags & kWrite) != 0) {
    mode |= O_RDWR;
  } else if ((flags & kWrite) != 0) {
    mode |= O_WRONLY;
  } else {
    mode |= O_RDONLY;
  }
  if ((flags & kAppend) != 0) mode |= O_APPEND;
  if ((flags & kCreate) != 0) mode |= O_CREAT;
  if ((flags & kExclusive) != 0) mode |= O_EXCL;
  return ::open(path, mode, 0666);
}

// Linux frees the descriptor even on EINTR.
bool PosixEnv::Close(int fd) { return ::close(fd) == 0; }

int64_t PosixEnv::Write(int fd, const void* data, std::size_t size) {
  return ::write(fd, data, size);
}

int64_t PosixEnv::Read(int fd, void* data, std::size_t size) { return ::read(fd, data, size); }

// A short read counts as a failure, also one that stops at the end of the file before size bytes.
bool PosixEnv::ReadAt(int fd, void* data, std::size_t size, int64_t offset) {
  return ::pread(fd, data, size, offset) == static_cast<ssize_t>(size);
}

// Moves the file offset to the end as a side effect and returns the file's size, or -1.
int64_t PosixEnv::SeekEnd(int fd) { return ::lseek(fd, 0, SEEK_END); }

bool PosixEnv::Truncate(int fd, int64_t size) { return ::ftruncate(fd, size) == 0; }

// Writes in a loop until all bytes are in, retrying on EINTR. A write that returns 0 ends the loop
// as a failure just as -1 does.
bool PosixEnv::AppendWhole(int fd, const void* data, std::size_t size) {
  const char* bytes = static_cast<const char*>(data);
  size_t written = 0;
  while (written < size) {
    ssize_t n = ::write(fd, bytes + written, size - written);
    if (n > 0) {
      written += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // Appending left the offset right after this call's bytes, so cutting
    // them off again needs no size taken before the write.
    if (written > 0) {
      // Example: size 100, the first write takes 60 and the next fails with ENOSPC. The offset is
      // then the old end plus 60, so the file is cut back to offset minus 60.
      off_t end = ::lseek(fd, 0, SEEK_CUR);
      // Skips the cut when lseek fails (-1) or the offset is somehow below the bytes written,
      // which would give a negative size.
      if (end >= static_cast<off_t>(written)) {
        // Whether the cut succeeds is not reported; the result is false either way.
        [[maybe_unused]] int cut = ::ftruncate(fd, end - static_cast<off_t>(written));
      }
    }
    return false;
  }
  return true;
}

bool PosixEnv::Flush(int fd) { return ::fsync(fd) == 0; }

// For "a/b.dat" the folder "a" is opened; for a bare name it is ".". FileDescriptor closes the
// folder again on every return.
bool PosixEnv::FlushFolderOf(const std::string& path) {
  FileDescriptor dir(*this,
                     ::open(SplitPath(path).folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return dir.valid() && ::fsync(dir.get()) == 0;
}

int64_t PosixEnv::AppendTextLine(const char* path, const char* text) {
  FileDescriptor file(*this, Open(path, kWrite | kAppend | kCreate | kText));
  if (!file.valid()) return -1;
  // Text and line end in one write; writev spares copying a text of any
  // length into a buffer. The kernel only reads through these pointers.
  std::array<iovec, 2> parts = {
      {{const_cast<char*>(text), std::strlen(text)}, {const_cast<char*>("\n"), 1}}};
  const ssize_t written = ::writev(file.get(), parts.data(), parts.size());
  // Anything short of the whole text plus its line feed counts as a failure, even though the bytes
  // written stay in the file.
  if (written != static_cast<ssize_t>(parts[0].iov_len + 1)) return -1;
  // With O_APPEND the offset after the write is the file's end, which is the stored size.
  return ::lseek(file.get(), 0, SEEK_CUR);
}

bool PosixEnv::Identify(int fd, FileIdentity& identity) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return false;
  FillIdentity(st, identity);
  // The creation time tells a file from one that took its inode number
  // later; not every file system keeps it.
  struct statx sx {};
  if (::statx(fd, "", AT_EMPTY_PATH, STATX_BTIME, &sx) == 0 && (sx.stx_mask & STATX_BTIME) != 0) {
    // The nanosecond value is seconds times 10^9 plus the fraction: 2 s and 5 ns give 2000000005.
    identity.birth = sx.stx_btime.tv_sec * 1000000000LL + sx.stx_btime.tv_nsec;
  }
  return true;
}

bool PosixEnv::IdentifyPath(const char* path, FileIdentity& identity) {
  struct stat st {};
  if (::stat(path, &st) != 0) return false;
  FillIdentity(st, identity);
  return true;
}

// EWOULDBLOCK means another descriptor holds the lock. Any other error, such as a file system
// without flock support, is reported as kNoLocks.
LockResult PosixEnv::TryLock(int fd) {
  // flock, not fcntl: a POSIX record lock would be dropped whenever the
  // per-line appends close their own descriptor of the same file.
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    return errno == EWOULDBLOCK ? LockResult::kHeld : LockResult::kNoLocks;
  }
  return LockResult::kLocked;
}

MoveResult PosixEnv::MoveNoReplace(const char* from, const char* to) {
  // RENAME_NOREPLACE makes the existence check and the move one step. EXDEV means the two paths
  // lie on different file systems, so the caller must copy instead.
  if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return MoveResult::kOk;
  if (errno == EEXIST) return MoveResult::kExists;
  if (errno == EXDEV) return MoveResult::kOtherVolume;
  return MoveResult::kFailed;
}

// rename replaces an existing target in one step, so at any moment the name points to the old file
// or the new one.
bool PosixEnv::Replace(const char* from, const char* to) { return ::rename(from, to) == 0; }

bool PosixEnv::Remove(const char* path) { return ::unlink(path) == 0; }

bool PosixEnv::SetPermissionBits(int fd, unsigned mode) {
  return ::fchmod(fd, static_cast<mode_t>(mode)) == 0;
}

// mkstemp creates the file with mode 0600 and writes the generated name into the string's own
// buffer.
int PosixEnv::CreateTemporary(std::string& path_template) {
  return ::mkstemp(path_template.data());
}

// The mode is copied before the owner, and a failed chmod stops the copy. A failed chown is
// ignored and errno cleared, so the result stays true.
bool PosixEnv::CopyAccess(const char* path, int fd) {
  struct stat existing {};
  if (::stat(path, &existing) != 0) return false;
  if (::fchmod(fd, existing.st_mode & 07777) != 0) return false;
  // Not allowed to give the file away: it stays the caller's own.
  if (::fchown(fd, existing.st_uid, existing.st_gid) != 0) errno = 0;
  return true;
}

bool PosixEnv::PermissionBits(const char* path, unsigned& mode) {
  struct stat info {};
  if (::stat(path, &info) != 0) return false;
  mode = static_cast<unsigned>(info.st_mode & 07777);
  return true;
}

// Fails with ERANGE, reported as kFailed, when the value does not fit in capacity. On success size
// is the value's length, with no NUL added.
AttributeStatus PosixEnv::GetAttribute(int fd, const char* name, char* value, std::size_t capacity,
                                       std::size_t& size) {
  const ssize_t n = ::fgetxattr(fd, AttributeName(name).c_str(), value, capacity);
  if (n < 0) return errno == ENODATA ? AttributeStatus::kNone : FromErrno();
  size = static_cast<std::size_t>(n);
  return AttributeStatus::kOk;
}

AttributeStatus PosixEnv::SetAttribute(int fd, const char* name, const char* value,
                                       std::size_t size) {
  if (::fsetxattr(fd, AttributeName(name).c_str(), value, size, 0) != 0) return FromErrno();
  return AttributeStatus::kOk;
}

AttributeStatus PosixEnv::RemoveAttribute(int fd, const char* name) {
  // A missing attribute counts as removed, so removing twice succeeds both times.
  if (::fremovexattr(fd, AttributeName(name).c_str()) == 0 || errno == ENODATA) {
    return AttributeStatus::kOk;
  }
  return FromErrno();
}

// A function-local static: it is built on the first call and lives until the process exits.
Env& DefaultEnv() {
  static PosixEnv env;
  return env;
}

void WipeSecret(void* data, std::size_t size) { explicit_bzero(data, size); }

const bool kExitCodeHoldsStatus = false;

Library OpenLibrary(const char* name, std::string& why) {
  // RTLD_NOW resolves every symbol at load time, so a missing one fails here rather than on its
  // first call. RTLD_LOCAL keeps the library's symbols from resolving other libraries. why is
  // written only on failure.
  Library library = dlopen(name, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    const char* error = dlerror();
    why = error != nullptr ? error : "unbekannter Fehler";
  }
  return library;
}

void* LibrarySymbol(Library library, const char* symbol) { return dlsym(library, symbol); }

void CloseLibrary(Library library) { dlclose(library); }

namespace {

// What a signal handler needs to give the terminal its echo back.
int hidden_terminal = -1;
// Set only while ReadHiddenLine has echo switched off. hidden_terminal stays -1 at other times, so
// the handler then touches no terminal.
struct termios saved_terminal {};

// Puts echo back, then re-raises the signal with its default action, so the process still ends
// with that signal as its status.
void RestoreAndReraise(int signal) {
  if (hidden_terminal >= 0) tcsetattr(hidden_terminal, TCSAFLUSH, &saved_terminal);
  ::signal(signal, SIG_DFL);
  ::raise(signal);
}

// Writes until the whole text is out, retrying after EINTR. Any other failure gives up silently.
void WriteAll(int fd, const char* text) {
  for (std::size_t left = std::strlen(text); left > 0;) {
    const ssize_t n = ::write(fd, text, left);
    if (n <= 0 && errno != EINTR) return;
    if (n > 0) {
      text += n;
      left -= static_cast<std::size_t>(n);
    }
  }
}

}  // namespace

bool StandardInputIsTerminal() { return ::isatty(STDIN_FILENO) == 1; }

int64_t EffectiveUser() { return static_cast<int64_t>(::geteuid()); }

// When no entry is found, or it does not fit the 4096-byte buffer (ERANGE), the decimal user id is
// returned instead.
std::string UserName(int64_t user) {
  std::array<char, 4096> buffer{};
  struct passwd entry {};
  struct passwd* found = nullptr;
  if (::getpwuid_r(static_cast<uid_t>(user), &entry, buffer.data(), buffer.size(), &found) == 0 &&
      found != nullptr) {
    return found->pw_name;
  }
  return std::to_string(user);
}

// Afterwards a write past the limit fails with EFBIG instead of ending the process.
void IgnoreFileSizeSignal() { ::signal(SIGXFSZ, SIG_IGN); }

bool ReadHiddenLine(const char* prompt, std::size_t max_length, std::string& answer,
                    std::string& error) {
  // Opening /dev/tty reaches the terminal even when standard input is a pipe or a file.
  const int tty = ::open("/dev/tty", O_RDWR | O_CLOEXEC);
  if (tty < 0) {
    error = "Kein Terminal fuer die Eingabe";
    return false;
  }
  struct termios saved {};
  if (tcgetattr(tty, &saved) != 0) {
    ::close(tty);
    error = "Das Terminal laesst sich nicht einstellen";
    return false;
  }
  struct termios quiet = saved;
  // Echo is off, and so is the echoed newline. ICANON keeps line editing, so read returns only
  // after Enter.
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL);
  quiet.c_lflag |= ICANON;

  // Saved before the handlers are installed, so a signal arriving right after installation already
  // finds the state it needs to restore.
  hidden_terminal = tty;
  saved_terminal = saved;
  struct sigaction restore {};
  restore.sa_handler = RestoreAndReraise;
  struct sigaction old_int {
  }, old_term{}, old_hup{}, old_quit{};
  sigaction(SIGINT, &restore, &old_int);
  sigaction(SIGTERM, &restore, &old_term);
  sigaction(SIGHUP, &restore, &old_hup);
  sigaction(SIGQUIT, &restore, &old_quit);

  // TCSAFLUSH discards input typed before the prompt, so only what follows it is read.
  bool ok = tcsetattr(tty, TCSAFLUSH, &quiet) == 0;
  if (!ok) error = "Das Terminal laesst sich nicht einstellen";
  if (ok) WriteAll(tty, prompt);
  answer.clear();
  bool ended = false;
  while (ok && !ended) {
    char c = 0;
    const ssize_t n = ::read(tty, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      error = "Eingabe abgebrochen";
    } else if (c == '\n') {
      ended = true;
    } else if (answer.size() >= max_length) {
      ok = false;
      error = "Eingabe zu lang";
    } else {
      answer.push_back(c);
    }
  }

  // Runs on every path that set up the terminal, successful or not, before the handlers are put
  // back.
  tcsetattr(tty, TCSAFLUSH, &saved);
  // Echo was off, so the user's Enter showed no line break; this writes one.
  WriteAll(tty, "\n");
  sigaction(SIGINT, &old_int, nullptr);
  sigaction(SIGTERM, &old_term, nullptr);
  sigaction(SIGHUP, &old_hup, nullptr);
  sigaction(SIGQUIT, &old_quit, nullptr);
  hidden_terminal = -1;
  ::close(tty);
  // A failed read hands back no partial text: its characters are replaced by as many NUL bytes.
  if (!ok) answer.assign(answer.size(), '\0');
  return ok;
}

}  // namespace platform

// Windows side of the platform layer. Files are opened with CreateFile, so
// that every handle shares reading, writing and deleting with the others (a
// reader may rename the export file while a run holds it, as on Linux), and
// then handed to the C runtime as a descriptor in binary or text mode.
// windows.h first: the headers after it take its definitions.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <array>
#include <atomic>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "base/FileDescriptor.h"
#include "base/Platform.h"

namespace platform {

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The run lock is one byte far past any data: Windows locks bar other
// handles from reading and writing the range they cover, and the lines are
// written through other handles than the one that holds the lock.
constexpr DWORD kLockOffsetLow = 0xFFFFFFFEu;
constexpr DWORD kLockOffsetHigh = 0x7FFFFFFFu;

void SetErrnoFromLastError() {
  switch (GetLastError()) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE: errno = ENOENT; break;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: errno = EEXIST; break;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION: errno = EACCES; break;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: errno = ENOSPC; break;
    default: errno = EIO; break;
  }
}

HANDLE HandleOf(int fd) { return reinterpret_cast<HANDLE>(_get_osfhandle(fd)); }

// The stream name of an attribute: "<full path of the file>:<name>".
bool StreamPath(int fd, const char* name, std::string& stream) {
  std::array<char, 32768> path{};
  const DWORD n =
      GetFinalPathNameByHandleA(HandleOf(fd), path.data(), static_cast<DWORD>(path.size()),
                                FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  if (n == 0 || n >= path.size()) return false;
  stream.assign(path.data(), n);
  stream += ':';
  stream += name;
  return true;
}

AttributeStatus FromStreamError(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND: return AttributeStatus::kNone;
    // FAT and other file systems without streams refuse the name.
    case ERROR_INVALID_NAME:
    case ERROR_NOT_SUPPORTED:
    case ERROR_INVALID_PARAMETER:
    case ERROR_PATH_NOT_FOUND: return AttributeStatus::kUnsupported;
    default: return AttributeStatus::kFailed;
  }
}

class OwnedHandle {
 public:
  explicit OwnedHandle(HANDLE handle) : handle_(handle) {}
  OwnedHandle(const OwnedHandle&) = delete;
  OwnedHandle& operator=(const OwnedHandle&) = delete;
  ~OwnedHandle() {
    if (valid()) CloseHandle(handle_);
  }
  bool valid() const { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }
  HANDLE get() const { return handle_; }

 private:
  HANDLE handle_;
};

void FillIdentity(const BY_HANDLE_FILE_INFORMATION& info, FileIdentity& identity) {
  identity.device = info.dwVolumeSerialNumber;
  identity.inode = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  identity.size =
      static_cast<int64_t>((static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow);
  identity.folder = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  identity.regular = !identity.folder && (info.dwFileAttributes & FILE_ATTRIBUTE_DEVICE) == 0;
  // No creation time: NTFS keeps one, but not every file system that
  // Windows programs run on keeps it steady (Wine reports the inode's
  // change time), and the volume's serial number stays over a remount.
}

// The file system as Windows offers it.
class WindowsEnv final : public Env {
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

const char* const kLibrarySearchPath = "PATH";

int WindowsEnv::Open(const char* path, int flags) {
  DWORD access = 0;
  if ((flags & kRead) != 0) access |= GENERIC_READ;
  if ((flags & kWrite) != 0) access |= GENERIC_WRITE;
  if (access == 0) access = GENERIC_READ;
  DWORD disposition = OPEN_EXISTING;
  if ((flags & kCreate) != 0) disposition = (flags & kExclusive) != 0 ? CREATE_NEW : OPEN_ALWAYS;
  // Not inherited by child processes, as close-on-exec on Linux.
  HANDLE handle =
      CreateFileA(path, access, kShareAll, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    SetErrnoFromLastError();
    return -1;
  }
  int mode = (flags & kText) != 0 ? _O_TEXT : _O_BINARY;
  if ((flags & kAppend) != 0) mode |= _O_APPEND;
  if ((flags & kWrite) == 0) mode |= _O_RDONLY;
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), mode);
  if (fd < 0) {
    CloseHandle(handle);
    errno = EMFILE;
  }
  return fd;
}

bool WindowsEnv::Close(int fd) { return _close(fd) == 0; }

int64_t WindowsEnv::Write(int fd, const void* data, std::size_t size) {
  // The C runtime writes at most INT_MAX bytes at once; the callers loop.
  const unsigned chunk = size > 0x40000000u ? 0x40000000u : static_cast<unsigned>(size);
  return _write(fd, data, chunk);
}

int64_t WindowsEnv::Read(int fd, void* data, std::size_t size) {
  const unsigned chunk = size > 0x40000000u ? 0x40000000u : static_cast<unsigned>(size);
  return _read(fd, data, chunk);
}

bool WindowsEnv::ReadAt(int fd, void* data, std::size_t size, int64_t offset) {
  // Moves the file position; every write after it is an append or seeks.
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(static_cast<uint64_t>(offset) & 0xFFFFFFFFu);
  at.OffsetHigh = static_cast<DWORD>(static_cast<uint64_t>(offset) >> 32);
  DWORD got = 0;
  return ReadFile(HandleOf(fd), data, static_cast<DWORD>(size), &got, &at) && got == size;
}

int64_t WindowsEnv::SeekEnd(int fd) { return _lseeki64(fd, 0, SEEK_END); }

bool WindowsEnv::Truncate(int fd, int64_t size) {
  const HANDLE handle = HandleOf(fd);
  LARGE_INTEGER zero{};
  LARGE_INTEGER was{};
  if (!SetFilePointerEx(handle, zero, &was, FILE_CURRENT)) return false;
  LARGE_INTEGER end{};
  end.QuadPart = size;
  const bool cut = SetFilePointerEx(handle, end, nullptr, FILE_BEGIN) && SetEndOfFile(handle);
  if (was.QuadPart > size) was.QuadPart = size;
  SetFilePointerEx(handle, was, nullptr, FILE_BEGIN);
  return cut;
}

bool WindowsEnv::AppendWhole(int fd, const void* data, std::size_t size) {
  // A failed write may have stored part of its bytes without saying how
  // many: the end before it is where the file is cut back to. The run lock
  // keeps other writers of this program away in between.
  const int64_t start = _lseeki64(fd, 0, SEEK_END);
  if (start < 0) return false;
  const char* bytes = static_cast<const char*>(data);
  size_t written = 0;
  while (written < size) {
    const int64_t n = Write(fd, bytes + written, size - written);
    if (n <= 0) {
      Truncate(fd, start);
      return false;
    }
    written += static_cast<size_t>(n);
  }
  return true;
}

bool WindowsEnv::Flush(int fd) {
  const HANDLE handle = HandleOf(fd);
  if (FlushFileBuffers(handle)) return true;
  // Flushing needs write access: a file opened for reading only is flushed
  // through a second handle of its own.
  if (GetLastError() != ERROR_ACCESS_DENIED) return false;
  std::array<char, 32768> path{};
  const DWORD n = GetFinalPathNameByHandleA(handle, path.data(), static_cast<DWORD>(path.size()),
                                            FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  if (n == 0 || n >= path.size()) return false;
  OwnedHandle writer(CreateFileA(path.data(), GENERIC_WRITE, kShareAll, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr));
  return writer.valid() && FlushFileBuffers(writer.get());
}

bool WindowsEnv::FlushFolderOf(const std::string&) {
  // NTFS logs changes of names in its own journal; Windows offers no flush
  // of a folder to an ordinary user. Renames are made with write-through.
  return true;
}

int64_t WindowsEnv::AppendTextLine(const char* path, const char* text) {
  FileDescriptor file(*this, Open(path, kWrite | kAppend | kCreate | kText));
  if (!file.valid()) return -1;
  // One write: the runtime stores each line feed as carriage return and line feed.
  std::string entry(text);
  entry += '\n';
  [[maybe_unused]] int64_t written = Write(file.get(), entry.data(), entry.size());
  return _lseeki64(file.get(), 0, SEEK_CUR);
}

bool WindowsEnv::Identify(int fd, FileIdentity& identity) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(HandleOf(fd), &info)) {
    SetErrnoFromLastError();
    return false;
  }
  FillIdentity(info, identity);
  return true;
}

bool WindowsEnv::IdentifyPath(const char* path, FileIdentity& identity) {
  // No access asked for: only the attributes are read, of a folder too.
  OwnedHandle handle(
      CreateFileA(path, 0, kShareAll, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!handle.valid()) {
    SetErrnoFromLastError();
    return false;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(handle.get(), &info)) {
    SetErrnoFromLastError();
    return false;
  }
  FillIdentity(info, identity);
  return true;
}

LockResult WindowsEnv::TryLock(int fd) {
  OVERLAPPED at{};
  at.Offset = kLockOffsetLow;
  at.OffsetHigh = kLockOffsetHigh;
  if (LockFileEx(HandleOf(fd), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
    return LockResult::kLocked;
  }
  const DWORD error = GetLastError();
  return error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING ? LockResult::kHeld
                                                                    : LockResult::kNoLocks;
}

MoveResult WindowsEnv::MoveNoReplace(const char* from, const char* to) {
  if (MoveFileExA(from, to, MOVEFILE_WRITE_THROUGH)) return MoveResult::kOk;
  switch (GetLastError()) {
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: return MoveResult::kExists;
    case ERROR_NOT_SAME_DEVICE: return MoveResult::kOtherVolume;
    default: return MoveResult::kFailed;
  }
}

bool WindowsEnv::Replace(const char* from, const char* to) {
  return MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

bool WindowsEnv::Remove(const char* path) { return DeleteFileA(path) != 0; }

bool WindowsEnv::SetPermissionBits(int, unsigned) { return true; }

int WindowsEnv::CreateTemporary(std::string& path_template) {
  // The new file takes the access rights the folder hands down.
  static std::atomic<unsigned> counter{0};
  constexpr std::string_view kPlaceholder = "XXXXXX";
  if (!std::string_view(path_template).ends_with(kPlaceholder)) return -1;
  const std::size_t at = path_template.size() - kPlaceholder.size();
  for (int attempt = 0; attempt < 100; ++attempt) {
    const unsigned seed = GetCurrentProcessId() * 2654435761u + GetTickCount() + counter++ * 40503u;
    std::array<char, 7> suffix{};
    std::snprintf(suffix.data(), suffix.size(), "%06X", seed & 0xFFFFFFu);
    path_template.replace(at, kPlaceholder.size(), suffix.data(), kPlaceholder.size());
    const int fd = Open(path_template.c_str(), kRead | kWrite | kCreate | kExclusive);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

bool WindowsEnv::CopyAccess(const char*, int) { return true; }

bool WindowsEnv::PermissionBits(const char*, unsigned&) { return false; }

AttributeStatus WindowsEnv::GetAttribute(int fd, const char* name, char* value,
                                         std::size_t capacity, std::size_t& size) {
  std::string stream;
  if (!StreamPath(fd, name, stream)) return AttributeStatus::kFailed;
  OwnedHandle handle(CreateFileA(stream.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!handle.valid()) return FromStreamError(GetLastError());
  DWORD got = 0;
  if (!ReadFile(handle.get(), value, static_cast<DWORD>(capacity), &got, nullptr)) {
    return AttributeStatus::kFailed;
  }
  size = got;
  return AttributeStatus::kOk;
}

AttributeStatus WindowsEnv::SetAttribute(int fd, const char* name, const char* value,
                                         std::size_t size) {
  std::string stream;
  if (!StreamPath(fd, name, stream)) return AttributeStatus::kFailed;
  OwnedHandle handle(CreateFileA(stream.c_str(), GENERIC_WRITE, kShareAll, nullptr, CREATE_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL | FILE_FLAG_WRITE_THROUGH, nullptr));
  if (!handle.valid()) return FromStreamError(GetLastError());
  DWORD written = 0;
  if (!WriteFile(handle.get(), value, static_cast<DWORD>(size), &written, nullptr) ||
      written != size || !FlushFileBuffers(handle.get())) {
    return AttributeStatus::kFailed;
  }
  return AttributeStatus::kOk;
}

AttributeStatus WindowsEnv::RemoveAttribute(int fd, const char* name) {
  std::string stream;
  if (!StreamPath(fd, name, stream)) return AttributeStatus::kFailed;
  if (DeleteFileA(stream.c_str())) return AttributeStatus::kOk;
  const AttributeStatus status = FromStreamError(GetLastError());
  return status == AttributeStatus::kNone ? AttributeStatus::kOk : status;
}

Env& DefaultEnv() {
  static WindowsEnv env;
  return env;
}

void WipeSecret(void* data, std::size_t size) { SecureZeroMemory(data, size); }

const bool kExitCodeHoldsStatus = true;

Library OpenLibrary(const char* name, std::string& why) {
  HMODULE library = LoadLibraryA(name);
  if (library == nullptr) why = "Windows-Fehler " + std::to_string(GetLastError());
  return std::bit_cast<Library>(library);
}

void* LibrarySymbol(Library library, const char* symbol) {
  return std::bit_cast<void*>(GetProcAddress(std::bit_cast<HMODULE>(library), symbol));
}

void CloseLibrary(Library library) { ::FreeLibrary(std::bit_cast<HMODULE>(library)); }

namespace {

// What the console handler needs to give the console its echo back.
std::atomic<HANDLE> hidden_console{INVALID_HANDLE_VALUE};
DWORD saved_console_mode = 0;

BOOL WINAPI RestoreEcho(DWORD) {
  const HANDLE console = hidden_console.load();
  if (console != INVALID_HANDLE_VALUE) SetConsoleMode(console, saved_console_mode);
  return FALSE;  // the default handler ends the process
}

void WriteConsoleText(const char* text) {
  OwnedHandle out(CreateFileA("CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr));
  if (!out.valid()) return;
  DWORD written = 0;
  WriteFile(out.get(), text, static_cast<DWORD>(std::strlen(text)), &written, nullptr);
}

}  // namespace

// _isatty also holds for the null device; only a console has a console mode.
bool StandardInputIsTerminal() {
  DWORD mode = 0;
  const HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  return in != nullptr && in != INVALID_HANDLE_VALUE && GetConsoleMode(in, &mode) != 0;
}

void IgnoreFileSizeSignal() {}

int64_t EffectiveUser() { return -1; }

std::string UserName(int64_t) { return {}; }

bool ReadHiddenLine(const char* prompt, std::size_t max_length, std::string& answer,
                    std::string& error) {
  OwnedHandle in(CreateFileA("CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                             OPEN_EXISTING, 0, nullptr));
  DWORD saved = 0;
  if (!in.valid() || !GetConsoleMode(in.get(), &saved)) {
    error = "Kein Terminal fuer die Eingabe";
    return false;
  }
  saved_console_mode = saved;
  hidden_console.store(in.get());
  SetConsoleCtrlHandler(RestoreEcho, TRUE);
  const DWORD quiet = (saved & ~static_cast<DWORD>(ENABLE_ECHO_INPUT)) | ENABLE_LINE_INPUT;
  bool ok = SetConsoleMode(in.get(), quiet) != 0;
  if (!ok) error = "Das Terminal laesst sich nicht einstellen";
  if (ok) WriteConsoleText(prompt);
  answer.clear();
  bool ended = false;
  while (ok && !ended) {
    char c = 0;
    DWORD got = 0;
    if (!ReadFile(in.get(), &c, 1, &got, nullptr) || got == 0) {
      ok = false;
      error = "Eingabe abgebrochen";
    } else if (c == '\n') {
      ended = true;
    } else if (c == '\r') {
      continue;  // the console ends a line with CR LF
    } else if (answer.size() >= max_length) {
      ok = false;
      error = "Eingabe zu lang";
    } else {
      answer.push_back(c);
    }
  }
  SetConsoleMode(in.get(), saved);
  hidden_console.store(INVALID_HANDLE_VALUE);
  SetConsoleCtrlHandler(RestoreEcho, FALSE);
  WriteConsoleText("\r\n");
  if (!ok) answer.assign(answer.size(), '\0');
  return ok;
}

}  // namespace platform

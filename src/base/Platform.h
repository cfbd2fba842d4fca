// What differs between Linux and Windows, behind one set of free functions:
// files, the run lock, flushing to stable storage, attributes kept with a
// file, secrets, the client library and the no-echo prompt. PlatformPosix.cc
// and PlatformWindows.cc implement it; the build picks one of them.
//
// Files are plain int descriptors on both (C runtime descriptors on Windows),
// owned by FileDescriptor. Failures leave errno set where the callers look at
// it: ENOENT, EEXIST, EACCES, EINTR (POSIX only), ENOTSUP, ENODATA.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace platform {

// Open flags; every open is close-on-exec and creates with mode 0666.
inline constexpr int kRead = 1;
inline constexpr int kWrite = 2;
inline constexpr int kAppend = 4;      // every write goes to the end
inline constexpr int kCreate = 8;
inline constexpr int kExclusive = 16;  // with kCreate: fail with EEXIST when present
inline constexpr int kText = 32;       // Windows: LF stored as CR LF; no effect on Linux

int Open(const char* path, int flags);
bool Close(int fd);  // never retried

int64_t Write(int fd, const void* data, std::size_t size);  // -1 and errno on failure
int64_t Read(int fd, void* data, std::size_t size);
bool ReadAt(int fd, void* data, std::size_t size, int64_t offset);  // exactly size bytes
int64_t Position(int fd);  // -1 on failure
int64_t SeekEnd(int fd);
bool Truncate(int fd, int64_t size);

// Appends all size bytes through fd, opened with kAppend; when they do not
// all fit, the part written is cut off again and the result is false.
bool AppendWhole(int fd, const void* data, std::size_t size);

// To stable storage: the file's data, and a folder's entries (the folder that
// holds path; where the file system journals names, nothing to do).
bool Flush(int fd);
bool FlushFolderOf(const std::string& path);

// Appends text and one line feed in a single write to the file at path
// (created, never its folder) in text mode; returns the stored size after
// it, -1 when the file cannot be opened.
int64_t AppendTextLine(const char* path, const char* text);

struct FileIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
  int64_t size = -1;
  bool regular = false;
  bool folder = false;
};
bool Identify(int fd, FileIdentity& identity);
bool IdentifyPath(const char* path, FileIdentity& identity);  // errno ENOENT when missing

enum class LockResult { kLocked, kHeld, kNoLocks };
// An exclusive lock on the whole file for as long as fd stays open, not
// waiting; other descriptors of this process may still write the file.
LockResult TryLock(int fd);

enum class MoveResult { kOk, kExists, kOtherVolume, kFailed };
MoveResult MoveNoReplace(const char* from, const char* to);
bool Replace(const char* from, const char* to);  // to is replaced when present
bool Remove(const char* path);
// Creates a new file readable by its owner only, named path_template with
// its trailing XXXXXX replaced; -1 on failure.
int CreateTemporary(std::string& path_template);

// Gives the file at fd the access rights of the file at path (Linux: mode,
// and owner and group where allowed; Windows: the folder's inherited ACL
// stands). False when the rights cannot be set.
bool CopyAccess(const char* path, int fd);

// The permission bits of the file at path (Linux: its mode & 07777). False
// on Windows, where the file's ACL decides who may read it, and when the
// file cannot be examined.
bool PermissionBits(const char* path, unsigned& mode);

// A small named value kept with the open file (an extended attribute on
// Linux, an alternate data stream on NTFS). kUnsupported: the file system
// keeps none.
enum class AttributeStatus { kOk, kNone, kUnsupported, kFailed };
AttributeStatus GetAttribute(int fd, const char* name, char* value, std::size_t capacity,
                             std::size_t& size);
AttributeStatus SetAttribute(int fd, const char* name, const char* value, std::size_t size);
AttributeStatus RemoveAttribute(int fd, const char* name);

// The next byte of a stream only this thread reads, without taking its lock.
int ReadCharUnlocked(std::FILE* file);

// Overwrites a secret in a way the compiler cannot drop.
void WipeSecret(void* data, std::size_t size);

// A shared library loaded at run time; never unloaded by a destructor.
using Library = void*;
Library OpenLibrary(const char* name, std::string& why);
void* LibrarySymbol(Library library, const char* symbol);
void CloseLibrary(Library library);
extern const char* const kLibrarySearchPath;  // the variable the loader searches

// Shows prompt on the terminal and reads one line without echo; error says
// why when it returns false (no terminal, aborted, longer than max_length).
bool ReadHiddenLine(const char* prompt, std::size_t max_length, std::string& answer,
                    std::string& error);

}  // namespace platform

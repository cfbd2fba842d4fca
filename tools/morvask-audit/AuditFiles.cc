/*
 * Opens the target folder's export file for the audit and reads files line by line. HoldExportFile
 * opens and locks BEWDATA.dat, waiting up to kAuditWaitMs for a run, then checks its run record
 * and stops the audit when a dead run left lines. ReadLines can take that held descriptor, so the
 * locked file is read without opening it again.
 */
#include "morvask-audit/AuditFiles.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

#include "base/FileDescriptor.h"
#include "export/RunRecord.h"
#include "morvask-audit/AuditExitCodes.h"

bool IsExportFilePath(const std::string& path) {
  return std::filesystem::path(path).filename() == kExportFileName;
}

std::optional<int> HoldExportFile(const std::string& path, ExportFile& held, platform::Env& env) {
  // Cleared so that a failure which sets no errno is reported as EIO rather than as a stale error.
  errno = 0;
  switch (OpenExportFileToRead(path, kAuditWaitMs, held, env)) {
    case ExportOpenResult::kOk: break;
    case ExportOpenResult::kHeldByOtherRun:
      std::printf("Zieldatei wird von einem Lauf gehalten, nicht geprueft: %s\n", path.c_str());
      return kAuditExportBusy;
    case ExportOpenResult::kMissing:
    case ExportOpenResult::kCannotOpen: {
      const int error = errno;
      std::printf("Datei kann nicht geoeffnet werden: %s (%s)\n", path.c_str(),
                  std::strerror(error != 0 ? error : EIO));
      return kAuditFileFailed;
    }
  }
  RunRecord record;
  switch (ReadRunRecord(env, held.file.get(), record)) {
    case RecordStatus::kNone: return std::nullopt;
    // The file is still read: lines a dead run left cannot be told apart here.
    case RecordStatus::kUnsupported:
      std::printf(
          "Dateisystem haelt keine Laufvermerke: Zeilen eines abgebrochenen Laufs in %s "
          "werden wie uebergebene gezaehlt\n",
          path.c_str());
      return std::nullopt;
    default:
      // Lines of a run that died: the next run (or morvask-take) settles them.
      std::printf(
          "Zieldatei enthaelt Zeilen eines abgebrochenen Laufs, nicht geprueft: %s; nach "
          "dem naechsten Lauf wiederholen\n",
          path.c_str());
      return kAuditExportBusy;
  }
}

bool ReadLines(platform::Env& env, const std::string& path, int fd,
               const std::function<void(int64_t number, std::string_view line)>& each_line) {
  // own holds only a file opened here; a descriptor passed in is used as given.
  FileDescriptor own;
  if (fd < 0) {
    own.reset(env, env.Open(path.c_str(), platform::kRead));
    if (!own.valid()) return false;
    fd = own.get();
  }
  platform::FileIdentity identity;
  if (!env.Identify(fd, identity) || !identity.regular) {
    // A folder is reported as EISDIR; any other failure keeps the errno Identify left.
    errno = identity.folder ? EISDIR : errno;
    return false;
  }
  const int64_t size = env.SeekEnd(fd);
  if (size < 0) return false;
  constexpr int64_t kChunk = 1 << 20;
  std::vector<char> chunk;
  std::string pending;  // the start of a line the chunk before left open
  int64_t number = 0;
  for (int64_t offset = 0; offset < size; offset += kChunk) {
    chunk.resize(static_cast<size_t>(std::min(kChunk, size - offset)));
    if (!env.ReadAt(fd, chunk.data(), chunk.size(), offset)) return false;
    std::string_view rest(chunk.data(), chunk.size());
    for (size_t end = rest.find('\n'); end != std::string_view::npos; end = rest.find('\n')) {
      if (pending.empty()) {
        each_line(++number, rest.substr(0, end));
      } else {
        pending.append(rest.substr(0, end));
        each_line(++number, pending);
        pending.clear();
      }
      rest.remove_prefix(end + 1);
    }
    pending.append(rest);
  }
  // A file ending in a line feed leaves pending empty, so no empty extra line is counted.
  if (!pending.empty()) each_line(++number, pending);
  return true;
}

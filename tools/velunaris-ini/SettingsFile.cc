/*
 * Turns the settings file's bytes into numbered lines and two-line records, and does the file
 * reading and writing around them. ParsedSettings reads the stored bytes through MemorySource with
 * ReadIniLine, alternating the first-line and second-line limits. It keeps each line's raw byte
 * range and line end, then pairs the lines into records split by SplitIniRecord. The lookup
 * methods search those records in file order. ReadSettingsFile loads all bytes unchanged, and
 * ReplaceSettingsFile writes new bytes to a temporary file that is then renamed over the path.
 */
#include "SettingsFile.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <utility>

#include "base/FileDescriptor.h"
#include "base/Platform.h"

namespace {

class MemorySource {
 public:
  explicit MemorySource(std::string_view data) : data_(data) {}
  // Yields each byte as 0 to 255, so a byte above 127 is never mistaken for the end marker -1.
  int Next() { return pos_ < data_.size() ? static_cast<unsigned char>(data_[pos_++]) : -1; }
  // Steps back over the last byte Next returned; the argument is not used.
  void Back(int) { --pos_; }
  std::size_t pos() const { return pos_; }

 private:
  std::string_view data_;
  std::size_t pos_ = 0;
};

std::string SystemError(const std::string& what, const std::string& path) {
  return what + " '" + path + "': " + std::strerror(errno);
}

// Write may take fewer bytes than offered, so the loop writes the rest. It retries after EINTR and
// fails on any other error.
bool WriteAll(platform::Env& env, int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const int64_t written = env.Write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

}  // namespace

ParsedSettings::ParsedSettings(std::string bytes) {
  file_.bytes = std::move(bytes);
  MemorySource source(file_.bytes);
  // Sized for the second-line limit; each read uses only the first limit characters of it.
  std::array<char, kIniSecondLineChars> buffer;
  for (;;) {
    // Lines alternate between a record's first and second line, each with its
    // own limit, exactly as the lookup reads them.
    const std::size_t limit =
        file_.lines.size() % 2 == 0 ? kIniFirstLineChars : kIniSecondLineChars;
    const std::size_t begin = source.pos();
    const std::size_t count = ReadIniLine(source, std::span(buffer).first(limit));
    // ReadIniLine gives 0 at the end of the bytes, which ends the loop.
    if (count == 0) break;
    SettingsLine line;
    line.begin = begin;
    // The position after the read, so begin to end covers the line with its line end, and the
    // ranges of consecutive lines touch.
    line.end = source.pos();
    line.text = std::string(IniLineText(std::span(buffer).first(count)));
    const std::string_view raw = std::string_view(file_.bytes).substr(begin, line.end - begin);
    // crlf is taken from the raw bytes because text already has CR LF folded to LF.
    line.crlf = raw.ends_with("\r\n");
    file_.lines.push_back(std::move(line));
  }
  for (std::size_t i = 0; i + 1 < file_.lines.size(); i += 2) {
    file_.records.push_back({i, SplitIniRecord(file_.lines[i].text, file_.lines[i + 1].text)});
  }
  file_.orphan_line = file_.lines.size() % 2 == 1;
}

std::optional<std::size_t> ParsedSettings::Answering(std::string_view key) const {
  for (std::size_t i = 0; i < file_.records.size(); ++i) {
    // The first record in file order that the lookup's matching accepts wins, even one whose own
    // key differs.
    if (IniRecordAnswers(file_.records[i].fields, "", key, 0)) return i;
  }
  return std::nullopt;
}

std::optional<std::size_t> ParsedSettings::Owning(std::string_view key) const {
  for (std::size_t i = 0; i < file_.records.size(); ++i) {
    if (file_.records[i].fields.key == key) return i;
  }
  return std::nullopt;
}

std::string ParsedSettings::LinesOf(std::size_t record) const {
  // first_line counts from 0, so a record whose first line has index 2 gives first 3 and "Zeilen
  // 3-4".
  const std::size_t first = file_.records[record].first_line + 1;
  return "Zeilen " + std::to_string(first) + "-" + std::to_string(first + 1);
}

ReadResult ReadSettingsFile(platform::Env& env, const std::string& path, std::string& bytes,
                            std::string& error) {
  // The bytes as stored, line ends included: edits keep every other line as it was.
  FileDescriptor fd(env, env.Open(path.c_str(), platform::kRead));
  if (fd.get() < 0) {
    // A missing file is not an error here: callers decide what it means, and bytes is left
    // untouched.
    if (errno == ENOENT) return ReadResult::kMissing;
    error = SystemError("Kann die Datei nicht oeffnen", path);
    return ReadResult::kFailed;
  }
  platform::FileIdentity info;
  // Anything but a regular file, such as a directory, is refused before reading.
  if (!env.Identify(fd.get(), info) || !info.regular) {
    error = "Keine gewoehnliche Datei: '" + path + "'";
    return ReadResult::kFailed;
  }
  bytes.clear();
  std::array<char, 65536> chunk;
  for (;;) {
    const int64_t got = env.Read(fd.get(), chunk.data(), chunk.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      error = SystemError("Kann die Datei nicht lesen", path);
      return ReadResult::kFailed;
    }
    if (got == 0) break;
    bytes.append(chunk.data(), static_cast<std::size_t>(got));
  }
  return ReadResult::kOk;
}

bool ReplaceSettingsFile(platform::Env& env, const std::string& path, std::string_view bytes,
                         std::string& error) {
  const auto [folder, name] = platform::SplitPath(path);

  platform::FileIdentity existing;
  const bool exists = env.IdentifyPath(path.c_str(), existing);

  // The temporary name lies in path's own folder, hidden by a leading dot and ending in the XXXXXX
  // pattern handed to CreateTemporary, so the later Replace renames within that folder.
  std::string temp = folder + "/." + name + ".XXXXXX";
  FileDescriptor fd(env, env.CreateTemporary(temp));  // readable by its owner only
  if (fd.get() < 0) {
    error = SystemError("Kann keine temporaere Datei anlegen in", folder);
    return false;
  }
  // Access rights are copied only from an existing file; a new file keeps those of the temporary
  // file.
  bool ok = !exists || env.CopyAccess(path.c_str(), fd.get());
  ok = ok && WriteAll(env, fd.get(), bytes) && env.Flush(fd.get());
  // Close runs even after an earlier failure, and a failed Close alone also fails the write.
  ok = fd.Close() && ok;
  // The rename happens only after a complete, flushed and closed write, so path holds either the
  // old bytes or the new ones.
  ok = ok && env.Replace(temp.c_str(), path.c_str());
  if (!ok) {
    error = SystemError("Kann die Datei nicht schreiben", path);
    // On any failure the temporary file is removed so no hidden leftover stays in the folder.
    env.Remove(temp.c_str());
    return false;
  }
  // Make the rename itself durable.
  env.FlushFolderOf(path);
  return true;
}

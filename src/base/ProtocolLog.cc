#include "base/ProtocolLog.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "base/Platform.h"

namespace {

constexpr size_t kPathCapacity = 4096;  // PATH_MAX on Linux, terminator included
using PathBuffer = std::array<char, kPathCapacity>;

// A path that does not fit is kept empty: its entries are then dropped as
// for a missing directory, rather than written to a cut-off path elsewhere.
constexpr PathBuffer MakePath(std::string_view path) {
  PathBuffer buffer{};
  if (path.size() < buffer.size()) std::copy(path.begin(), path.end(), buffer.begin());
  return buffer;
}

constinit PathBuffer log_path{};
constinit PathBuffer backup_path{};
constinit platform::Env* protocol_env = nullptr;
constinit int64_t lost_entries = 0;

}  // namespace

void SetProtocolPaths(const char* log, const char* backup) {
  log_path = MakePath(log != nullptr ? log : "");
  backup_path = MakePath(backup != nullptr ? backup : "");
}

const char* ProtocolLogPath() { return log_path.data(); }

void SetProtocolEnv(platform::Env* env) { protocol_env = env; }

int64_t LostProtocolEntries() { return lost_entries; }

void WriteProtocol(const char* path, const char* text) {
  if (path == nullptr || protocol_env == nullptr) return;
  if (text == nullptr) text = "";

  // Creates the file, never its directory. The size is the stored one: on
  // Windows each line end takes two bytes.
  platform::Env& env = *protocol_env;
  const int64_t size = env.AppendTextLine(path, text);
  if (size < 0) ++lost_entries;

  // Only a log past the limit moves aside, the one just measured (every
  // caller passes the log path); the next entry starts a new log.
  if (size > kProtocolLimit) {
    env.Remove(backup_path.data());
    env.Replace(path, backup_path.data());
  }
}

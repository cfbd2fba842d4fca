/*
 * Reads LOGIN, PASS and NET8 one at a time through the shared iniEntry buffer, copying each value
 * out and wiping that buffer, then connects with the schema KELDOMAR. The local copies are wiped
 * after SQL_Connect whatever its outcome. A missing settings file is reported on protocol and
 * console before any lookup; a failed connect only on the console.
 */
#include "db/DB_Login.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

#include "base/Platform.h"
#include "base/Report.h"
#include "db/LoginMessages.h"
#include "db/SQLHlp.h"
#include "settings/IniFile.h"
#include "settings/ServiceName.h"

namespace {

constexpr char kSchemaName[] = "KELDOMAR";

// Copies the looked-up value, cut to the buffer, and wipes it from iniEntry.
template <size_t N>
void TakeValue(std::array<char, N>& to) {
  size_t length = strnlen(iniEntry.value.data(), iniEntry.value.size());
  // A value of N or more characters is cut to N-1 to leave room for the terminator: with N 200,
  // 199 stay.
  if (length >= N) length = N - 1;
  std::copy_n(iniEntry.value.data(), length, to.data());
  to[length] = '\0';
  platform::WipeSecret(iniEntry.value.data(), iniEntry.value.size());
}

}  // namespace

int32_t DB_Login(const char* settings_path) {
  std::array<char, 200> user{};
  std::array<char, 200> password{};
  std::array<char, kMaxServiceName + 1> service{};

  if (!CanOpenSettingsFile(settings_path)) {
    Reporter{.protocol = true, .console = true}(kSettingsFileMissing);
    std::fflush(stdout);
    return kLoginNoSettings;
  }

  GetIniValue("", "LOGIN", 0, settings_path);
  TakeValue(user);
  GetIniValue("", "PASS", 0, settings_path);
  TakeValue(password);
  GetIniValue("", "NET8", 0, settings_path);
  // A service name that does not fit is left out whole, never cut.
  if (strnlen(iniEntry.value.data(), iniEntry.value.size()) <= kMaxServiceName) {
    TakeValue(service);
  }
  // Wipes the NET8 value as well, which TakeValue skipped when it was too long.
  platform::WipeSecret(iniEntry.value.data(), iniEntry.value.size());

  int32_t result = SQL_Connect(user.data(), password.data(), service.data(), kSchemaName);
  platform::WipeSecret(user.data(), user.size());
  platform::WipeSecret(password.data(), password.size());
  platform::WipeSecret(service.data(), service.size());

  if (result != 0) {
    Reporter{.protocol = false, .console = true}(kConnectFailed, result);
    std::fflush(stdout);
  }
  return result;
}

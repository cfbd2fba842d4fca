#pragma once

#include <cstdint>

// DB_Login's status when the settings file cannot be opened. The run ends
// with it as its exit code (kExitNoSettings), which schedulers know.
inline constexpr int32_t kLoginNoSettings = 97;

// Reads LOGIN, PASS and NET8 from the settings file, through the Env the
// settings lookup was given (SetSettingsEnv), and connects. Returns 0
// when connected with the schema switched, kLoginNoSettings when the settings
// file cannot be opened, otherwise the nonzero status of SQL_Connect.
int32_t DB_Login(const char* settings_path);

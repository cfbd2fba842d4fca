// The settings file: two-line records with ';'-separated fields, values stored
// as Blowfish ciphertext in hexadecimal text.
#pragma once

#include <array>
#include <cstdint>

#include "base/Platform.h"

struct IniEntry {
  int32_t number;
  std::array<char, 201> section;
  std::array<char, 201> key;
  std::array<char, 201> value;  // decrypted after a successful lookup
};

// The one result record of the lookup, owned by this module. Every
// GetIniValue clears it first and leaves its outcome in it.
extern IniEntry iniEntry;

// The Env the settings file is read through, one per process as SQLite's
// VFS: set by the program's entry point before the first lookup, since the
// lookup's own parameters are fixed. Returns the one set before; until one is
// set (nullptr), every settings file is treated as missing.
platform::Env* SetSettingsEnv(platform::Env* env);

// Sets the settings Env for as long as it lives, and gives the lookup back
// the one it had before: for a run or a check whose Env (a test's) may not
// outlive it.
class SettingsEnvScope {
 public:
  explicit SettingsEnvScope(platform::Env& env) : before_(SetSettingsEnv(&env)) {}
  SettingsEnvScope(const SettingsEnvScope&) = delete;
  SettingsEnvScope& operator=(const SettingsEnvScope&) = delete;
  ~SettingsEnvScope() { SetSettingsEnv(before_); }

 private:
  platform::Env* before_;
};

// True when path names a regular file (through links). Anything else (a
// folder, a FIFO, a device) holds no settings, and opening it could wait
// for a writer forever.
bool IsSettingsFile(const char* path);

// True when path names a settings file (IsSettingsFile) that opens for
// reading and is no folder when opened.
bool CanOpenSettingsFile(const char* path);

// Leaves the first record selected by section, key or number (one selector is
// enough) in iniEntry with its value decrypted, or clears iniEntry; a path
// that IsSettingsFile refuses is never opened.
void GetIniValue(const char* section, const char* key, int32_t number, const char* path);

// The run protocol log: one entry per call, appended and closed again at once,
// rotated into a single backup when it grows past kProtocolLimit bytes.
#pragma once

#include <cstdint>

#include "base/Platform.h"

inline constexpr int64_t kProtocolLimit = 10485760;

// Sets the log and backup paths used by later entries; the program sets its
// two fixed paths before its first entry. Until then both are empty and
// entries are dropped.
void SetProtocolPaths(const char* log_path, const char* backup_path);
const char* ProtocolLogPath();

// Sets the Env the entries are written through; the program sets it with the
// paths (WriteProtocol's parameters are fixed, so the log keeps it, one per
// process, as SQLite its VFS). Until then (nullptr) entries are dropped.
void SetProtocolEnv(platform::Env* env);

// Appends text and one line feed to the file at path; never reports failure.
void WriteProtocol(const char* path, const char* text);

// The entries of this process that could not be written (a missing folder, a
// file the run may not write, a full disk), for the run's summary. Entries
// dropped before the paths and the Env are set do not count.
int64_t LostProtocolEntries();

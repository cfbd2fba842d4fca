// The files the audit reads: taken files as they lie, and the target
// folder's BEWDATA.dat under the run lock, so that no run appends to it or
// commits while the audit reads the table and the file.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/Platform.h"
#include "export/ExportFile.h"

// True when path names an export file (its name is BEWDATA.dat).
bool IsExportFilePath(const std::string& path);

// Opens and locks the export file at path for the audit: nothing when it is
// held, else the exit code to end with (said on the console).
std::optional<int> HoldExportFile(const std::string& path, ExportFile& held, platform::Env& env);

// Hands each line of the file at path to each_line, without its line feed;
// a last line without one counts as well. fd: the file when already open
// (the held export file), else -1. False when the file cannot be read.
bool ReadLines(platform::Env& env, const std::string& path, int fd,
               const std::function<void(int64_t number, std::string_view line)>& each_line);

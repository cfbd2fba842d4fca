// The export file as one run owns it from the creatability test to its end:
// its path, an exclusive advisory lock so that two runs never hand over the
// same bookings, the repair of a line that a killed run left incomplete, and
// the flush to stable storage before the run's marks are committed. The
// lines themselves go in by path, each with its own open, append and close
// (AppendExportLine), into the file this owner holds locked.
#pragma once

#include <cstdint>
#include <string>

#include "base/FileDescriptor.h"

// Closing the descriptor also releases the run lock.
struct ExportFile {
  std::string path;
  FileDescriptor file;
  bool created = false;   // this run created the file
  bool readable = false;  // opened for reading too, as the repair needs
};

enum class ExportOpenResult { kOk, kCannotOpen, kHeldByOtherRun };

// Opens the export file for appending, creating it when missing, and takes
// the run lock without waiting. A file this run may not read is opened for
// appending only.
ExportOpenResult OpenExportFile(const std::string& path, ExportFile& export_file);

// Cuts an incomplete last line (one not ending in a line feed) off the file.
// Returns the number of bytes cut, 0 when the file ends with a whole line,
// or -1 when the file could not be examined or cut. Needs a file opened readable.
int64_t CutIncompleteLastLine(const ExportFile& export_file);

// Flushes the file, and its directory when this run created the file, to
// stable storage. Returns true on success.
bool FlushExportFile(const ExportFile& export_file);

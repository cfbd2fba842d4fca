// The installation check as the tests run it: its executable beside the
// run's, the lines of its output, and a snapshot of everything it must leave
// as it found it (the export file, the protocol log, both folders, the table).
#pragma once

#include <set>
#include <string>
#include <vector>

#include "Installation.h"

// The check linked like the run executable of the backend.
std::string CheckExecutable(const Installation& inst);

std::vector<std::string> LinesOf(const std::string& text);

struct Snapshot {
  std::string export_file, protocol;
  std::set<std::string> export_dir, log_dir;
  std::vector<std::vector<std::string>> table;
  bool operator==(const Snapshot&) const = default;
};

Snapshot Take(Installation& inst);

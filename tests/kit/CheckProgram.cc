/*
 * Locates the check executable, splits its output into lines, and takes a Snapshot of what a check
 * must leave unchanged, so two snapshots compare with ==.
 */
#include "CheckProgram.h"

#include <filesystem>
#include <sstream>
#include <system_error>

#include "Files.h"

namespace {

std::set<std::string> Listing(const std::string& folder) {
  std::set<std::string> names;
  // A missing folder yields an empty set instead of throwing.
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ignored))
    names.insert(entry.path().filename().string());
  return names;
}

}  // namespace

std::string CheckExecutable(const Installation& inst) {
  std::string program = inst.db->Executable();
  // Replaces the last "Morvask_" (8 characters): /bin/Morvask_X becomes /bin/MorvaskCheck_X.
  program.replace(program.rfind("Morvask_"), 8, "MorvaskCheck_");
  return program;
}

std::vector<std::string> LinesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

Snapshot Take(Installation& inst) {
  return {ReadFile(inst.export_file), ReadFile(inst.log_path), Listing(inst.export_dir),
          Listing(inst.log_dir),
          inst.db->Query("SELECT * FROM Zkr321Bew ORDER BY BewIDN, BewDtm, BewUhr, BewLfn")};
}

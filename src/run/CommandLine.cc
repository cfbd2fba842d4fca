#include "run/CommandLine.h"

#include <cstring>

#include "export/ExportFile.h"
#include "run/ExportLine.h"

bool IsVerboseSwitch(const char* argument) {
  std::string copy(argument);  // the argument itself keeps its letters
  return std::strcmp(UpperCaseInPlace(copy.data()), "/D") == 0;
}

bool ParseCommandLine(int argc, const char* const* argv, CommandLine& line) {
  if (argc < 2) return false;

  line.settings_path = argv[1];
  // A switch in second place means there is no target directory.
  if (argc >= 3 && !IsVerboseSwitch(argv[2])) {
    line.target_folder = argv[2];
    line.export_path = ExportPathIn(argv[2]);
  } else {
    line.export_path = kExportFileName;
  }
  line.verbose = false;
  for (int i = 1; i < argc; ++i) line.verbose = line.verbose || IsVerboseSwitch(argv[i]);
  return true;
}

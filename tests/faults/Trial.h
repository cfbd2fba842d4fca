// What the fault trials share beyond the test kit: a run of the program
// under another user.
#pragma once

#include <string>
#include <vector>

#include "kit/ExpectedLines.h"
#include "kit/Installation.h"

// Runs the installation's executable as user and group 65534 (nobody), with
// standard output discarded. Needs root; returns the exit code, -1 when the
// child was ended by a signal.
int RunAsNobody(Installation& inst, const std::vector<std::string>& args);
// Gives the installation's run and export folders to user 65534, so that a
// run as that user can use the database and write the export file.
void HandOverToNobody(Installation& inst);

// The run record on the export file (its extended attribute user.morvask.run),
// or "" when there is none.
std::string RunRecordOf(const std::string& export_file);

// A whole run of the program inside the test's own process, on the SQLite
// test database of an installation, with its export file through a given
// Env: the fault sweeps fail each of its file operations in turn.
#pragma once

#include <string>
#include <vector>

#include "base/Platform.h"
#include "kit/FaultEnv.h"
#include "kit/Installation.h"

// Runs in the installation's run folder with its protocol log, as the
// executable would be started there; returns the exit code. The working
// directory is the test's own again afterwards. The run reads its settings
// and writes its export file through env, its protocol through the system's
// files: the sweeps fault the run's own files, and read what it said.
int RunInProcess(Installation& inst, platform::Env& env,
                 const std::vector<std::string>& args = {"Velunaris.ini", "../export"});

// The same with the protocol written through protocol_env.
int RunInProcess(Installation& inst, platform::Env& env, platform::Env& protocol_env,
                 const std::vector<std::string>& args = {"Velunaris.ini", "../export"});

// While a FaultEnv given here has crashed, every commit of a database
// connection in this process fails: the commit of a run that died before it
// never happens. nullptr: commits as usual.
void RefuseCommitsAfterCrashOf(const FaultEnv* env);

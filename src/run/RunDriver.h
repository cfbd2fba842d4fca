#pragma once

#include "base/Platform.h"

// One run of the export batch, from the command line to the exit code: the
// protocol at its fixed paths, every file on the system's file system.
int RunMorvask(int argc, char** argv);

// The same run with every operation on the settings file and the export file
// made through env, and the protocol where SetProtocolPaths and
// SetProtocolEnv last put it.
int RunMorvask(int argc, char** argv, platform::Env& env);

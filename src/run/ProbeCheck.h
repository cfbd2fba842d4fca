// The installation check's probe (MorvaskCheck_<DB> --probe): the run's own
// statements on the installation's own table and server, tried on bookings
// of the probe's own in one transaction that is always rolled back. It
// prints one line per semantic the program relies on, in the check's form
// (CheckLines), and writes no file.
#pragma once

#include "base/Platform.h"

// The option, as the first argument.
inline constexpr char kProbeOption[] = "--probe";

// Beyond the check's exit codes (run/InstallCheck.h): every semantic the
// probe could try holds, but the account may not insert, so that those that
// need bookings of the probe's own were not tried.
inline constexpr int kProbeWithoutRows = 3;

// True when argument is the probe's option.
bool IsProbeOption(const char* argument);

// The whole probe, from the command line (argv[1] is the option) to the exit
// code, with every file operation made through env.
int RunProbeCheck(int argc, char** argv, platform::Env& env);

/*
 * Runs the install check on the default Env and returns its result as the exit code.
 */
#include "run/InstallCheck.h"

int main(int argc, char** argv) { return RunInstallCheck(argc, argv, platform::DefaultEnv()); }

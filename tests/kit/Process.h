// Runs a program as a child process in a given folder and collects what an
// operator or a scheduler would see: its standard output and its exit code.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "Files.h"

struct ProcessResult {
  int exit_code = -1;     // -1 when the child was ended by a signal
  int signal = 0;         // the signal that ended it, or 0
  std::string out;        // standard output, byte for byte
  long peak_rss_kib = 0;  // the child's peak resident memory
};

struct ProcessOptions {
  std::string cwd;
  long file_size_limit = -1;  // RLIMIT_FSIZE in bytes; SIGXFSZ as the program sets it
  int kill_after_ms = -1;     // SIGKILL after this many milliseconds
  // SIGKILL as soon as this holds; asked every millisecond or so while the
  // child runs (for a kill at a point the child's files show, never a sleep).
  std::function<bool()> kill_when;
  // Called as often, with the child's process id, while it runs: a test acts
  // there on an event the child shows (its state, its files).
  std::function<void(int pid)> while_running;
};

// True when the process is asleep in a timed wait (nanosleep): how a
// program's retry loop, such as SQLite's wait for a lock, looks from outside.
bool AsleepInTimedWait(int pid);
// True when the process has not ended (a zombie has ended).
bool StillRunning(int pid);

ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& args,
                         const ProcessOptions& options);

// True for a Windows executable (run under Wine).
bool IsWindowsProgram(const std::string& program);
// Text as a Windows program's text mode stores it, with each CR LF turned
// back into LF; a line feed without its carriage return is marked, so that
// a comparison with the expected text fails on it.
std::string FromTextMode(const std::string& text);

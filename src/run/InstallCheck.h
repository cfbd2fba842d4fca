// The installation check: everything a run needs, tried without changing
// anything a run or a reader relies on. It takes a run's arguments, runs in
// the run folder, and prints one line per check: what was checked, what was
// found and, when it is wrong, what to do.
#pragma once

#include <string>

#include "base/Platform.h"

// The check's exit codes.
inline constexpr int kCheckOk = 0;      // every check passed: a run can succeed
inline constexpr int kCheckFailed = 1;  // at least one line says FEHLER
inline constexpr int kCheckUsage = 2;   // no argument; the usage text was printed

enum class Verdict { kOk, kNote, kWarning, kFault };

// The lines of one check run, printed as they come.
class CheckLines {
 public:
  // "<tag> <subject>: <finding>" and, when given, " -> <remedy>".
  void Say(Verdict verdict, const std::string& subject, const std::string& finding,
           const std::string& remedy = {});
  bool Failed() const { return failed_; }

 private:
  bool failed_ = false;
};

// The settings file, and the login as a run makes it, tried once; each says
// its lines and is false when what follows cannot be tried.
bool CheckSettings(platform::Env& env, const std::string& path, CheckLines& lines);
bool CheckLogin(platform::Env& env, const std::string& settings_path, CheckLines& lines);

// The client library of the linked database backend: one line where it is
// loaded at run time (Oracle), none where it is linked. False when a login
// cannot be tried.
bool CheckDatabaseClient(CheckLines& lines);

// The whole check, from the command line to the exit code, with every file
// operation made through env.
int RunInstallCheck(int argc, char** argv, platform::Env& env);

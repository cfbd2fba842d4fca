#include "InProcessRun.h"

#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "base/ProtocolLog.h"
#include "kit/TestSqlSession.h"
#include "run/RunDriver.h"

namespace {

const FaultEnv* dying_env = nullptr;

int RefuseAfterCrash(void*) { return dying_env != nullptr && dying_env->Crashed() ? 1 : 0; }

// Every connection opened from now on gets the hook, the run's among them.
int InstallHook(sqlite3* db, const char**, const sqlite3_api_routines*) {
  sqlite3_commit_hook(db, RefuseAfterCrash, nullptr);
  return SQLITE_OK;
}

}  // namespace

void RefuseCommitsAfterCrashOf(const FaultEnv* env) {
  static const bool installed =
      sqlite3_auto_extension(reinterpret_cast<void (*)()>(&InstallHook)) == SQLITE_OK;
  (void)installed;
  dying_env = env;
}

int RunInProcess(Installation& inst, platform::Env& env, const std::vector<std::string>& args) {
  return RunInProcess(inst, env, platform::DefaultEnv(), args);
}

int RunInProcess(Installation& inst, platform::Env& env, platform::Env& protocol_env,
                 const std::vector<std::string>& args) {
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(inst.run_dir);
  SetProtocolPaths(inst.log_path.c_str(), inst.backup_path.c_str());
  SetProtocolEnv(&protocol_env);
  std::vector<std::string> words{"Morvask_SQLITE"};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  const int exit_code = RunMorvask(static_cast<int>(words.size()), argv.data(), env);

  // A run that ended before its commit still holds its connection and the
  // database's write lock, as its process would until it ended.
  EndSqlSession();
  std::fflush(stdout);
  SetProtocolPaths(nullptr, nullptr);
  SetProtocolEnv(nullptr);
  std::filesystem::current_path(before);
  return exit_code;
}

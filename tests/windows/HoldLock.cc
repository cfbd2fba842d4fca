// hold-lock FILE MS: takes the run lock on FILE as a run would, writes
// FILE.held once it has it, and keeps it for MS milliseconds. Lets the
// tests hold the lock from another Windows process.
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "base/FileDescriptor.h"
#include "base/Platform.h"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  using namespace platform;
  Env& env = DefaultEnv();
  FileDescriptor file(env, env.Open(argv[1], kRead | kWrite | kAppend | kCreate));
  if (!file.valid() || env.TryLock(file.get()) != LockResult::kLocked) return 1;
  const std::string marker = std::string(argv[1]) + ".held";
  FileDescriptor held(env, env.Open(marker.c_str(), kWrite | kCreate));
  if (!held.valid()) return 1;
  std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(argv[2])));
  return 0;
}

/*
 * Runs the program as user 65534 and reads the run record that a run leaves on the export file.
 * HandOverToNobody has to come before RunAsNobody. The child gives up root before exec, so it can
 * use the database and the export file only once their folders belong to that user.
 */
#include "Trial.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <filesystem>

namespace {

constexpr uid_t kNobody = 65534;

}  // namespace

void HandOverToNobody(Installation& inst) {
  ::chmod(inst.root.c_str(), 0755);  // mkdtemp made it 0700
  for (const std::string& dir : {inst.run_dir, inst.export_dir}) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
      ::chown(entry.path().c_str(), kNobody, kNobody);
    }
    ::chown(dir.c_str(), kNobody, kNobody);
  }
}

int RunAsNobody(Installation& inst, const std::vector<std::string>& args) {
  const std::string program = inst.db->Executable();
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    // Groups and gid are dropped before setuid, because after setuid gives up root they can no
    // longer be changed; any failure ends the child with 127.
    if (::chdir(inst.run_dir.c_str()) != 0 || ::setgroups(0, nullptr) != 0 ||
        ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) {
      ::_exit(127);
    }
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string RunRecordOf(const std::string& export_file) {
  char value[256];
  // A record longer than the 256-byte buffer makes getxattr fail, so it reads as "", just like a
  // missing or empty record.
  const ssize_t n = ::getxattr(export_file.c_str(), "user.morvask.run", value, sizeof value);
  return n > 0 ? std::string(value, static_cast<size_t>(n)) : "";
}

/*
 * Runs a program as a child with its standard output piped back, a Windows .exe under Wine,
 * optionally in another folder and under a file size limit. The parent polls the pipe, in slices
 * of at most a millisecond while a callback is set, calls while_running and kill_when there, and
 * sends SIGKILL at kill_after_ms or when kill_when holds. It reads until end of stream and only
 * then reaps the child with wait4 for exit code, signal and peak memory.
 */
#include "Process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>

// The test is case-sensitive: "tool.exe" counts, "TOOL.EXE" does not.
bool IsWindowsProgram(const std::string& program) { return program.ends_with(".exe"); }

namespace {

std::string ProcFile(int pid, const char* name) {
  return ReadFile("/proc/" + std::to_string(pid) + "/" + name);
}

#ifdef MORVASK_WINE_PREFIX
// Makes the tests' Wine prefix and starts its wineserver, once per process
// (scripts/wine-prefix.sh).
void StartWinePrefix() {
  // The flag makes the start script run once even when many tests start Windows programs; a
  // failure is only reported, and the run goes on.
  static std::once_flag once;
  std::call_once(once, [] {
    const std::string command = std::string("bash '") + MORVASK_SOURCE_DIR +
                                "/scripts/wine-prefix.sh' start '" + MORVASK_WINE_PREFIX + "'";
    if (std::system(command.c_str()) != 0) {
      std::fprintf(stderr, "Process.cc: %s failed\n", command.c_str());
    }
  });
}
#endif

}  // namespace

bool AsleepInTimedWait(int pid) {
  const std::string call = ProcFile(pid, "syscall");
  // The file starts with the number of the system call the process is blocked in; an empty read
  // gives -1, which matches neither sleep call.
  const long number = call.empty() ? -1 : std::strtol(call.c_str(), nullptr, 10);
  return number == SYS_nanosleep || number == SYS_clock_nanosleep;
}

bool StillRunning(int pid) {
  // "pid (name) S ...": the state follows the name's closing parenthesis.
  const std::string stat = ProcFile(pid, "stat");
  // The last ')' is taken because the name may hold one itself: "42 (a) b) S 1" gives state 'S'. Z
  // (zombie) and X (dead) count as ended, as does an unreadable file.
  const size_t close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z' &&
         stat[close + 2] != 'X';
}

// For "a\r\nb\nc" the result is "a\nb<LF without CR>\nc"; a lone CR passes unchanged.
std::string FromTextMode(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out += "<LF without CR>";
    out += text[i];
  }
  return out;
}

ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& args,
                         const ProcessOptions& options) {
  ProcessResult result;
#ifdef MORVASK_WINE_PREFIX
  if (IsWindowsProgram(program)) StartWinePrefix();
#endif
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return result;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(pipe_fds[1], 1);
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);
    // A folder that cannot be entered gives exit code 127, the same as a program that cannot be
    // executed.
    if (!options.cwd.empty() && ::chdir(options.cwd.c_str()) != 0) ::_exit(127);
    if (options.file_size_limit >= 0) {
      // Under Wine the Windows program has no such signal to handle; a Linux
      // program must handle it itself, as it would under any limit.
      ::signal(SIGXFSZ, IsWindowsProgram(program) ? SIG_IGN : SIG_DFL);
      struct rlimit lim {};
      lim.rlim_cur = lim.rlim_max = static_cast<rlim_t>(options.file_size_limit);
      ::setrlimit(RLIMIT_FSIZE, &lim);
    }
    // A Windows executable runs under Wine, in the same process: a kill
    // ends the Windows program itself.
    const bool windows = IsWindowsProgram(program);
    std::vector<char*> argv;
    // For "t.exe" with argument "a" the list becomes wine t.exe a, ended by nullptr.
    if (windows) argv.push_back(const_cast<char*>("wine"));
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    if (windows) {
      ::setenv("WINEDEBUG", "-all", 0);  // unless the caller asks for more
#ifdef MORVASK_WINE_PREFIX
      ::setenv("WINEPREFIX", MORVASK_WINE_PREFIX, 1);
#endif
      // Wine reads the arguments in the locale's character set: the tests
      // give them in UTF-8, as a Windows program gets them under its UTF-8
      // code page.
      ::setenv("LC_ALL", "C.UTF-8", 1);
      ::execvp("wine", argv.data());
    }
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  ::close(pipe_fds[1]);
  const auto start = std::chrono::steady_clock::now();
  bool killed = false;
  char buf[4096];
  for (;;) {
    // -1 lets poll wait without limit; with a deadline it waits the rest, e.g. 380 ms when
    // kill_after_ms is 500 and 120 ms have passed.
    int timeout = -1;
    if (options.kill_after_ms >= 0 && !killed) {
      const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::steady_clock::now() - start)
                               .count();
      timeout =
          elapsed >= options.kill_after_ms ? 0 : static_cast<int>(options.kill_after_ms - elapsed);
    }
    if (options.while_running && !killed) options.while_running(pid);
    const bool watching = (options.kill_when || options.while_running) && !killed;
    // With a callback the wait is cut to 1 ms so it is called about once a millisecond; a deadline
    // already reached keeps 0.
    if (watching && (timeout < 0 || timeout > 1)) timeout = 1;
    struct pollfd pfd {
      pipe_fds[0], POLLIN, 0
    };
    const int ready = ::poll(&pfd, 1, timeout);
    // kill_when is asked after every poll, output or not; after a kill the loop keeps reading
    // until the pipe ends.
    if (watching && options.kill_when && options.kill_when()) {
      ::kill(pid, SIGKILL);
      killed = true;
      continue;
    }
    if (ready == 0) {
      // A 1 ms slice ran out: only a passed kill_after_ms kills; without one the loop just waits
      // again.
      if (watching && options.kill_after_ms < 0) continue;
      if (options.kill_after_ms >= 0) {
        const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::steady_clock::now() - start)
                                 .count();
        if (elapsed < options.kill_after_ms) continue;
      }
      ::kill(pid, SIGKILL);
      killed = true;
      continue;
    }
    const ssize_t n = ::read(pipe_fds[0], buf, sizeof buf);
    // End of stream comes once every holder of the write end has closed it, which the parent's own
    // close above makes possible.
    if (n <= 0) break;
    result.out.append(buf, static_cast<size_t>(n));
  }
  ::close(pipe_fds[0]);
  int status = 0;
  struct rusage usage {};
  ::wait4(pid, &status, 0, &usage);
  result.peak_rss_kib = usage.ru_maxrss;
  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  // Only one of the two is set: a signalled child keeps exit code -1, an exited one keeps signal
  // 0.
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  return result;
}

// Running another program: fork and exec, without a shell, so that no word of its arguments is
// ever read as shell syntax.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/platform.h"

namespace zoClass::platform {

namespace {

// Waits for pid, killing it once the deadline (a monotonic time in seconds, 0: none) has passed.
int waitFor(pid_t pid, double deadline, bool* timedOut) {
  int status = 0;
  for (;;) {
    pid_t r = ::waitpid(pid, &status, deadline > 0 ? WNOHANG : 0);
    if (r == pid) return status;
    if (r < 0 && errno != EINTR) return -1;
    if (r == 0) {
      timespec now;
      ::clock_gettime(CLOCK_MONOTONIC, &now);
      if (static_cast<double>(now.tv_sec) + now.tv_nsec / 1e9 >= deadline) {
        ::kill(pid, SIGKILL);
        *timedOut = true;
        deadline = 0;  // wait for it to go
        continue;
      }
      timespec pause{0, 10 * 1000 * 1000};
      ::nanosleep(&pause, nullptr);
    }
  }
}

// The child of runProgram: standard streams on /dev/null, the directory, the default signal
// dispositions, then the program; a start that fails is told through report. Only
// async-signal-safe calls.
[[noreturn]] void startChild(const std::vector<char*>& args, const char* where,
                             const int report[2]) {
  ::close(report[0]);
  int err = 0;
  int null = ::open("/dev/null", O_RDWR);
  if (null < 0 || ::dup2(null, 0) < 0 || ::dup2(null, 1) < 0 || ::dup2(null, 2) < 0) err = errno;
  if (!err && ::chdir(where) != 0) err = errno;
  if (!err) {
    // What this program ignores or catches is not the other program's business.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    for (int s : {SIGINT, SIGQUIT, SIGPIPE, SIGTERM, SIGABRT, SIGSEGV, SIGBUS})
      ::sigaction(s, &dfl, nullptr);
    ::execvp(args[0], args.data());
    err = errno;
  }
  ssize_t w = ::write(report[1], &err, sizeof err);
  (void)w;
  ::_exit(127);
}

}  // namespace

ProgramResult runProgram(const std::vector<std::string>& argv, const char* dir,
                         int timeoutSeconds) {
  ProgramResult result;
  if (argv.empty() || argv[0].empty()) {
    result.err = ENOENT;
    return result;
  }
  // Everything the child needs is made before the fork: after it, only async-signal-safe calls.
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::string where = dir && *dir ? dir : ".";

  // The child reports a failed start through this pipe, which its exec closes.
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) {
    result.err = errno;
    return result;
  }
  pid_t pid = ::fork();
  if (pid < 0) {
    result.err = errno;
    ::close(report[0]);
    ::close(report[1]);
    return result;
  }
  if (pid == 0) startChild(args, where.c_str(), report);
  ::close(report[1]);
  int childErr = 0;
  ssize_t got;
  do {
    got = ::read(report[0], &childErr, sizeof childErr);
  } while (got < 0 && errno == EINTR);
  ::close(report[0]);

  double deadline = 0;
  if (timeoutSeconds > 0) {
    timespec now;
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    deadline = static_cast<double>(now.tv_sec) + now.tv_nsec / 1e9 + timeoutSeconds;
  }
  int status = waitFor(pid, deadline, &result.timedOut);
  if (got == static_cast<ssize_t>(sizeof childErr)) {
    result.err = childErr;
    return result;
  }
  result.started = true;
  if (status >= 0 && WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
  if (status >= 0 && WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  return result;
}

std::string makePrivateDirectory(const char* parent, const char* prefix, int* err) {
  std::string name = parent && *parent ? parent : ".";
  if (name.back() != '/') name += '/';
  name += prefix;
  name += "XXXXXX";
  std::vector<char> buf(name.begin(), name.end());
  buf.push_back('\0');
  if (!::mkdtemp(buf.data())) {  // mode 0700
    if (err) *err = errno;
    return std::string();
  }
  return std::string(buf.data());
}

}  // namespace zoClass::platform

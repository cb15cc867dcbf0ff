/*
 * Runs a function in a forked child, collects its standard output through a pipe until end of
 * file, then reaps it and keeps the raw wait status for ChildResult to interpret.
 */
#include "support/ChildProcess.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace testsupport {

bool ChildResult::exitedWith(int code) const {
  return WIFEXITED(status) && WEXITSTATUS(status) == code;
}

bool ChildResult::killedBy(int signal) const {
  return WIFSIGNALED(status) && WTERMSIG(status) == signal;
}

std::string ChildResult::describe() const {
  std::string s;
  if (WIFEXITED(status))
    s = "exited with " + std::to_string(WEXITSTATUS(status));
  else if (WIFSIGNALED(status))
    s = std::string("killed by ") + strsignal(WTERMSIG(status));
  else
    s = "status " + std::to_string(status);
  return s + ", output \"" + output + "\"";
}

ChildResult runInChild(const std::function<int()>& body) {
  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
  // Text still buffered at the fork would otherwise be written by both processes.
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    close(fds[0]);
    dup2(fds[1], STDOUT_FILENO);
    close(fds[1]);
    rlimit none{0, 0};
    setrlimit(RLIMIT_CORE, &none);
    int code = 99;
    try {
      code = body();
    } catch (...) {
      // An exception must not unwind into the parent's code copied by the fork, so it becomes exit
      // code 98.
      code = 98;
    }
    // _exit does not flush stdio, so the body's output would be lost without this.
    std::fflush(nullptr);
    _exit(code);
  }
  // While the parent held a write end, read would never report end of file.
  close(fds[1]);
  ChildResult result;
  char buf[4096];
  for (;;) {
    ssize_t n = read(fds[0], buf, sizeof buf);
    if (n > 0)
      result.output.append(buf, static_cast<size_t>(n));
    else if (n == 0 || errno != EINTR)
      break;
  }
  close(fds[0]);
  while (waitpid(pid, &result.status, 0) < 0 && errno == EINTR) {
  }
  return result;
}

}  // namespace testsupport

/*
 * Runs the built program with fork and execv. runProgram points the child's streams at unlinked
 * temporary files, polls for its end until a deadline, and reads the files afterwards, so large
 * output cannot block the child as a full pipe would. runAndKill and runAndKillWhen leave the
 * output uncollected and finish in killAndWait. The statuses differ: runProgram gives an exit code
 * or 128 plus the signal number, while Kill holds the raw wait status.
 */
#include "support/RunProgram.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "support/TestSupport.h"

namespace testsupport {

std::string varokBinary() { return VAROK_BINARY; }

namespace {

std::string slurpFd(int fd) {
  std::string out;
  // The child wrote through the same open file, so the shared offset stands at the end of its
  // output.
  lseek(fd, 0, SEEK_SET);
  char buf[65536];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  return out;
}

int tempFd() {
  char name[] = "/tmp/varok-out-XXXXXX";
  int fd = mkstemp(name);
  if (fd < 0) throw std::runtime_error("mkstemp failed");
  // The file lives on without a name until its last descriptor is closed, so nothing is left
  // behind even if a test crashes.
  unlink(name);
  return fd;
}

}  // namespace

RunResult runProgram(const std::vector<std::string>& args, const RunOptions& options) {
  std::string program = options.program.empty() ? varokBinary() : options.program;
  int outFd = tempFd(), errFd = tempFd();
  // The reader is gone before the program starts: only the write end reaches the child.
  int gone[2] = {-1, -1};
  if (options.readerGone) {
    if (pipe(gone) != 0) throw std::runtime_error("pipe failed");
    close(gone[0]);
  }
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    if (options.readerGone) {
      dup2(gone[1], STDOUT_FILENO);
      close(gone[1]);
      signal(SIGPIPE, SIG_DFL);  // as a shell starts a pipeline, whatever the test runner does
    } else {
      dup2(outFd, STDOUT_FILENO);
    }
    // This has to follow the redirection of stdout: with errToOut, stderr copies whatever stdout
    // now is, including the pipe without a reader.
    dup2(options.errToOut ? STDOUT_FILENO : errFd, STDERR_FILENO);
    int devNull = open("/dev/null", O_RDONLY);
    if (devNull >= 0) dup2(devNull, STDIN_FILENO);
    // 126 marks a directory that could not be entered, and 127 below a program that could not be
    // executed.
    if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(126);
    // Removal comes first, so a name in both unsetEnv and env ends up set.
    for (const auto& name : options.unsetEnv) unsetenv(name.c_str());
    for (const auto& [name, value] : options.env) setenv(name.c_str(), value.c_str(), 1);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  if (options.readerGone) close(gone[1]);
  RunResult result;
  int status = 0;
  time_t deadline = time(nullptr) + options.timeoutSeconds;
  for (;;) {
    pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    // The clock counts whole seconds and the test is strict, so a timeout of 5 strikes between 5
    // and 6 seconds after the start.
    if (time(nullptr) > deadline) {
      kill(pid, SIGKILL);
      // Reaps the killed child and fills status, which then reads as 128 + 9 = 137.
      waitpid(pid, &status, 0);
      break;
    }
    struct timespec pause = {0, 2000000};
    nanosleep(&pause, nullptr);
  }
  if (WIFEXITED(status))
    result.status = WEXITSTATUS(status);
  else if (WIFSIGNALED(status))
    result.status = 128 + WTERMSIG(status);
  result.out = slurpFd(outFd);
  result.err = slurpFd(errFd);
  close(outFd);
  close(errFd);
  return result;
}

// Starts the program, kills it with SIGKILL after the given time, and waits for it.
namespace {

// The program started in cwd with its output thrown away.
pid_t startProgram(const std::vector<std::string>& args, const std::string& cwd) {
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(cwd.c_str()) != 0) _exit(126);
    freopen("/dev/null", "w", stdout);
    std::vector<char*> argv;
    std::string program = testsupport::varokBinary();
    argv.push_back(program.data());
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  return pid;
}

Kill killAndWait(pid_t pid) {
  kill(pid, SIGKILL);
  Kill k;
  waitpid(pid, &k.status, 0);
  // A program that ended before the signal is still waiting to be reaped and keeps its own status,
  // so killed is true only if SIGKILL really ended it.
  k.killed = WIFSIGNALED(k.status) && WTERMSIG(k.status) == SIGKILL;
  return k;
}

}  // namespace

Kill runAndKill(const std::vector<std::string>& args, const std::string& cwd,
                std::chrono::microseconds after) {
  pid_t pid = startProgram(args, cwd);
  // Splits microseconds into seconds and nanoseconds: 2500000 becomes 2 s and 500000000 ns.
  struct timespec pause = {static_cast<time_t>(after.count() / 1000000),
                           static_cast<long>(after.count() % 1000000) * 1000};
  nanosleep(&pause, nullptr);
  return killAndWait(pid);
}

Kill runAndKillWhen(const std::vector<std::string>& args, const std::string& cwd,
                    const std::function<bool()>& ready, std::chrono::milliseconds limit) {
  pid_t pid = startProgram(args, cwd);
  // Only the pauses count towards the limit, not the time ready() takes. The child is not watched
  // here, so if it ends early the polling goes on until ready() holds or the limit is reached.
  for (auto waited = std::chrono::milliseconds(0); waited < limit && !ready();
       waited += std::chrono::milliseconds(10)) {
    struct timespec pause = {0, 10 * 1000 * 1000};
    nanosleep(&pause, nullptr);
  }
  return killAndWait(pid);
}

}  // namespace testsupport

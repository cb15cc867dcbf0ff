// The POSIX side of the test helpers: temporary directories, other processes holding locks,
// shell commands.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <vector>

#include "support/TestSupport.h"

namespace testsupport {

namespace fs = std::filesystem;

// Supplies the POSIX versions of the test helpers: temporary directories, file limits, signals,
// commands and locks held by other processes. The two lock classes follow one scheme: the
// constructor forks a child, waits on one pipe to learn whether the lock was taken, and keeps the
// write end of a second pipe. Closing that end in the destructor lets the child finish and so
// release the lock.
const bool kCrLfText = false;
const int kErrHeld = EWOULDBLOCK;

TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / "varok-test-XXXXXX").string();
  // mkdtemp replaces the X characters in place, so it needs a writable, null-terminated copy.
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
  path_ = buf.data();
}

bool runningAsRoot() { return geteuid() == 0; }

bool limitFileSize(uint64_t bytes) {
  // With the signal ignored, a write beyond the limit fails with EFBIG instead of killing the test
  // process.
  signal(SIGXFSZ, SIG_IGN);
  // Zero lifts the soft limit. The hard limit stays infinite, so a later call can raise the soft
  // one again.
  rlimit limit{bytes ? static_cast<rlim_t>(bytes) : RLIM_INFINITY, RLIM_INFINITY};
  return setrlimit(RLIMIT_FSIZE, &limit) == 0;
}

PinnedName::PinnedName(const std::string&) {}
PinnedName::~PinnedName() {}

// Setting the mode updates the inode's change time but leaves the contents and modification time
// alone.
bool changeStatusOnly(const std::string& path) { return ::chmod(path.c_str(), 0600) == 0; }

bool giveToAnotherUser(const std::string& path) {
  return ::geteuid() == 0 && ::chown(path.c_str(), 65534, 65534) == 0;
}

std::string onPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "";
  size_t pos = 0;
  while (pos <= dirs.size()) {
    size_t end = dirs.find(':', pos);
    if (end == std::string::npos) end = dirs.size();
    std::string candidate = dirs.substr(pos, end - pos) + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    pos = end + 1;
  }
  return "";
}

ForeignLock::ForeignLock(const std::string& path, bool exclusive) {
  int ready[2], release[2];
  if (pipe(ready) != 0) return;
  if (pipe(release) != 0) {
    close(ready[0]);
    close(ready[1]);
    return;
  }
  pid_t pid = fork();
  if (pid == 0) {
    // Only async-signal-safe calls in the child.
    close(ready[0]);
    // The child must drop its own copy of the write end, or its read on release would never see
    // the parent close it.
    close(release[1]);
    int fd = open(path.c_str(), O_RDONLY);
    // LOCK_NB makes a conflict come back as a failure; a blocking request would leave the parent
    // waiting for the answer.
    char ok = fd >= 0 && flock(fd, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) == 0 ? 1 : 0;
    if (write(ready[1], &ok, 1) != 1) _exit(2);
    char c;
    while (read(release[0], &c, 1) > 0) {
    }
    _exit(ok ? 0 : 1);
  }
  close(ready[1]);
  close(release[0]);
  if (pid < 0) {
    close(ready[0]);
    close(release[1]);
    return;
  }
  pid_ = pid;
  release_ = release[1];
  char ok = 0;
  held_ = read(ready[0], &ok, 1) == 1 && ok == 1;
  close(ready[0]);
}

ForeignLock::~ForeignLock() {
  // Closing comes before waitpid: end of file is what ends the child, and the reverse order would
  // wait forever.
  if (release_ >= 0) close(release_);
  if (pid_ > 0) waitpid(pid_, nullptr, 0);
}

FlockCommand::FlockCommand(const std::string& path) {
  int ready[2], input[2];
  if (pipe(ready) != 0) return;
  if (pipe(input) != 0) {
    close(ready[0]);
    close(ready[1]);
    return;
  }
  pid_t pid = fork();
  if (pid == 0) {
    dup2(input[0], STDIN_FILENO);
    dup2(ready[1], STDOUT_FILENO);
    close(input[0]);
    close(input[1]);
    close(ready[0]);
    close(ready[1]);
    // Tells the parent once the lock is held, then waits for the end of its input.
    execlp("flock", "flock", "-n", "-x", path.c_str(), "-c", "echo held; exec cat >/dev/null",
           static_cast<char*>(nullptr));
    _exit(127);
  }
  close(ready[1]);
  close(input[0]);
  if (pid < 0) {
    close(ready[0]);
    close(input[1]);
    return;
  }
  pid_ = pid;
  release_ = input[1];
  char buf[5] = {};
  // If flock is missing or cannot take the lock, the pipe closes without the word, and held_
  // becomes false.
  held_ = read(ready[0], buf, 4) == 4 && std::string(buf, 4) == "held";
  close(ready[0]);
}

FlockCommand::~FlockCommand() {
  if (release_ >= 0) close(release_);
  if (pid_ > 0) waitpid(pid_, nullptr, 0);
}

void deliverInterrupt() { raise(SIGINT); }
void deliverBreak() { raise(SIGQUIT); }

int runCommand(const std::string& command) {
  int status = std::system(command.c_str());
  if (status == -1) return -1;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // A signal is reported as a shell does it: SIGKILL, number 9, gives 137.
  return 128 + WTERMSIG(status);
}

}  // namespace testsupport

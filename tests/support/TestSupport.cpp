#include "support/TestSupport.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

namespace testsupport {

namespace fs = std::filesystem;

TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / "varok-test-XXXXXX").string();
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
  path_ = buf.data();
}

TempDir::~TempDir() {
  std::error_code ec;
  // Give back write permission so that read-only test files and folders can be removed.
  for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::end(it);
       it.increment(ec))
    fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(path_, ec);
}

std::string TempDir::file(const std::string& name) const { return path_ + "/" + name; }

void writeFile(const std::string& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

void writeFile(const std::string& path, const Bytes& data) {
  writeFile(path, std::string(data.begin(), data.end()));
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Bytes readBytes(const std::string& path) {
  std::string s = readFile(path);
  return Bytes(s.begin(), s.end());
}

bool fileExists(const std::string& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

void makeDir(const std::string& path) { fs::create_directories(path); }

std::vector<std::string> listDir(const std::string& path) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(path)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

bool runningAsRoot() { return geteuid() == 0; }

std::string maskLogDates(const std::string& log) {
  std::string out;
  size_t pos = 0;
  while (pos < log.size()) {
    size_t end = log.find('\n', pos);
    std::string line = log.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
    if (line.rfind("---- ", 0) == 0 && line.size() > 5) line = "---- <date>";
    if (line.rfind("  Total time ", 0) == 0) line = "  Total time      <n> s";
    out += line;
    if (end == std::string::npos) break;
    out += '\n';
    pos = end + 1;
  }
  return out;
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
    close(release[1]);
    int fd = open(path.c_str(), O_RDONLY);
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
  held_ = read(ready[0], buf, 4) == 4 && std::string(buf, 4) == "held";
  close(ready[0]);
}

FlockCommand::~FlockCommand() {
  if (release_ >= 0) close(release_);
  if (pid_ > 0) waitpid(pid_, nullptr, 0);
}

int runCommand(const std::string& command) {
  int status = std::system(command.c_str());
  if (status == -1) return -1;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return 128 + WTERMSIG(status);
}

}  // namespace testsupport

// The NT side of the test helpers: temporary directories, other openers holding a file, commands.
#include <windows.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <thread>

#include "platform/nt/signals.h"

#include "support/TestSupport.h"

namespace testsupport {

namespace fs = std::filesystem;

const bool kCrLfText = true;
const int kErrHeld = EACCES;

TempDir::TempDir() {
  std::random_device rd;
  std::mt19937 gen(rd() ^ static_cast<unsigned>(GetCurrentProcessId()));
  fs::path base = fs::temp_directory_path();
  for (int tries = 0; tries < 100; ++tries) {
    fs::path p = base / ("varok-test-" + std::to_string(gen() % 100000000u));
    std::error_code ec;
    if (fs::create_directory(p, ec)) {
      path_ = p.string();
      return;
    }
  }
  throw std::runtime_error("cannot make a temporary directory");
}

// Administrators exist on NT, but the share modes and the read-only attribute hold for them too.
bool runningAsRoot() { return false; }

std::string onPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "";
  size_t pos = 0;
  while (pos <= dirs.size()) {
    size_t end = dirs.find(';', pos);
    if (end == std::string::npos) end = dirs.size();
    for (const char* ext : {"", ".exe"}) {
      std::string candidate = dirs.substr(pos, end - pos) + "\\" + name + ext;
      DWORD attr = GetFileAttributesA(candidate.c_str());
      if (attr != INVALID_FILE_ATTRIBUTES && !(attr & FILE_ATTRIBUTE_DIRECTORY)) return candidate;
    }
    pos = end + 1;
  }
  return "";
}

ForeignLock::ForeignLock(const std::string& path, bool exclusive) {
  HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, exclusive ? 0 : FILE_SHARE_READ, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return;
  handle_ = h;
  held_ = true;
}

ForeignLock::~ForeignLock() {
  if (handle_) CloseHandle(static_cast<HANDLE>(handle_));
}

FlockCommand::FlockCommand(const std::string&) {}

FlockCommand::~FlockCommand() {}

namespace {

void deliver(DWORD event) {
  std::thread system([event] { zoClass::platform::handleConsoleEvent(event); });
  system.join();
}

}  // namespace

void deliverInterrupt() { deliver(CTRL_C_EVENT); }
void deliverBreak() { deliver(CTRL_BREAK_EVENT); }

int runCommand(const std::string& command) { return std::system(command.c_str()); }

}  // namespace testsupport

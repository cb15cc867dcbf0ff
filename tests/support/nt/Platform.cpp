// The NT side of the test helpers: temporary directories, other openers holding a file, commands.
#include <windows.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/nt/signals.h"
#include "support/TestSupport.h"

namespace testsupport {

namespace fs = std::filesystem;

const bool kCrLfText = true;
const int kErrHeld = EAGAIN;

namespace {

// The temporary directories made during the running test, in order, so that a child piece
// (ChildProcess.cpp), which runs the test again from its start, works in the same ones.
struct MadeDirs {
  std::string test;
  std::vector<std::string> paths;
  size_t borrowed = 0;  // in a child: how many of the parent's it has taken
};
MadeDirs& madeDirs() {
  static MadeDirs made;
  return made;
}

std::string runningTest() {
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  return info ? std::string(info->test_suite_name()) + "." + info->name() : std::string();
}

}  // namespace

std::string tempDirsOfThisTest() {
  MadeDirs& made = madeDirs();
  if (made.test != runningTest()) return "";
  std::string all;
  for (const auto& p : made.paths) all += p + "|";
  return all;
}

void forgetLastTempDir() {
  if (!madeDirs().paths.empty()) madeDirs().paths.pop_back();
}

TempDir::TempDir() {
  MadeDirs& made = madeDirs();
  std::string test = runningTest();
  if (made.test != test) made = MadeDirs{test, {}, 0};
  // A child piece takes the parent's directories in the order the parent made them.
  if (const char* parent = std::getenv("VAROK_CHILD_DIRS")) {
    std::string list = parent;
    size_t start = 0, index = 0;
    while (start < list.size()) {
      size_t end = list.find('|', start);
      if (end == std::string::npos) end = list.size();
      if (index++ == made.borrowed) {
        path_ = list.substr(start, end - start);
        ++made.borrowed;
        return;
      }
      start = end + 1;
    }
  }
  std::random_device rd;
  std::mt19937 gen(rd() ^ static_cast<unsigned>(GetCurrentProcessId()));
  fs::path base = fs::temp_directory_path();
  for (int tries = 0; tries < 100; ++tries) {
    fs::path p = base / ("varok-test-" + std::to_string(gen() % 100000000u));
    std::error_code ec;
    if (fs::create_directory(p, ec)) {
      path_ = p.string();
      made.paths.push_back(path_);
      return;
    }
  }
  throw std::runtime_error("cannot make a temporary directory");
}

// Administrators exist on NT, but the share modes and the read-only attribute hold for them too.
// Wine keeps the read-only attribute as the file's permission bits, though, which its Unix
// user root ignores (wine names the Windows user after the Unix one).
bool runningAsRoot() {
  HMODULE ntdll = GetModuleHandleA("ntdll.dll");
  if (!ntdll || !GetProcAddress(ntdll, "wine_get_version")) return false;
  char user[256];
  DWORD n = sizeof user;
  return GetUserNameA(user, &n) && std::string(user) == "root";
}

bool limitFileSize(uint64_t) { return false; }

PinnedName::PinnedName(const std::string& path) {
  HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h != INVALID_HANDLE_VALUE) handle_ = h;
}

PinnedName::~PinnedName() {
  if (handle_) CloseHandle(static_cast<HANDLE>(handle_));
}

bool changeStatusOnly(const std::string& path) {
  DWORD attr = GetFileAttributesA(path.c_str());
  if (attr == INVALID_FILE_ATTRIBUTES) return false;
  attr ^= FILE_ATTRIBUTE_ARCHIVE;
  return SetFileAttributesA(path.c_str(), attr ? attr : FILE_ATTRIBUTE_NORMAL) != 0;
}

bool giveToAnotherUser(const std::string&) { return false; }  // no owners to give to here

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

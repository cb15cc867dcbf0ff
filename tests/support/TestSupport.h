// Shared test helpers: a temporary directory per test, whole-file read and write, and the
// assertion for "throws this class with this exact text".
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace testsupport {

using Bytes = std::vector<uint8_t>;

// The separator the program adds to paths on this platform, as a text.
inline const std::string kSeparator(1, zoClass::platform::separator());
// The system's text for an errno value, as the program's error messages show it.
std::string errnoText(int err);
// The errno of an open refused because another opener holds the file: a lock that cannot be had
// (EWOULDBLOCK) on POSIX, a sharing violation (EAGAIN, which the program maps it to) on NT.
extern const int kErrHeld;
// Text mode turns '\n' into CR LF on writing and back on reading (NT), or changes nothing.
extern const bool kCrLfText;
// The tests run on Windows NT (under wine when cross-built).
#ifdef _WIN32
inline constexpr bool kOnNt = true;
#else
inline constexpr bool kOnNt = false;
#endif
// A path written with '/' in the platform's own form ('\\' on NT).
inline std::string native(std::string path) {
  for (char& c : path)
    if (c == '/') c = zoClass::platform::separator();
  return path;
}

// A fresh directory under the system temporary directory, removed with its contents.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  // path() + kSeparator + name
  std::string file(const std::string& name) const;

 private:
  std::string path_;
};

class TempDirTest : public ::testing::Test {
 protected:
  TempDir tmp;
  std::string file(const std::string& name) const { return tmp.file(name); }
};

void writeFile(const std::string& path, const std::string& data);
void writeFile(const std::string& path, const Bytes& data);
std::string readFile(const std::string& path);
// A file the program writes in text mode (the log, bad packet descriptions), with its line ends
// as '\n': NT's text mode writes them as CR LF.
std::string readText(const std::string& path);
Bytes readBytes(const std::string& path);
bool fileExists(const std::string& path);
void makeDir(const std::string& path);
// The names in a directory, sorted, without "." and "..".
std::vector<std::string> listDir(const std::string& path);
// Removes the entries of dir whose names begin with prefix and end with suffix, directories with
// what they hold, as `rm -rf dir/prefix*suffix` does (without a shell, which NT lacks).
void removeEntries(const std::string& dir, const std::string& prefix = "",
                   const std::string& suffix = "");
bool runningAsRoot();
// Limits the size of the files this process writes, so that a write past bytes fails as on a full
// disk (POSIX: RLIMIT_FSIZE, SIGXFSZ ignored); 0 lifts the limit. false where there is no such
// limit (NT).
bool limitFileSize(uint64_t bytes);
// Makes a file read-only the way the platform keeps it (no write bits, or the read-only
// attribute).
void makeReadOnly(const std::string& path);
// Changes what the system keeps about a file but not its bytes or modification time: its mode
// on POSIX (the status-change time moves), its attributes on NT (the change time moves).
bool changeStatusOnly(const std::string& path);
// Gives the file to another user (nobody, 65534), as a sysop's chown -R does; false where that
// cannot be done (not root, or NT).
bool giveToAnotherUser(const std::string& path);
// A log text with the date of every start line replaced by <date> (an empty date stays), and
// the seconds of a run summary by <n> (a run may cross a second boundary).
std::string maskLogDates(const std::string& log);
// The path of an executable found on PATH, or "" when there is none.
std::string onPath(const std::string& name);

// Holds a lock on a file as another program sharing the file would, until destroyed: on POSIX a
// flock(2) lock from a child process, on NT an open that denies writing (shared) or everything
// (exclusive), which the system checks against every other open, this process's too. The
// constructor returns once the lock is held (held() true) or the child failed to take it.
class ForeignLock {
 public:
  ForeignLock(const std::string& path, bool exclusive);
  ~ForeignLock();
  ForeignLock(const ForeignLock&) = delete;
  ForeignLock& operator=(const ForeignLock&) = delete;
  bool held() const { return held_; }

 private:
  int pid_ = -1;
  int release_ = -1;        // write end of the pipe the child waits on
  void* handle_ = nullptr;  // NT: the other opener's handle, with its share mode
  bool held_ = false;
};

// Keeps the name of a file that others have open from being replaced or removed, as a program
// does on NT that opens it sharing reading and writing but not deleting. POSIX has no such
// thing: held() is false there.
class PinnedName {
 public:
  explicit PinnedName(const std::string& path);
  ~PinnedName();
  PinnedName(const PinnedName&) = delete;
  PinnedName& operator=(const PinnedName&) = delete;
  bool held() const { return handle_ != nullptr; }

 private:
  void* handle_ = nullptr;
};

// Holds an exclusive lock on a file through the flock(1) command, as an administrator's script
// would, until destroyed. held() is false when flock(1) could not take it or is missing (as on
// NT).
class FlockCommand {
 public:
  explicit FlockCommand(const std::string& path);
  ~FlockCommand();
  FlockCommand(const FlockCommand&) = delete;
  FlockCommand& operator=(const FlockCommand&) = delete;
  bool held() const { return held_; }

 private:
  int pid_ = -1;
  int release_ = -1;  // the command's standard input; closing it ends the command
  bool held_ = false;
};

// Delivers Ctrl-C (interrupt) or the break key to this process the way the system does: on POSIX
// SIGINT and SIGQUIT, on NT the console control events, on a thread of their own.
void deliverInterrupt();
void deliverBreak();

// Runs a shell command, returns its exit status; output to the given files when set.
int runCommand(const std::string& command);

}  // namespace testsupport

// Expects `statement` to throw `cls` whose what() is exactly `text`.
#define EXPECT_THROW_TEXT(statement, cls, text)                       \
  do {                                                                \
    bool thrown_ = false;                                             \
    try {                                                             \
      statement;                                                      \
    } catch (const cls& e_) {                                         \
      thrown_ = true;                                                 \
      EXPECT_STREQ(e_.what(), text);                                  \
    } catch (...) {                                                   \
      ADD_FAILURE() << "threw another exception than " #cls;          \
      thrown_ = true;                                                 \
    }                                                                 \
    if (!thrown_) ADD_FAILURE() << #statement " did not throw " #cls; \
  } while (0)

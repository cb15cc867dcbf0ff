// Runs the built program as a child process with its output redirected, for end-to-end tests.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace testsupport {

struct RunResult {
  int status = -1;  // exit status, or 128 + signal number
  std::string out;  // standard output
  std::string err;  // standard error
};

struct RunOptions {
  std::string cwd;                         // working directory (empty: unchanged)
  std::map<std::string, std::string> env;  // added to (or replacing in) the environment
  std::vector<std::string> unsetEnv = {"VAROKOPT", "NO_COLOR"};  // removed from it
  std::string program;                                           // empty: the built varok
  int timeoutSeconds = 60;                                       // killed with SIGKILL after this
  bool readerGone = false;  // stdout a pipe whose reader has gone (out empty)
  bool errToOut = false;    // stderr a second descriptor (handle) of stdout's file, as 2>&1 makes
};

// The path of the built program.
std::string varokBinary();

RunResult runProgram(const std::vector<std::string>& args, const RunOptions& options = {});

struct Kill {
  bool killed = false;  // the program was still running and was killed
  int status = 0;
};

// Starts the program in cwd with its output thrown away, kills it (SIGKILL, or TerminateProcess
// on NT) after the given time, and waits for it.
Kill runAndKill(const std::vector<std::string>& args, const std::string& cwd,
                std::chrono::microseconds after);
// The same, killed once ready() is true (asked every 10 ms) or after limit when it never is.
Kill runAndKillWhen(const std::vector<std::string>& args, const std::string& cwd,
                    const std::function<bool()>& ready, std::chrono::milliseconds limit);

}  // namespace testsupport

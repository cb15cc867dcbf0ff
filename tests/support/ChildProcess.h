// Running a piece of a test in a process of its own, for what changes process-wide state (signal
// handlers, the process's console, standard output) or ends the process. POSIX forks; NT starts
// the test binary again for the running test (see nt/ChildProcess.cpp), so there everything the
// test does before the call is done again in the child.
#pragma once

#include <functional>
#include <string>

namespace testsupport {

struct ChildResult {
  int status = -1;     // as waitpid reports it; on NT the exit code
  std::string output;  // what the child wrote to its standard output (NT: CR LF read as LF)

  bool exitedWith(int code) const;
  bool killedBy(int signal) const;
  std::string describe() const;  // for failure messages
};

// Runs body in a child process whose standard output the parent reads. The child
// ends with _exit(body()) unless body ends it another way; it writes no core file.
ChildResult runInChild(const std::function<int()>& body);

}  // namespace testsupport

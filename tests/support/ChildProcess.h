// Running a piece of a test in a forked child, for what changes process-wide state (signal
// handlers, the process's console, standard output) or ends the process.
#pragma once

#include <functional>
#include <string>

namespace testsupport {

struct ChildResult {
  int status = -1;     // as waitpid reports it
  std::string output;  // what the child wrote to its standard output

  bool exitedWith(int code) const;
  bool killedBy(int signal) const;
  std::string describe() const;  // for failure messages
};

// Runs body in a forked child whose standard output is a pipe read by the parent. The child
// ends with _exit(body()) unless body ends it another way; it writes no core file.
ChildResult runInChild(const std::function<int()>& body);

}  // namespace testsupport

// The runtime error of a run, as the run object and the entry point report it, and what a
// memory-access fault writes.
#pragma once

#include <cstdio>
#include <string>

namespace GrandVarok {

class Log;

// Prepares what a memory-access fault writes: the runtime-error line on standard output and,
// when log is not null, its line in that file. Called again whenever the log is opened.
void prepareFaultReport(std::FILE* log);

// Reports a runtime error: "Runtime error: %s\n" by the message output rule in light red and
// "! Runtime error: %s\n" in log (when it is open), each followed by the cause on a line of its
// own when there is one; the lines also go to standard error when that is another file. The
// exit status becomes 1.
void reportRuntimeError(Log& log, const char* text, const std::string& cause = std::string());

// A runtime error was reported since the last forgetRuntimeErrors (the exit status is 1).
bool runtimeErrorReported();
void forgetRuntimeErrors();

}  // namespace GrandVarok

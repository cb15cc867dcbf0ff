// The program's entry point, kept in the library so that tests reach it.
#pragma once

namespace GrandVarok {

// Sets the signal hooks, runs the run object in a guarded block and reports a runtime error.
// Returns the exit status: 0, or 1 when a runtime error ended the run.
int varokMain(int argc, char** argv);

// The hooks of the program: interrupt, break and abort print "Sorry, interrupt ignored!" (and
// the abort goes on), a memory-access fault reports a runtime error and ends the process with
// status 1. The dispatcher is installed first.
void setSignalHooks();

// Prepares what a memory-access fault writes: the runtime-error line on standard output and,
// while the log is open, its line in the log. Called again whenever the log is opened.
void prepareFaultReport();

// Reports a runtime error: "Runtime error: %s\n" by the message output rule in light red and
// "! Runtime error: %s\n" in the log (when it is open); the exit status becomes 1.
void reportRuntimeError(const char* text);

}  // namespace GrandVarok

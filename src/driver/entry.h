// The program's entry point, kept in the library so that tests reach it.
#pragma once

namespace GrandVarok {

// Sets the signal hooks, runs the run object in a guarded block and reports a runtime error.
// Returns the exit status: 0, or 1 when a runtime error ended the run.
int varokMain(int argc, char** argv);

}  // namespace GrandVarok

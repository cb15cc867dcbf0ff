// The program's entry point, kept in the library so that tests reach it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "lib/DateTime.h"

namespace GrandVarok {

// Sets the signal hooks, runs the run object in a guarded block and reports a runtime error.
// Returns the exit status: 0 for a clean run, 1 when a runtime error ended the run, 2 when the
// run did its job but a packet or bundle failed or a dupe packet could not be renamed.
//
// The run's clock (its start, date and time, and day number) is read from clock once, at
// start-up, and handed down; without clock, from the system clock.
int varokMain(int argc, char** argv);
int varokMain(int argc, char** argv, zoClass::RunClock (*clock)());

// The hooks of the program: interrupt, break and abort print "Sorry, interrupt ignored!" (and
// the abort goes on), a memory-access fault reports a runtime error and ends the process with
// status 1. The dispatcher is installed first.
void setSignalHooks();

}  // namespace GrandVarok

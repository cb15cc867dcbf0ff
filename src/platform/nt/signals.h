// The NT console control handler, reachable for the tests: the system calls it on a thread of
// its own for every console event.
#pragma once

namespace zoClass::platform {

// Handles one console control event (CTRL_C_EVENT, CTRL_BREAK_EVENT, ...) as the installed
// handler does: true when a hook took it, false when the system's default action follows.
bool handleConsoleEvent(unsigned long event);

}  // namespace zoClass::platform

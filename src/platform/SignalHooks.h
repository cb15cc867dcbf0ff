// The hooks of the signal dispatcher (platform.h: setInterruptHook and the others), kept alike
// by both systems' dispatchers, which call them from their handlers. Atomics: a handler may run
// on a thread of its own (NT) or between any two instructions (POSIX).
#pragma once

#include <atomic>

#include "platform/platform.h"

namespace zoClass::platform::hooks {

extern std::atomic<SignalHook> interruptHook;
extern std::atomic<SignalHook> breakHook;
extern std::atomic<SignalHook> abortHook;
extern std::atomic<FaultHook> faultHook;

}  // namespace zoClass::platform::hooks

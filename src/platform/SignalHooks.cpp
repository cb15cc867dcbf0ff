/*
 * Holds the process-wide hooks that the setters replace and the signal handlers read.
 */
#include "platform/SignalHooks.h"

namespace zoClass::platform {

namespace hooks {

// Constant-initialised, so they are already null before any dynamic initialiser runs.
std::atomic<SignalHook> interruptHook{nullptr};
std::atomic<SignalHook> breakHook{nullptr};
std::atomic<SignalHook> abortHook{nullptr};
std::atomic<FaultHook> faultHook{nullptr};

}  // namespace hooks

// A later call replaces the earlier hook; nothing is chained.
void setInterruptHook(SignalHook hook) { hooks::interruptHook.store(hook); }
void setBreakHook(SignalHook hook) { hooks::breakHook.store(hook); }
void setAbortHook(SignalHook hook) { hooks::abortHook.store(hook); }
void setFaultHook(FaultHook hook) { hooks::faultHook.store(hook); }

}  // namespace zoClass::platform

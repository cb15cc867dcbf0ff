// Break and fault handling of Windows NT. Ctrl-C and Ctrl-Break reach the console control
// handler, which the system calls on a thread of its own while the main flow goes on: the hooks
// are atomics, and the notice is written straight to the output handle, past the stream the main
// thread may be writing. Other console events (closing the window, logging off) keep their
// default. The abort arrives as the C runtime's SIGABRT; a memory-access fault is caught by the
// unhandled-exception filter, which writes the prepared report and ends the process.
#include "platform/nt/signals.h"

#include <io.h>
#include <windows.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <string>

#include "platform/SignalHooks.h"
#include "platform/nt/console.h"
#include "platform/platform.h"

namespace zoClass::platform {

namespace {

using hooks::abortHook;
using hooks::breakHook;
using hooks::faultHook;
using hooks::interruptHook;

// A text prepared for a handler. The length is cleared while the bytes change, so a handler
// that runs meanwhile writes nothing rather than half a text.
struct Prepared {
  static constexpr size_t kSize = 2048;
  char bytes[kSize];
  std::atomic<size_t> length{0};

  void set(const std::string& text) {
    length.store(0);
    size_t n = text.size() < kSize ? text.size() : kSize;
    std::memcpy(bytes, text.data(), n);
    length.store(n);
  }
};

Prepared notice;
Prepared faultScreen;
Prepared faultLog;
std::atomic<HANDLE> faultLogHandle{INVALID_HANDLE_VALUE};

// Ctrl-Break has no number of its own in the C runtime's signals on every compiler.
constexpr int kBreakSignal = 21;  // SIGBREAK

BOOL WINAPI onConsoleEvent(DWORD event) { return handleConsoleEvent(event) ? TRUE : FALSE; }

void onAbort(int sig) {
  if (SignalHook hook = abortHook.load()) hook(sig);
  // The abort is announced, not stopped: it goes on as the system does it (the C runtime ends
  // the process with status 3), also when it came from raise(), which would return.
  std::signal(SIGABRT, SIG_DFL);
  std::raise(SIGABRT);
}

// raise(SIGSEGV), and what the C runtime turns into it.
void onSegv(int) {
  if (FaultHook hook = faultHook.load()) hook();
  std::signal(SIGSEGV, SIG_DFL);
  std::raise(SIGSEGV);
}

LONG WINAPI onUnhandledException(EXCEPTION_POINTERS* info) {
  DWORD code = info && info->ExceptionRecord ? info->ExceptionRecord->ExceptionCode : 0;
  bool fault = code == EXCEPTION_ACCESS_VIOLATION || code == EXCEPTION_STACK_OVERFLOW ||
               code == EXCEPTION_IN_PAGE_ERROR || code == EXCEPTION_ARRAY_BOUNDS_EXCEEDED;
  if (fault) {
    if (FaultHook hook = faultHook.load()) hook();
  }
  return EXCEPTION_CONTINUE_SEARCH;
}

}  // namespace

bool handleConsoleEvent(unsigned long event) {
  SignalHook hook = nullptr;
  int sig = 0;
  if (event == CTRL_C_EVENT) {
    hook = interruptHook.load();
    sig = SIGINT;
  } else if (event == CTRL_BREAK_EVENT) {
    hook = breakHook.load();
    sig = kBreakSignal;
  }
  if (!hook) return false;
  hook(sig);
  return true;
}

void installSignalDispatcher() {
  SetConsoleCtrlHandler(onConsoleEvent, TRUE);
  std::signal(SIGABRT, onAbort);
  std::signal(SIGSEGV, onSegv);
  // The filter of a stack overflow runs on what is left of the stack: keep room for it.
  ULONG guarantee = 64 * 1024;
  SetThreadStackGuarantee(&guarantee);
  SetUnhandledExceptionFilter(onUnhandledException);
}

void setInterruptNotice(const std::string& text) { notice.set(text); }

void writeInterruptNotice() { writeNotice(notice.bytes, notice.length.load()); }

// The log's handle is taken now, not when the fault comes: the stream may be gone by then. The
// log is a text stream, so its text gets the CR LF line ends the stream would have written.
void setFaultReport(const std::string& screenText, std::FILE* log, const std::string& logText) {
  faultLogHandle.store(INVALID_HANDLE_VALUE);
  faultScreen.set(screenText);
  faultLog.set(redirectedText(logText));
  if (log) {
    std::fflush(log);
    faultLogHandle.store(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(log))));
  }
}

void reportFaultAndExit() {
  writeHandleText(faultScreen.bytes, faultScreen.length.load());
  HANDLE log = faultLogHandle.load();
  if (log != INVALID_HANDLE_VALUE) {
    // The log is open for appending: its end may have moved since the report was set.
    LARGE_INTEGER zero{};
    SetFilePointerEx(log, zero, nullptr, FILE_END);
    DWORD done = 0;
    WriteFile(log, faultLog.bytes, static_cast<DWORD>(faultLog.length.load()), &done, nullptr);
  }
  ExitProcess(1);
}

}  // namespace zoClass::platform

// The signal dispatcher of POSIX: SIGINT is the interrupt, SIGQUIT the break, SIGABRT the abort,
// SIGSEGV and SIGBUS the memory-access fault (but a SIGBUS in a mapped file view that was cut
// short is the view's: see mapping.cpp). SIGTERM keeps its default action. A handler may
// only do async-signal-safe work, so every text it writes is prepared in advance into a fixed
// buffer and written with write(2).
#include "platform/posix/signals.h"

#include <errno.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>

#include "platform/SignalHooks.h"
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
    size_t n = std::min(text.size(), kSize);
    std::memcpy(bytes, text.data(), n);
    length.store(n);
  }
};

Prepared notice;
Prepared faultScreen;
Prepared faultLog;
std::atomic<int> faultLogFd{-1};
std::atomic<unsigned> noticesWritten{0};
std::atomic<bool> consoleDrawing{false};
std::atomic<unsigned> noticesHeld{0};
std::atomic<int> outputEnd{static_cast<int>(OutputEnd::kLineStart)};
// The notice ends with a line end (escape sequences after it aside).
std::atomic<bool> noticeEndsLine{true};

// A stack overflow is a fault too; its handler needs a stack of its own to run on.
alignas(16) char faultStack[64 * 1024];

void writeAll(int fd, const char* data, size_t length) {
  while (length > 0) {
    ssize_t n = ::write(fd, data, length);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    data += n;
    length -= static_cast<size_t>(n);
  }
}

// The default action of sig, taken as soon as the handler returns (sig is blocked until then).
void raiseWithDefault(int sig) {
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = SIG_DFL;
  sigemptyset(&sa.sa_mask);
  sigaction(sig, &sa, nullptr);
  raise(sig);
}

void dispatch(int sig, siginfo_t* info, void*) {
  int savedErrno = errno;
  if (sig == SIGBUS && info && recoverMappedFault(info->si_addr)) {
    errno = savedErrno;
    return;
  }
  if (sig == SIGSEGV || sig == SIGBUS) {
    if (FaultHook hook = faultHook.load()) hook();
    raiseWithDefault(sig);
  } else {
    SignalHook hook = sig == SIGINT    ? interruptHook.load()
                      : sig == SIGQUIT ? breakHook.load()
                                       : abortHook.load();
    if (!hook) {
      raiseWithDefault(sig);
    } else {
      hook(sig);
      // The abort is announced, not stopped: it goes on as the system does it.
      if (sig == SIGABRT) raiseWithDefault(sig);
    }
  }
  errno = savedErrno;
}

}  // namespace

unsigned interruptNoticesWritten() { return noticesWritten.load(); }

std::string interruptNoticeText() { return std::string(notice.bytes, notice.length.load()); }

void installSignalDispatcher() {
  stack_t ss;
  std::memset(&ss, 0, sizeof ss);
  ss.ss_sp = faultStack;
  ss.ss_size = sizeof faultStack;
  sigaltstack(&ss, nullptr);

  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_sigaction = dispatch;
  // One handler at a time: a notice is never cut into by another notice or the fault report.
  sigemptyset(&sa.sa_mask);
  for (int sig : {SIGINT, SIGQUIT, SIGABRT, SIGSEGV, SIGBUS}) sigaddset(&sa.sa_mask, sig);
  for (int sig : {SIGINT, SIGQUIT, SIGABRT, SIGSEGV, SIGBUS}) {
    sa.sa_flags = SA_SIGINFO | SA_RESTART | (sig == SIGSEGV || sig == SIGBUS ? SA_ONSTACK : 0);
    sigaction(sig, &sa, nullptr);
  }
}

void setInterruptNotice(const std::string& text) {
  notice.set(text);
  // The last byte that is not part of an escape sequence ("ESC [ ... final").
  char last = '\n';
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\x1b' && i + 1 < text.size() && text[i + 1] == '[') {
      for (i += 2; i < text.size() && !(text[i] >= 0x40 && text[i] <= 0x7E); ++i) {
      }
      continue;
    }
    last = text[i];
  }
  noticeEndsLine.store(last == '\n');
}

void setConsoleDrawing(bool drawing) { consoleDrawing.store(drawing); }
unsigned heldInterruptNotices() { return noticesHeld.load(); }
unsigned takeHeldInterruptNotices() { return noticesHeld.exchange(0); }
void setOutputEnd(OutputEnd end) { outputEnd.store(static_cast<int>(end)); }

// The handler runs on the thread it interrupted, so while it runs the video is either drawing
// or it is not: nothing of it changes.
void writeInterruptNotice() {
  if (consoleDrawing.load()) {
    noticesHeld.fetch_add(1);
    return;
  }
  const int end = outputEnd.load();
  if (end == static_cast<int>(OutputEnd::kTerminalLine)) writeAll(STDOUT_FILENO, "\r\n", 2);
  if (end == static_cast<int>(OutputEnd::kFileLine)) writeAll(STDOUT_FILENO, "\n", 1);
  writeAll(STDOUT_FILENO, notice.bytes, notice.length.load());
  if (noticeEndsLine.load()) outputEnd.store(static_cast<int>(OutputEnd::kLineStart));
  noticesWritten.fetch_add(1);
}

// The log's descriptor is taken now, not in the handler: the stream may be gone by then. A log
// opened or closed later needs the report set again.
void setFaultReport(const std::string& screenText, std::FILE* log, const std::string& logText) {
  faultLogFd.store(-1);
  faultScreen.set(screenText);
  faultLog.set(logText);
  faultLogFd.store(log ? fileno(log) : -1);
}

void reportFaultAndExit() {
  writeAll(STDOUT_FILENO, faultScreen.bytes, faultScreen.length.load());
  int fd = faultLogFd.load();
  if (fd >= 0) writeAll(fd, faultLog.bytes, faultLog.length.load());
  _exit(1);
}

}  // namespace zoClass::platform

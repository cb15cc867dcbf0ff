// Every test here changes signal handlers, so each runs in a child process of its own.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/platform.h"
#include "support/ChildProcess.h"
#include "support/TestSupport.h"

using namespace zoClass;
using testsupport::runInChild;

namespace {

// A handler stores this and the interrupted code reads it back, which the language allows for a
// volatile sig_atomic_t.
volatile sig_atomic_t hookedSignal = 0;

int noticeHook(int sig) {
  hookedSignal = sig;
  platform::writeInterruptNotice();
  return 0;
}

// Ends the child from inside the handler; returning from a real fault would run the faulting
// instruction again.
void faultHook() { platform::reportFaultAndExit(); }

const char kNotice[] = "Sorry, interrupt ignored!\n";

// Uses write() and not stdio, so the text goes out at once and lands after any notice already
// written. The length leaves out the terminating zero: sizeof text is 9, so 8 bytes are sent.
void sayGoesOn() {
  const char text[] = "goes on\n";
  if (write(STDOUT_FILENO, text, sizeof text - 1) < 0) _exit(97);
}

}  // namespace

TEST(SignalsTest, InterruptAndBreakAreAnnouncedAndTheProgramGoesOn) {
  struct Row {
    const char* name;
    int sig;
    void (*setHook)(platform::SignalHook);
  } cases[] = {
      {"interrupt", SIGINT, platform::setInterruptHook},
      {"break", SIGQUIT, platform::setBreakHook},
  };
  for (const Row& row : cases) {
    SCOPED_TRACE(row.name);
    auto result = runInChild([&] {
      platform::installSignalDispatcher();
      platform::setInterruptNotice(kNotice);
      row.setHook(noticeHook);
      // raise() returns only after the handler has run, so hookedSignal is set by the time it is
      // compared below.
      raise(row.sig);
      raise(row.sig);  // a second time: the dispatcher is still in place
      sayGoesOn();
      return hookedSignal == row.sig ? 0 : 1;
    });
    EXPECT_TRUE(result.exitedWith(0)) << result.describe();
    EXPECT_EQ(result.output, std::string(kNotice) + kNotice + "goes on\n");
  }
}

// The signal has to kill the child before sayGoesOn() runs, hence the empty output.
TEST(SignalsTest, WithoutAHookTheSignalTakesItsDefaultAction) {
  for (int sig : {SIGINT, SIGQUIT, SIGABRT, SIGSEGV, SIGBUS}) {
    SCOPED_TRACE(strsignal(sig));
    auto result = runInChild([&] {
      platform::installSignalDispatcher();
      platform::setInterruptNotice(kNotice);
      // Hooks for the other signals change nothing.
      if (sig != SIGINT) platform::setInterruptHook(noticeHook);
      // For SIGINT only this hook is set, for SIGQUIT only the interrupt hook, and for the other
      // three signals both. A hook called for the wrong signal would print the notice and fail the
      // check for empty output.
      if (sig != SIGQUIT) platform::setBreakHook(noticeHook);
      raise(sig);
      sayGoesOn();
      return 0;
    });
    EXPECT_TRUE(result.killedBy(sig)) << result.describe();
    EXPECT_EQ(result.output, "");
  }
}

TEST(SignalsTest, AbortIsAnnouncedAndThenProceeds) {
  // The return type is spelled out because the body has no return statement to deduce int from.
  auto result = runInChild([]() -> int {
    platform::installSignalDispatcher();
    platform::setInterruptNotice(kNotice);
    platform::setAbortHook(noticeHook);
    std::abort();
  });
  EXPECT_TRUE(result.killedBy(SIGABRT)) << result.describe();
  EXPECT_EQ(result.output, kNotice);
}

// SIGTERM stays fatal and silent even with all four hooks set.
TEST(SignalsTest, TerminationKeepsItsDefaultAction) {
  auto result = runInChild([] {
    platform::installSignalDispatcher();
    platform::setInterruptNotice(kNotice);
    platform::setInterruptHook(noticeHook);
    platform::setBreakHook(noticeHook);
    platform::setAbortHook(noticeHook);
    platform::setFaultHook(faultHook);
    raise(SIGTERM);
    sayGoesOn();
    return 0;
  });
  EXPECT_TRUE(result.killedBy(SIGTERM)) << result.describe();
  EXPECT_EQ(result.output, "");
}

class FaultTest : public testsupport::TempDirTest {};

TEST_F(FaultTest, FaultWritesThePreparedReportAndEndsWithStatus1) {
  const std::string screen = "Runtime error: ! General protection fault!\n";
  const std::string logLine = "! Runtime error: ! General protection fault!\n";
  struct Row {
    const char* name;
    void (*fault)();
  } cases[] = {
      {"SIGSEGV", [] { raise(SIGSEGV); }},
      {"SIGBUS", [] { raise(SIGBUS); }},
      {"a write to a page without access",
       [] {
         // A page without access gives a real memory fault where the other rows only raise the
         // signal. The store goes through a volatile pointer so that the compiler can't drop it.
         void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
         if (page == MAP_FAILED) _exit(96);
         *static_cast<volatile char*>(page) = 1;
       }},
  };
  int n = 0;
  for (const Row& row : cases) {
    SCOPED_TRACE(row.name);
    // Each case gets a log of its own (1.log, 2.log, 3.log), since the file is opened for
    // appending and compared whole.
    std::string logPath = file(std::to_string(++n) + ".log");
    auto result = runInChild([&] {
      platform::installSignalDispatcher();
      std::FILE* log = std::fopen(logPath.c_str(), "a");
      if (!log) return 2;
      std::fputs("---- start\n", log);
      // Puts the start line in the file before the fault, so that the report is expected after it.
      std::fflush(log);
      platform::setFaultReport(screen, log, logLine);
      platform::setFaultHook(faultHook);
      row.fault();
      // Reached only when the fault did not end the child; 3 differs from the expected status 1.
      return 3;
    });
    EXPECT_TRUE(result.exitedWith(1)) << result.describe();
    EXPECT_EQ(result.output, screen);
    EXPECT_EQ(testsupport::readFile(logPath), "---- start\n" + logLine);
  }
}

// With a null log the log line is dropped and must not turn up on the screen either.
TEST(SignalsTest, FaultReportWithoutALogGoesToTheScreenOnly) {
  auto result = runInChild([] {
    platform::installSignalDispatcher();
    platform::setFaultReport("fault\n", nullptr, "never written\n");
    platform::setFaultHook(faultHook);
    raise(SIGSEGV);
    return 3;
  });
  EXPECT_TRUE(result.exitedWith(1)) << result.describe();
  EXPECT_EQ(result.output, "fault\n");
}

namespace {

// Being volatile, the limit must be read on every call, so the compiler can't treat the recursion
// as endless.
volatile int depthLimit = 1 << 30;  // never reached: the stack ends first

// Each call holds at least 1 KB of stack, so a stack of 8 MB is gone within 8192 calls. Reading
// frame[0] after the inner call keeps the frame alive and stops the recursion from becoming a
// loop.
int recurse(int depth) {
  if (depth >= depthLimit) return 0;
  volatile char frame[1024];
  frame[0] = static_cast<char>(depth);
  return recurse(depth + 1) + frame[0];
}

}  // namespace

// With the normal stack used up, the handler needs another stack to run on, so this passes only if
// the dispatcher has arranged one.
TEST(SignalsTest, StackOverflowIsReportedToo) {
  rlimit stack;
  if (getrlimit(RLIMIT_STACK, &stack) != 0 || stack.rlim_cur == RLIM_INFINITY)
    GTEST_SKIP() << "the stack has no limit here, so it cannot overflow";
  auto result = runInChild([] {
    platform::installSignalDispatcher();
    platform::setFaultReport("fault\n", nullptr, "");
    platform::setFaultHook(faultHook);
    return recurse(0);
  });
  EXPECT_TRUE(result.exitedWith(1)) << result.describe();
  EXPECT_EQ(result.output, "fault\n");
}

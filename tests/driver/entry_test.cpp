// The hooks change signal handling and end the process, so each case runs in a child process.
#include "driver/entry.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <string>

#include "driver/Log.h"
#include "support/ChildProcess.h"
#include "support/TestSupport.h"

using namespace GrandVarok;
using testsupport::runInChild;

namespace {

const char kFaultLine[] = "Runtime error: ! General protection fault!\n";
const char kFaultLogLine[] = "! Runtime error: ! General protection fault!\n";
const char kNotice[] = "Sorry, interrupt ignored!\n";

}  // namespace

TEST(EntryTest, InterruptAndBreakAreIgnored) {
  auto result = runInChild([] {
    setSignalHooks();
    testsupport::deliverInterrupt();
    testsupport::deliverBreak();
    testsupport::deliverInterrupt();
    return 5;
  });
  EXPECT_TRUE(result.exitedWith(5)) << result.describe();
  EXPECT_EQ(result.output, std::string(kNotice) + kNotice + kNotice);
}

TEST(EntryTest, AbortIsAnnouncedAndProceeds) {
  auto result = runInChild([] {
    setSignalHooks();
    raise(SIGABRT);
    return 5;
  });
  EXPECT_TRUE(result.killedBy(SIGABRT)) << result.describe();
  EXPECT_EQ(result.output, kNotice);
}

class EntryFaultTest : public testsupport::TempDirTest {};

TEST_F(EntryFaultTest, FaultReportsARuntimeErrorAndEndsWithStatus1) {
  struct Row {
    const char* name;
    bool logOpen;
  } cases[] = {{"log closed", false}, {"log open", true}};
  for (const Row& row : cases) {
    SCOPED_TRACE(row.name);
    std::string log = file(std::string(row.name) + ".log");
    auto result = runInChild([&] {
      setSignalHooks();
      Log opened;  // open until the fault
      if (row.logOpen) {
        opened.open(log.c_str());
        opened.line("---- start\n");
        prepareFaultReport(opened.stream());
      }
      raise(SIGSEGV);
      return 5;
    });
    EXPECT_TRUE(result.exitedWith(1)) << result.describe();
    EXPECT_EQ(result.output, kFaultLine);
    if (row.logOpen)
      EXPECT_EQ(testsupport::readText(log), std::string("---- start\n") + kFaultLogLine);
    else
      EXPECT_FALSE(testsupport::fileExists(log));
  }
}

TEST_F(EntryFaultTest, RuntimeErrorGoesToTheLogWhenItIsOpen) {
  std::string log = file("varok.log");
  auto result = runInChild([&] {
    Log opened;
    reportRuntimeError(opened, "before the log");
    opened.open(log.c_str());
    reportRuntimeError(opened, "Incorrect PktTo address");
    return 0;
  });
  EXPECT_TRUE(result.exitedWith(0)) << result.describe();
  EXPECT_EQ(result.output,
            "Runtime error: before the log\nRuntime error: Incorrect PktTo address\n");
  EXPECT_EQ(testsupport::readText(log), "! Runtime error: Incorrect PktTo address\n");
}

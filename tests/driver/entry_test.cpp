// The hooks change signal handling and end the process, so each case runs in a child process.
#include "driver/entry.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <ctime>
#include <string>
#include <vector>

#include "driver/Log.h"
#include "driver/RuntimeError.h"
#include "lib/DateTime.h"
#include "lib/coding.h"
#include "platform/platform.h"
#include "support/ChildProcess.h"
#include "support/PacketBuilder.h"
#include "support/TestSupport.h"

using namespace GrandVarok;
using testsupport::runInChild;

namespace {

// One report in two forms: the output gets it bare, the log gets it with "! " in front.
const char kFaultLine[] = "Runtime error: ! General protection fault!\n";
const char kFaultLogLine[] = "! Runtime error: ! General protection fault!\n";
const char kNotice[] = "Sorry, interrupt ignored!\n";

// The run's clock of the test: 26 March 2002 at 09:05:07, and how often it was read.
int clockReads = 0;
zoClass::RunClock testClock() {
  ++clockReads;
  zoClass::RunClock clock;
  // The start time stays real; the date and the day number below are pinned.
  clock.started = std::time(nullptr);
  clock.now = zoClass::DateTime(2002, 3, 26, 9, 5, 7);
  clock.today = zoClass::dbDayNumber(clock.now);
  return clock;
}

}  // namespace

TEST(EntryTest, InterruptAndBreakAreIgnored) {
  auto result = runInChild([] {
    setSignalHooks();
    testsupport::deliverInterrupt();
    testsupport::deliverBreak();
    // The second interrupt shows that the hook still holds after it has fired once. If the first
    // delivery had put the default action back, this one would end the child before its return.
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
  // Status 5 would mean that the abort was swallowed. The hook may print its notice, but the child
  // must still die of the signal.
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
    // The name differs per row, so the row with the closed log can show that no file was created.
    std::string log = file(std::string(row.name) + ".log");
    auto result = runInChild([&] {
      setSignalHooks();
      Log opened;  // open until the fault
      if (row.logOpen) {
        opened.open(log.c_str());
        // Written before the fault and expected in the file ahead of the report, so the fault must
        // not lose earlier log text.
        opened.line("---- start\n");
        prepareFaultReport(opened.stream());
      }
      raise(SIGSEGV);
      // Reached only if the fault hook returns; status 5 instead of 1 would show that.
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
  // The report made before open() is missing here and is not added later, while the output has
  // both: an open log does not take reports away from the output.
  EXPECT_EQ(testsupport::readText(log), "! Runtime error: Incorrect PktTo address\n");
}

// The run reads its clock once, at start-up: its day stamps both databases and every record it
// stores, its date and time head the run's block in the log.
TEST_F(EntryFaultTest, TheRunsClockIsReadOnce) {
  const std::string in = file("in");
  testsupport::makeDir(in);
  std::string config = "PktDir " + in + "\nDupeArea DUPES\nPktFrom 2:345/678\nPktTo 2:345/678\n" +
                       "Log " + file("varok.log") + "\nDupeBase " + file("dupes") + "\n";
  testsupport::writeFile(file("varok.cfg"), config);
  // One packet with one message, so both databases must end up with a single record.
  testsupport::packetOf({testsupport::numberedEcho(1)}).write(in + "/00000001.pkt");
  auto result = runInChild([&] {
    std::vector<std::string> args = {"varok", "-q", "-c", file("varok.cfg")};
    std::vector<char*> argv;
    // The pointers lead into the strings of args, which must stay unchanged until varokMain
    // returns. The closing null is not counted in the argument count.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int status = varokMain(static_cast<int>(args.size()), argv.data(), testClock);
    // The child counts in its own memory, so the count travels in the exit status: one read and
    // status 0 give 10, two reads would give 20, one read and status 2 would give 12.
    return clockReads * 10 + status;
  });
  EXPECT_TRUE(result.exitedWith(10)) << result.describe();  // one read, status 0
  for (const char* name : {"dupes", "dupes.pdb"}) {
    SCOPED_TRACE(name);
    testsupport::Bytes b = testsupport::readBytes(file(name));
    // The last fixed field read below is two bytes at offset 10, hence 12 bytes.
    ASSERT_GE(b.size(), 12u);
    EXPECT_EQ(zoClass::getU16(b.data() + 4), 14191);   // the day stamp
    EXPECT_EQ(zoClass::getU16(b.data() + 10), 14191);  // the day of the first record
    // The file itself says where its index starts; the record count lies in bytes 4 to 7 from
    // there, so the file must reach 8 bytes past that start.
    uint32_t index = zoClass::getU32(b.data() + 6);
    ASSERT_LE(index + 8u, b.size());
    EXPECT_EQ(zoClass::getU32(b.data() + index + 4), 1u);  // one record
  }
  // The date's form follows the system's national settings, so the expected text is built with
  // them instead of being spelled out.
  std::string pinned = zoClass::nationalText(zoClass::platform::nationalSettings(),
                                             zoClass::DateTime(2002, 3, 26, 9, 5, 7));
  std::string log = testsupport::readText(file("varok.log"));
  EXPECT_EQ(log.substr(0, log.find('\n')), "---- " + pinned);
}

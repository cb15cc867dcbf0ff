// The interrupt notice on output that goes to a file or a pipe: it stands on a line of its own
// whatever the output before it left. Each case changes the signal handling, so it runs in a
// process of its own; the notice comes as the system delivers it.
#include <gtest/gtest.h>

#include <string>

#include "platform/platform.h"
#include "support/ChildProcess.h"
#include "support/TestSupport.h"

using namespace zoClass;

namespace {

int noticeHook(int) {
  platform::writeInterruptNotice();
  return 0;
}

void plain(const char* text) {
  platform::writeStdout(text, std::string(text).size());
  platform::flushStdout();
}

}  // namespace

TEST(InterruptNoticeTest, RedirectedOutputGetsTheNoticeOnALineOfItsOwn) {
  struct Row {
    const char* name;
    const char* before;
    const char* after;
    const char* output;
  } cases[] = {
      {"after a whole line", "one\n", "two\n", "one\nSorry, interrupt ignored!\ntwo\n"},
      {"within a line", "one", " two\n", "one\nSorry, interrupt ignored!\n two\n"},
      {"first of all", "", "one\n", "Sorry, interrupt ignored!\none\n"},
  };
  for (const Row& row : cases) {
    SCOPED_TRACE(row.name);
    auto result = testsupport::runInChild([&] {
      platform::installSignalDispatcher();
      platform::setInterruptNotice("Sorry, interrupt ignored!\n");
      platform::setInterruptHook(noticeHook);
      plain(row.before);
      testsupport::deliverInterrupt();
      plain(row.after);
      return 0;
    });
    EXPECT_TRUE(result.exitedWith(0)) << result.describe();
    EXPECT_EQ(result.output, row.output);
  }
}

#include "driver/Log.h"

#include <gtest/gtest.h>

#include <string>

#include "lib/zoExcept.h"
#include "support/TestSupport.h"

using namespace GrandVarok;
using testsupport::readFile;
using testsupport::readText;

namespace {

// theLog belongs to the process: every test leaves it closed.
class LogTest : public testsupport::TempDirTest {
 protected:
  ~LogTest() override { theLog.close(); }
};

}  // namespace

TEST_F(LogTest, AppendsAndWritesNothingWhileClosed) {
  testsupport::writeFile(file("varok.log"), "earlier run\n");
  logLine("lost %d\n", 1);
  openLog(file("varok.log").c_str());
  logStartLine();
  logLine("! Error while handle %s:\n    %s\n", "/in/0000abcd.pkt", "broken");
  // Written out at once: another reader sees the lines while the log is still open.
  std::string text = readText(file("varok.log"));
  theLog.close();
  logLine("lost %d\n", 2);
  EXPECT_EQ(readText(file("varok.log")), text);
  EXPECT_EQ(testsupport::maskLogDates(text),
            "earlier run\n---- <date>\n! Error while handle /in/0000abcd.pkt:\n    broken\n");
}

TEST_F(LogTest, OtherWritersAreDenied) {
  openLog(file("varok.log").c_str());
  EXPECT_THROW_TEXT(openLog(file("varok.log").c_str()), zoClass::zoExcStream,
                    ("zoExcStream: Open error: " +
                     testsupport::errnoText(testsupport::kErrHeld)).c_str());
  testsupport::ForeignLock other(file("varok.log"), false);
  EXPECT_FALSE(other.held());
}

TEST_F(LogTest, LongLinesAreCutToTheBuffer) {
  openLog(file("varok.log").c_str());
  std::string longText(100000, 'x');
  logLine("%s\n", longText.c_str());
  theLog.close();
  EXPECT_EQ(readText(file("varok.log")), std::string(65535, 'x'));
}

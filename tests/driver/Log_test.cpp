/*
 * Exercises the run log on a real file in a temporary directory. Text is added after what the file
 * holds, lines sent while the log is closed are dropped, and a second writer is refused for as
 * long as the first has the file open.
 */
#include "driver/Log.h"

#include <gtest/gtest.h>

#include <string>

#include "lib/zoExcept.h"
#include "support/TestSupport.h"

using namespace GrandVarok;
using testsupport::readFile;
using testsupport::readText;

namespace {

class LogTest : public testsupport::TempDirTest {
 protected:
  Log log;
};

}  // namespace

TEST_F(LogTest, AppendsAndWritesNothingWhileClosed) {
  testsupport::writeFile(file("varok.log"), "earlier run\n");
  log.line("lost %d\n", 1);
  log.open(file("varok.log").c_str());
  log.startLine(zoClass::DateTime().now());
  log.line("! Error while handle %s:\n    %s\n", "/in/0000abcd.pkt", "broken");
  // Written out at once: another reader sees the lines while the log is still open.
  std::string text = readText(file("varok.log"));
  log.close();
  log.line("lost %d\n", 2);
  // Equal to the text read before close(), so closing adds nothing and the line sent after it is
  // lost.
  EXPECT_EQ(readText(file("varok.log")), text);
  EXPECT_EQ(testsupport::maskLogDates(text),
            "earlier run\n---- <date>\n! Error while handle /in/0000abcd.pkt:\n    broken\n");
}

TEST_F(LogTest, OtherWritersAreDenied) {
  log.open(file("varok.log").c_str());
  Log second;
  EXPECT_THROW_TEXT(
      second.open(file("varok.log").c_str()), zoClass::zoExcStream,
      ("zoExcStream: Open error: " + testsupport::errnoText(testsupport::kErrHeld)).c_str());
  testsupport::ForeignLock other(file("varok.log"), false);
  EXPECT_FALSE(other.held());
}

TEST_F(LogTest, LongLinesAreCutToTheBuffer) {
  log.open(file("varok.log").c_str());
  // 100000 letters and a newline go in and 65535 letters come out, so the newline is cut off too.
  std::string longText(100000, 'x');
  log.line("%s\n", longText.c_str());
  log.close();
  EXPECT_EQ(readText(file("varok.log")), std::string(65535, 'x'));
}

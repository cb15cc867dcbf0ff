// Kills a process that keeps writing a database at random moments: every file it leaves must
// open, and hold every record of the last write-back that was completed.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <string>
#include <thread>

#include "support/DbTestSupport.h"
#include "support/TestSupport.h"

using namespace dbtest;

namespace {

std::string stressBinary() { return std::string(VAROK_TOOLS_DIR) + "/dbstress"; }

uint32_t lastCompleted(const std::string& progress) {
  std::string text = testsupport::readFile(progress);
  size_t end = text.rfind('\n');
  if (end == std::string::npos) return 0;
  size_t begin = end == 0 ? std::string::npos : text.rfind('\n', end - 1);
  begin = begin == std::string::npos ? 0 : begin + 1;
  return static_cast<uint32_t>(std::stoul(text.substr(begin, end - begin)));
}

class DbStressTest : public testsupport::TempDirTest {};

}  // namespace

// Twenty kills in two settings: a large index that nearly every run grows, so that most of the
// time goes into writing a moved index; and an index that never grows, written back in place.
TEST_F(DbStressTest, KilledAtAnyMomentTheDatabaseStillOpens) {
  if (access(stressBinary().c_str(), X_OK) != 0) GTEST_SKIP() << "dbstress is not built";
  struct Setting {
    const char* what;
    const char* growBy;
    const char* firstRun;
  } settings[] = {{"index moved", "25", "80001"}, {"index in place", "25", "1000"}};
  std::random_device seeder;
  unsigned seed = seeder();
  SCOPED_TRACE(testing::Message() << "seed " << seed);
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> pause(5, 400);
  for (const Setting& setting : settings) {
    SCOPED_TRACE(setting.what);
    std::string db = file(std::string(setting.what) + "."), progress = db + "progress";
    // One whole run first, so that there is a write-back to check even when the kills come
    // early (a slow build may need long for the large first run).
    std::string command = "'" + stressBinary() + "' '" + db + "' '" + progress + "' 20 0 100000 " +
                          setting.growBy + " " + setting.firstRun;
    ASSERT_EQ(testsupport::runCommand(command), 0);
    uint32_t checked = 0;
    for (int kill = 0; kill < 10; ++kill) {
      SCOPED_TRACE(testing::Message() << "kill " << kill);
      pid_t pid = fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        execl(stressBinary().c_str(), "dbstress", db.c_str(), progress.c_str(), "20", "20",
              "100000", setting.growBy, setting.firstRun, static_cast<char*>(nullptr));
        _exit(127);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(pause(random)));
      ::kill(pid, SIGKILL);
      int status = 0;
      waitpid(pid, &status, 0);
      ASSERT_TRUE(WIFSIGNALED(status)) << "dbstress ended by itself with " << status;

      uint32_t completed = lastCompleted(progress);
      try {
        MessageDb t(db.c_str(), 100000, 25, kToday);
        EXPECT_GE(t.used(), completed);
        for (uint32_t i = 0; i < completed; ++i) {
          DData out(0, 0);
          ASSERT_NE(t.find(DData(i * 2654435761u, i), out), 0u)
              << "record " << i << " of " << completed;
          ASSERT_EQ(out.path.str(), "path " + std::to_string(i));
        }
      } catch (const MessageDb::zoHTException& e) {
        FAIL() << "the file left behind does not open: " << e.what();
      }
      checked = completed;
    }
    EXPECT_GT(checked, 0u);
  }
}

// Two copies of the program at once: the second is refused while the first holds the
// databases or the log, and neither loses or damages anything. The first run is held still
// (SIGSTOP) once it has opened the file in question, so the overlap does not hang on timing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "lib/Str.h"
#include "lib/zoExcept.h"
#include "support/PacketBuilder.h"
#include "support/PacketTestUtil.h"
#include "support/RunProgram.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;
using testsupport::PacketBuilder;
using testsupport::PktMsg;
using testsupport::RunOptions;
using testsupport::RunResult;

namespace {

PktMsg echo(int n, const std::string& path) {
  return PktMsg{.areaTag = "TEST.ECHO",
                .subject = "Message " + std::to_string(n),
                .msgid = zoClass::formatText(32, "1:234/56 %08x", static_cast<unsigned>(n)),
                .body = std::string(300, 'x') + "\r",
                .path = {path}};
}

// The program running in the background, its output going to a file.
class Background {
 public:
  Background(const std::vector<std::string>& args, const std::string& out) {
    pid_ = fork();
    if (pid_ == 0) {
      int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fd >= 0) {
        dup2(fd, STDOUT_FILENO);
        dup2(fd, STDERR_FILENO);
      }
      std::string program = testsupport::varokBinary();
      std::vector<char*> argv{program.data()};
      for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(program.c_str(), argv.data());
      _exit(127);
    }
  }
  ~Background() {
    if (pid_ > 0 && !waited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  // Waits until the process has path open and locked, then stops it there. False when it ended
  // first. (Open alone is not enough: a process stopped between its open and its lock holds no
  // lock, and a second run would rightly take the file.)
  bool stopWhenOpen(const std::string& path) {
    std::string want = fs::canonical(path).string();
    struct stat st;
    if (::stat(want.c_str(), &st) != 0) return false;
    for (int tries = 0; tries < 200000; ++tries) {
      std::error_code ec;
      if (holds(want, ec) && locks(st.st_ino)) {
        kill(pid_, SIGSTOP);
        int status = 0;
        waitpid(pid_, &status, WUNTRACED);
        if (!WIFSTOPPED(status)) {
          waited_ = true;
          return false;
        }
        // A busy machine may let it close the file between the look and the stop.
        std::error_code again;
        return holds(want, again) && locks(st.st_ino);
      }
      if (ec) return false;  // the process is gone
      int status;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        waited_ = true;
        return false;
      }
    }
    return false;
  }
  // The process holds a lock on the file with this inode (a line of /proc/locks: number, kind,
  // mode, access, pid, device:inode, range).
  bool locks(ino_t inode) const {
    std::ifstream locks("/proc/locks");
    std::string line;
    const std::string pid = " " + std::to_string(pid_) + " ";
    const std::string ino = ":" + std::to_string(inode) + " ";
    while (std::getline(locks, line))
      if (line.find(pid) != std::string::npos && line.find(ino) != std::string::npos) return true;
    return false;
  }
  // The process has the file at want open.
  bool holds(const std::string& want, std::error_code& ec) const {
    for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid_) + "/fd", ec)) {
      std::error_code ec2;
      if (fs::read_symlink(fd.path(), ec2).string() == want) return true;
    }
    return false;
  }
  // Lets it go on and waits for its end; the exit status, or 128 + signal.
  int finish() {
    kill(pid_, SIGCONT);
    int status = 0;
    waitpid(pid_, &status, 0);
    waited_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

 private:
  pid_t pid_ = -1;
  bool waited_ = false;
};

class ConcurrencyE2eTest : public testsupport::TempDirTest {
 protected:
  void SetUp() override {
    testsupport::makeDir(in);
    testsupport::makeDir(file("in2"));
    // Enough packets that the first run is still busy when it is stopped; a third of the
    // messages are dupes of earlier ones.
    int serial = 0;
    for (int p = 1; p <= 80; ++p) {
      PacketBuilder b;
      for (int i = 0; i < 20; ++i) {
        if (serial > 0 && i % 3 == 2)
          b.add(echo(1 + (serial * 7 + p) % serial, "9/" + std::to_string(p)));
        else
          b.add(echo(++serial, "234/56"));
      }
      b.write(in + "/" + zoClass::formatText(16, "%08X.pkt", static_cast<unsigned>(p)));
    }
    messages = serial;
  }

  // A configuration over dir with the given log and database base name.
  std::string config(const std::string& name, const std::string& dir, const std::string& log,
                     const std::string& dupeBase) {
    testsupport::writeFile(file(name), "PktDir " + dir +
                                           "\nDupeArea DUPES\nPktFrom 2:345/678\nPktTo "
                                           "2:345/678\nLog " +
                                           log + "\nDupeBase " + dupeBase + "\n");
    return file(name);
  }

  // Every message of TEST.ECHO in the inbound, counted by subject.
  std::map<std::string, int> messagesIn(const std::string& dir) {
    std::map<std::string, int> count;
    for (const auto& name : testsupport::listDir(dir)) {
      if (name.size() != 12 || name.substr(8) != ".pkt") continue;
      packettest::ReadResult r = packettest::readPacket(dir + "/" + name);
      EXPECT_EQ(r.end, GrandVarok::pMsg::Status::kEnd) << name;
      for (auto& m : r.messages)
        if (m.areaTag() == "TEST.ECHO") ++count[m.subject.str()];
    }
    return count;
  }

  std::string in = file("in");
  int messages = 0;
};

}  // namespace

TEST_F(ConcurrencyE2eTest, SecondRunIsRefusedAndNothingIsLost) {
  const std::string log = file("varok.log"), dupes = file("dupes");
  std::string first = config("first.cfg", in, log, dupes);
  struct Row {
    const char* name;
    std::string held;  // the file the first run is stopped with
    std::vector<std::string> args;
    std::string out;
  } rows[] = {
      // The same configuration: the log is the first shared file the second run opens.
      {"log",
       log,
       {"-q", "-c", first},
       "Runtime error: Error opening log-file " + log + "\n    " + log +
           ": in use by another run\n"},
      // A log of its own, the same databases.
      {"message database",
       dupes,
       {"-q", "-c", config("second.cfg", file("in2"), file("second.log"), dupes)},
       "Runtime error: Error creating db file\n    " + dupes + ": in use by another run\n"},
      {"statistics with -S",
       dupes,
       {"-q", "-S", "-c", config("second.cfg", file("in2"), file("second.log"), dupes)},
       "Runtime error: Error creating db file\n    " + dupes + ": in use by another run\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    fs::remove_all(in);
    testsupport::makeDir(in);
    SetUp();
    for (const char* f : {"dupes", "dupes.pdb", "dupes.sdb", "dupes.jnl", "varok.log"})
      fs::remove(file(f));
    // The databases exist before the first run starts, so that it can be stopped with them open.
    testsupport::writeFile(log, "");
    ASSERT_EQ(
        testsupport::runProgram({"-q", "-c", config("empty.cfg", file("in2"), log, dupes)}).status,
        0);
    std::string logBefore = testsupport::readFile(log);

    Background run(std::vector<std::string>{"-q", "-c", first}, file("first.out"));
    if (!run.stopWhenOpen(row.held)) GTEST_SKIP() << "the first run ended before it could be held";
    RunResult second = testsupport::runProgram(row.args);
    EXPECT_EQ(second.out, row.out);
    EXPECT_EQ(second.status, 1);
    EXPECT_EQ(run.finish(), 0) << testsupport::readFile(file("first.out"));
    EXPECT_EQ(testsupport::readFile(file("first.out")), "");

    // The first run did its whole job: every message once, every packet whole.
    std::map<std::string, int> got = messagesIn(in);
    EXPECT_EQ(static_cast<int>(got.size()), messages);
    for (const auto& [subject, n] : got) EXPECT_EQ(n, 1) << subject;
    // Its log holds only its own lines; its databases open.
    std::string logText = testsupport::readFile(log);
    EXPECT_EQ(logText.substr(0, logBefore.size()), logBefore);
    EXPECT_EQ(logText.find("Runtime error"), std::string::npos) << logText;
    RunResult stats = testsupport::runProgram({"-q", "-S", "-c", first});
    EXPECT_EQ(stats.status, 0);
    EXPECT_NE(stats.out.find(zoClass::formatText(64, "Message db contains %6d messages", messages)),
              std::string::npos)
        << stats.out;
  }
}

// The poll cycle as a node runs it: Varok after every mailer session, the tosser now and then.
// A packet that a run handled and left for the tosser is left alone by every later run; a
// packet that comes again after the toss is a dupe packet; another file under a handled
// packet's name is a new packet.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/PacketBuilder.h"
#include "support/RunProgram.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;
using testsupport::Bytes;
using testsupport::listDir;
using testsupport::makeDir;
using testsupport::numberedEcho;
using testsupport::packetOf;
using testsupport::PktMsg;
using testsupport::readBytes;
using testsupport::readFile;
using testsupport::RunOptions;
using testsupport::RunResult;
using testsupport::writeFile;

namespace {

class PollCycleTest : public testsupport::TempDirTest {
 protected:
  void SetUp() override {
    makeDir(in);
    makeDir(msgs);
  }

  void config(const std::vector<std::string>& lines = {}) {
    std::string text = "PktDir " + in + "\nDupeArea DUPES\nPktFrom 2:345/678\nPktTo 2:345/678\n" +
                       "Address 2:345/678\nLog " + file("varok.log") + "\nDupeBase " +
                       file("db/dupes") + "\n";
    for (const auto& l : lines) text += l + "\n";
    makeDir(file("db"));
    writeFile(file("varok.cfg"), text);
  }
  RunResult run(const std::vector<std::string>& options) {
    RunOptions o;
    o.cwd = tmp.path();
    o.env["LC_ALL"] = "C";
    std::vector<std::string> args = {"-c", file("varok.cfg")};
    args.insert(args.end(), options.begin(), options.end());
    RunResult r = testsupport::runProgram(args, o);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    return r;
  }
  std::string inbound(const std::string& name) const { return in + "/" + name; }

  // An inbound with a packet that is kept as it came, one with a dupe cut out of it (its first
  // copy in the packet before), a whole copy of the first under another name (a dupe packet),
  // and so a report.
  void arrive() {
    packetOf({numberedEcho(1), numberedEcho(2)}).write(inbound("00000001.pkt"));
    packetOf({numberedEcho(3), numberedEcho(1, "234/56 99"), numberedEcho(4)})
        .write(inbound("00000002.pkt"));
    fs::copy_file(inbound("00000001.pkt"), inbound("00000003.pkt"));
    packetOf({PktMsg{.subject = "Netmail"}}).write(inbound("00000004.pkt"));
  }

  // Every file of the inbound, the message area and the databases, byte for byte.
  std::map<std::string, Bytes> snapshot() const {
    std::map<std::string, Bytes> all;
    for (const std::string& dir : {in, msgs, file("db")})
      for (const auto& name : listDir(dir))
        if (name.find(".sdb") == std::string::npos)
          all[dir + "/" + name] = readBytes(dir + "/" + name);
    return all;
  }

  std::string in = file("in");
  std::string msgs = file("msgs");
};

// A second and a third run before the toss change nothing: no packet renamed, deleted or
// rewritten, no report, no database record; they say how many packets they left alone.
TEST_F(PollCycleTest, RunsBeforeTheTossChangeNothing) {
  struct Row {
    const char* name;
    std::vector<std::string> lines, options;
  } rows[] = {
      {"plain", {}, {"-q"}},
      {"--killpkt", {}, {"-q", "--killpkt"}},
      {"--noren", {}, {"-q", "--noren"}},
      {"--nokill", {}, {"-q", "--nokill"}},
      {"MsgArea", {"MsgArea " + msgs}, {"-q"}},
      {"MsgArea, --killpkt", {"MsgArea " + msgs}, {"-q", "--killpkt"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    fs::remove_all(in);
    fs::remove_all(msgs);
    fs::remove_all(file("db"));
    makeDir(in);
    makeDir(msgs);
    config(row.lines);
    arrive();
    run(row.options);
    std::map<std::string, Bytes> first = snapshot();
    for (int again = 0; again < 2; ++again) {
      RunResult r = run(row.options);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(snapshot(), first) << "run " << again + 2;
    }
    size_t packets = 0;
    for (const auto& name : listDir(in)) packets += name.size() == 12 && name.substr(8) == ".pkt";
    std::string log = testsupport::readText(file("varok.log"));
    size_t left = log.rfind("$ Left for the tosser: ");
    ASSERT_NE(left, std::string::npos) << log;
    EXPECT_EQ(log.substr(left, log.find('\n', left) - left),
              "$ Left for the tosser: " + std::to_string(packets) + " packets handled before");
    EXPECT_NE(log.rfind("$ Total packets       0\n"), std::string::npos);
  }
}

// The tosser takes what the run left; the links send the same packets again, byte for byte,
// under the same names and with the same modification times: each is a dupe packet. Another
// packet under a name the run left is new, its messages checked as always.
TEST_F(PollCycleTest, SentAgainAfterTheTossIsADupePacketAnotherFileIsNew) {
  config();
  arrive();
  std::map<std::string, Bytes> arrived;
  for (const auto& name : listDir(in)) arrived[name] = readBytes(inbound(name));
  run({"-q"});
  for (const auto& name : listDir(in)) fs::remove(inbound(name));  // the toss

  for (const auto& [name, bytes] : arrived) {
    writeFile(inbound(name), bytes);
    // What a mailer does: the sender's file time.
    fs::last_write_time(inbound(name), fs::file_time_type(std::chrono::seconds(1000000000)));
  }
  run({"-q"});
  EXPECT_EQ(listDir(in), (std::vector<std::string>{"00000001.DUP", "00000002.DUP", "00000003.DUP",
                                                   "00000004.DUP"}));
  for (const auto& name : listDir(in)) fs::remove(inbound(name));

  // The same names again, new packets: one with a dupe of a message seen before.
  packetOf({numberedEcho(5), numberedEcho(2, "234/56 77")}).write(inbound("00000001.pkt"));
  run({"-q"});
  EXPECT_EQ(testsupport::asText(readBytes(inbound("00000001.pkt"))),
            testsupport::asText(packetOf({numberedEcho(5)}).bytes()));
}

// A packet the run left, whose mode is changed since (its status-change time moves), is in
// doubt: renamed as a dupe packet is, even with --killpkt, never deleted.
TEST_F(PollCycleTest, PacketChangedOnlyInItsStatusIsRenamedNeverDeleted) {
  config();
  arrive();
  run({"-q"});
  ASSERT_TRUE(testsupport::changeStatusOnly(inbound("00000002.pkt")));
  Bytes left = readBytes(inbound("00000002.pkt"));
  run({"-q", "--killpkt"});
  EXPECT_EQ(readBytes(inbound("00000002.DUP")), left);
  EXPECT_FALSE(testsupport::fileExists(inbound("00000002.pkt")));
  EXPECT_TRUE(testsupport::fileExists(inbound("00000001.pkt")));
}

// Without the list of handled packets (removed, or damaged) no packet is deleted: what a run
// wrote itself is known as such, and every other dupe packet is renamed, not deleted.
TEST_F(PollCycleTest, LostListOfHandledPacketsDeletesNoPacket) {
  for (const char* how : {"removed", "damaged"}) {
    SCOPED_TRACE(how);
    fs::remove_all(in);
    fs::remove_all(file("db"));
    makeDir(in);
    config();
    arrive();
    run({"-q"});
    std::vector<std::string> names = listDir(in);
    std::map<std::string, Bytes> left;
    for (const auto& name : names) left[name] = readBytes(inbound(name));
    if (std::string(how) == "removed")
      fs::remove(file("db/dupes.hpl"));
    else
      writeFile(file("db/dupes.hpl"), "VHPL damaged");
    run({"-q", "--killpkt"});
    for (const auto& [name, bytes] : left) {
      std::string dup = name.substr(0, 8) + ".DUP";
      EXPECT_EQ(readBytes(inbound(dup)), bytes) << name;
    }
  }
}

}  // namespace

// The poll cycle as a node runs it: Varok after every mailer session, the tosser now and then.
// A packet that a run handled and left for the tosser is left alone by every later run; a
// packet that comes again after the toss is a dupe packet; another file under a handled
// packet's name is a new packet.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <iostream>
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

  // Every file of the inbound, the message area and the databases, byte for byte; the
  // statistics (totals and links) aside, which count every run.
  std::map<std::string, Bytes> snapshot() const {
    std::map<std::string, Bytes> all;
    for (const std::string& dir : {in, msgs, file("db")})
      for (const auto& name : listDir(dir))
        if (name.find(".sdb") == std::string::npos && name.find(".sdl") == std::string::npos)
          all[dir + "/" + name] = readBytes(dir + "/" + name);
    return all;
  }

  // The tosser takes the files named tossed, and the links send files (name, bytes). On POSIX a
  // new file often gets the inode number of a file just removed, which its birth time tells
  // apart. NT tells files by their file reference, whose sequence part wine does not give (it is
  // the inode number there): the new files are made before the toss, so that they are other
  // files there too.
  void tossAndSendAgain(const std::vector<std::string>& tossed,
                        const std::map<std::string, Bytes>& files) {
    makeDir(file("arriving"));
    if (testsupport::kOnNt)
      for (const auto& [name, bytes] : files) writeFile(file("arriving/" + name), bytes);
    for (const auto& name : tossed) fs::remove(inbound(name));
    for (const auto& [name, bytes] : files)
      if (testsupport::kOnNt)
        fs::rename(file("arriving/" + name), inbound(name));
      else
        writeFile(inbound(name), bytes);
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

// A packet left for the tosser that the tosser holds while the next run looks at it (its lock,
// or on NT its sharing mode) is left alone as quietly as any other: no error, nothing changed.
TEST_F(PollCycleTest, APacketLeftForTheTosserAndHeldByItStaysWithoutAnError) {
  config();
  arrive();
  run({"-q"});
  std::map<std::string, Bytes> first = snapshot();
  RunResult r;
  {
    // NT: the tosser's sharing mode keeps the test from reading the packet too.
    testsupport::ForeignLock tosser(inbound("00000002.pkt"), true);
    ASSERT_TRUE(tosser.held());
    r = run({"-q"});
  }
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(snapshot(), first);
  std::string log = testsupport::readText(file("varok.log"));
  EXPECT_EQ(log.find("! "), std::string::npos) << log;
  EXPECT_NE(log.rfind("$ Total packets       0\n"), std::string::npos) << log;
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
  tossAndSendAgain(listDir(in), arrived);
  for (const auto& [name, bytes] : arrived) {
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

// A packet the run left keeps its place for the tosser whatever happens to its identity while
// its bytes stay: touched, given to another owner or mode, moved out and back. Nothing of the
// inbound, the areas or the databases changes, with --killpkt too. The same bytes in another file
// (a copy restored by hand, a packet sent again before any run saw the toss) are a dupe packet,
// renamed and never deleted.
TEST_F(PollCycleTest, PacketThatChangedOnlyItsIdentityStaysForTheTosser) {
  const std::string aside = file("aside");
  struct Row {
    const char* name;
    std::function<bool(const std::string&)> change;  // false: cannot be done here
    bool renamed;
  } rows[] = {
      {"touch",
       [](const std::string& p) {
         fs::last_write_time(p, fs::last_write_time(p) + std::chrono::hours(1));
         return true;
       },
       false},
      {"chmod", [](const std::string& p) { return testsupport::changeStatusOnly(p); }, false},
      {"chown", [](const std::string& p) { return testsupport::giveToAnotherUser(p); }, false},
      {"moved out and back",
       [&](const std::string& p) {
         fs::rename(p, aside);
         fs::rename(aside, p);
         return true;
       },
       false},
      {"a copy restored by hand",
       [&](const std::string& p) {
         fs::copy_file(p, aside);
         fs::rename(aside, p);
         return true;
       },
       true},
      {"sent again before a run saw the toss",
       [&](const std::string& p) {
         std::string name = p.substr(in.size() + 1);
         tossAndSendAgain({name}, {{name, readBytes(p)}});
         return true;
       },
       true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    fs::remove_all(in);
    fs::remove_all(file("db"));
    makeDir(in);
    config();
    arrive();
    run({"-q"});
    std::map<std::string, Bytes> before = snapshot();
    const std::string list = file("db/dupes.hpl"), packets = file("db/dupes.pdb");
    before.erase(list);  // its entries follow the files
    bool changed = true;
    for (const auto& name : listDir(in))
      if (name.substr(8) == ".pkt") changed = row.change(inbound(name)) && changed;
    if (!changed) {
      std::cout << "[ row left out: " << row.name << " cannot be done here ]\n";
      continue;
    }
    std::map<std::string, Bytes> expected = before;
    if (row.renamed) {
      for (const auto& name : listDir(in))
        if (name.substr(8) == ".pkt") {
          expected.erase(inbound(name));
          expected[inbound(name.substr(0, 8) + ".DUP")] = before[inbound(name)];
        }
      expected.erase(packets);
    }
    run({"-q", "--killpkt"});
    std::map<std::string, Bytes> after = snapshot();
    after.erase(list);
    if (row.renamed) after.erase(packets);
    EXPECT_EQ(after, expected);
    std::string log = testsupport::readText(file("varok.log"));
    if (row.renamed)
      EXPECT_NE(log.find("$ Dupe packet " + in + testsupport::kSeparator + "00000001.pkt" +
                         ": the bytes of a packet left for the tosser, in another file"),
                std::string::npos)
          << log;
    else
      EXPECT_NE(log.rfind("$ Total packets       0\n"), std::string::npos) << log;
  }
}

// A reboot may number the disks anew (LVM, loop, dm): the inbound's file system comes back under
// another device number, every inode and birth time as it was. The packets left for the tosser
// stay where they are, with --killpkt too. As root, with two loop devices.
TEST_F(PollCycleTest, ARemountUnderAnotherDeviceNumberLeavesThePacketsAlone) {
  if (testsupport::kOnNt) GTEST_SKIP() << "loop devices and mounts are Linux's";
  if (!testsupport::runningAsRoot()) GTEST_SKIP() << "mounting a loop device needs root";
  const std::string image = file("disk.img"), spare = file("spare.img"), mnt = file("mnt");
  if (testsupport::runCommand("truncate -s 16M " + image + " " + spare + " && mkfs.ext4 -q -F " +
                              image + " >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "no mkfs.ext4 to make a file system";
  makeDir(mnt);
  auto attach = [&](const std::string& img) {
    std::string out = file("loop.out");
    if (testsupport::runCommand("losetup -f --show " + img + " >" + out + " 2>/dev/null") != 0)
      return std::string();
    std::string dev = testsupport::readText(out);
    while (!dev.empty() && dev.back() == '\n') dev.pop_back();
    return dev;
  };
  std::string first = attach(image);
  if (first.empty()) GTEST_SKIP() << "no loop device to attach (losetup -f failed)";
  if (testsupport::runCommand("mount " + first + " " + mnt) != 0) {
    testsupport::runCommand("losetup -d " + first);
    GTEST_SKIP() << "cannot mount a loop device here";
  }
  in = mnt + "/in";
  makeDir(in);
  config();
  arrive();
  run({"-q"});
  std::map<std::string, Bytes> before = snapshot();
  // The same file system again, on another loop device: the first one is taken meanwhile.
  testsupport::runCommand("umount " + mnt + " && losetup -d " + first);
  std::string taken = attach(spare), second = attach(image);
  ASSERT_FALSE(second.empty());
  ASSERT_EQ(testsupport::runCommand("mount " + second + " " + mnt), 0);
  run({"-q", "--killpkt"});
  std::map<std::string, Bytes> after = snapshot();
  testsupport::runCommand("umount " + mnt + " && losetup -d " + second +
                          (taken.empty() ? "" : " && losetup -d " + taken));
  before.erase(file("db/dupes.hpl"));
  after.erase(file("db/dupes.hpl"));
  EXPECT_EQ(after, before);
  EXPECT_NE(first, second);
  std::string log = testsupport::readText(file("varok.log"));
  EXPECT_NE(log.rfind("$ Total packets       0\n"), std::string::npos) << log;
}

// Without the list of handled packets (removed, or damaged) no packet is deleted: what a run
// wrote itself is known as such, and every other dupe packet is renamed, not deleted. The run
// says so once and writes the list again, even when it leaves no packet.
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
    std::string log = testsupport::readText(file("varok.log"));
    std::string warning = "! List of handled packets " + file("db/dupes.hpl") + " is " +
                          (std::string(how) == "removed" ? "missing" : "damaged") +
                          ": no dupe packet is deleted\n";
    EXPECT_NE(log.find(warning), std::string::npos) << log;
    // The run wrote the list anew: the next one is sure again, says nothing of it, and deletes
    // a dupe packet with --killpkt, and so does the one after it.
    for (int again = 0; again < 2; ++again) {
      fs::copy_file(inbound("00000001.DUP"),
                    inbound("0000000" + std::to_string(5 + again) + ".pkt"));
      run({"-q", "--killpkt"});
      EXPECT_FALSE(
          testsupport::fileExists(inbound("0000000" + std::to_string(5 + again) + ".pkt")));
      EXPECT_FALSE(
          testsupport::fileExists(inbound("0000000" + std::to_string(5 + again) + ".DUP")));
    }
    log = testsupport::readText(file("varok.log"));
    EXPECT_EQ(log.find(warning), log.rfind(warning)) << log;
  }
}

}  // namespace

// The node of examples/node run as a sysop would run it, with Debian's crashmail as the tosser:
// its configurations moved under a temporary root, varok-poll setup making the directories,
// packets written by crashwrite dropped into the inbound the way binkd completes a received
// file, and varok-poll process after each session. Every message that is not a dupe must reach
// its area once, every dupe report the DUPES area, and nothing crashmail's BAD area, with the
// reports as dupe packets from the pseudo link and as stored messages alike.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "bundle/Unpack.h"
#include "support/PacketBuilder.h"
#include "support/RunProgram.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;
using testsupport::Bytes;
using testsupport::joinPackets;
using testsupport::listDir;
using testsupport::makeDir;
using testsupport::onPath;
using testsupport::readBytes;
using testsupport::readFile;
using testsupport::RunOptions;
using testsupport::RunResult;
using testsupport::writeFile;

namespace {

constexpr char kUplink[] = "2:5020/1";
constexpr char kOwn[] = "2:5020/9999";

std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
    text.replace(at, from.size(), to);
  return text;
}

class NodeE2eTest : public testsupport::TempDirTest {
 protected:
  void SetUp() override {
    for (const char* tool : {"crashwrite", "crashmail", "faketime", "flock"})
      if (onPath(tool).empty())
        GTEST_SKIP() << tool << " is not installed (Debian packages crashmail, faketime)";
  }

  std::string root(const std::string& path) const { return file("root" + path); }
  std::string inbound() const { return root("/var/spool/ftn/inb"); }

  // The example's files under the temporary root: every /etc/, /var/ and /run/ path moved.
  void install(const std::string& varokCfg) {
    auto copy = [&](const std::string& name, const std::string& to) {
      std::string text = readFile(std::string(VAROK_SOURCE_DIR) + "/examples/node/" + name);
      for (const char* top : {"/etc/", "/var/", "/run/"}) text = replaceAll(text, top, root(top));
      fs::create_directories(fs::path(to).parent_path());
      writeFile(to, text);
    };
    copy(varokCfg, root("/etc/varok/varok.cfg"));
    copy("crashmail.prefs", root("/var/lib/crashmail/crashmail.prefs"));
    copy("binkd.cfg", root("/etc/binkd/binkd.cfg"));
    copy("varok-poll", root("/usr/sbin/varok-poll"));
    fs::permissions(root("/usr/sbin/varok-poll"),
                    fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                        fs::perms::others_read | fs::perms::others_exec);
    RunResult r = poll("setup");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
  }

  RunResult poll(const std::string& step) {
    RunOptions o;
    o.cwd = tmp.path();
    o.program = "/bin/sh";
    o.env["LC_ALL"] = "C";
    o.env["VAROK"] = varok;
    o.env["POLL_USER"] = pollUser;
    return testsupport::runProgram({root("/usr/sbin/varok-poll"), step}, o);
  }

  // The command of binkd's exec line, run as binkd runs it (sh -c) under the poll's user.
  RunResult execLine() {
    std::string cfg = readFile(root("/etc/binkd/binkd.cfg"));
    size_t at = cfg.find("\nexec \"");
    if (at == std::string::npos) return RunResult{};
    at += 7;
    std::string command = cfg.substr(at, cfg.find('"', at) - at);
    command = replaceAll(command, "/usr/local/sbin/varok-poll", root("/usr/sbin/varok-poll"));
    RunOptions o;
    o.cwd = "/";
    o.program = onPath("setpriv");
    o.env["LC_ALL"] = "C";
    o.env["VAROK"] = varok;
    return testsupport::runProgram(
        {"--reuid=" + pollUser, "--regid=" + pollUser, "--init-groups", "/bin/sh", "-c", command},
        o);
  }

  // One echomail message of FIDOTEST written by crashwrite at the given second (its MSGID and
  // date come from the clock), in a packet from the uplink.
  Bytes message(int second, const std::string& subject, const std::string& area = "FIDOTEST") {
    std::string dir = file("made/" + std::to_string(written++));
    makeDir(file("made"));
    makeDir(dir);
    writeFile(file("text.txt"), "Text of " + subject + ".\n");
    char when[32];
    std::snprintf(when, sizeof when, "2002-03-05 08:%02d:%02d", second / 60, second % 60);
    std::vector<std::string> args = {"-f", when, onPath("crashwrite"), "DIR", dir};
    args.insert(args.end(), {"FROMNAME", "Ann Example", "FROMADDR", kUplink});
    args.insert(args.end(), {"SUBJECT", subject, "TEXT", file("text.txt")});
    args.insert(args.end(), {"PKTFROMADDR", kUplink, "PKTTOADDR", kOwn});
    if (area.empty())
      args.insert(args.end(), {"TONAME", "Ann Sysop", "TOADDR", kOwn});
    else
      args.insert(args.end(), {"AREA", area, "TONAME", "All"});
    RunOptions o;
    o.program = onPath("faketime");
    o.env["LC_ALL"] = "C";
    RunResult r = testsupport::runProgram(args, o);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    std::vector<std::string> made = listDir(dir);
    EXPECT_EQ(made.size(), 1u);
    return made.empty() ? Bytes() : readBytes(dir + "/" + made[0]);
  }

  // As binkd ends a session: each file is written into the temporary inbound and renamed into
  // the inbound once complete.
  void session(const std::map<std::string, Bytes>& files) {
    for (const auto& [name, bytes] : files) {
      std::string part = root("/var/spool/ftn/inb/incomplete/") + name;
      writeFile(part, bytes);
      fs::rename(part, inbound() + "/" + name);
    }
  }

  // The subjects of the stored messages of a crashmail area, with how often each came.
  std::map<std::string, int> subjects(const std::string& area) {
    std::map<std::string, int> count;
    std::string dir = root("/var/spool/ftn/msg/" + area);
    for (const auto& name : listDir(dir)) {
      std::string m = readFile(dir + "/" + name);
      if (m.size() < 190) continue;  // a high-water mark
      std::string subject = m.substr(72, 72);
      ++count[subject.substr(0, subject.find('\0'))];
    }
    return count;
  }

  int written = 0;
  std::string varok = testsupport::varokBinary();
  std::string pollUser = "varok-test-nobody";  // setup hands no directory to anyone
};

#ifndef _WIN32
// The poll's own user, made for the test where it is missing; empty where none can be made.
std::string unprivilegedUser() {
  const std::string name = "varok-test-ftn";
  auto exists = [&] {
    RunOptions o;
    o.program = "/usr/bin/id";
    return testsupport::runProgram({name}, o).status == 0;
  };
  if (exists()) return name;
  std::string useradd = onPath("useradd").empty() ? "/usr/sbin/useradd" : onPath("useradd");
  RunOptions o;
  o.program = useradd;
  testsupport::runProgram({"--system", "--no-create-home", "--shell", "/usr/sbin/nologin", name},
                          o);
  return exists() ? name : std::string();  // another test may have made it meanwhile
}
#endif

TEST_F(NodeE2eTest, TwoPollsTossEveryMessageOnceAndEveryReportIntoTheDupeArea) {
  for (const char* cfg : {"varok.cfg", "varok-msgarea.cfg"}) {
    SCOPED_TRACE(cfg);
    fs::remove_all(file("root"));
    install(cfg);
    if (!onPath("binkd").empty()) {
      // binkd reads the example's configuration, exec line included.
      RunOptions o;
      o.program = onPath("binkd");
      RunResult r = testsupport::runProgram({"-d", root("/etc/binkd/binkd.cfg")}, o);
      EXPECT_EQ(r.status, 0) << r.out << r.err;
      EXPECT_NE(r.out.find("\"/usr/local/sbin/varok-poll process\" on \"*.pkt\""),
                std::string::npos)
          << r.out;
    }

    Bytes one = message(1, "One"), two = message(2, "Two"), three = message(3, "Three");
    Bytes four = message(4, "Four"), five = message(5, "Five");
    Bytes net = message(6, "Private", "");
    Bytes first = joinPackets({one, two, three});

    session({{"0000a001.pkt", first}, {"0000a002.pkt", joinPackets({four, two, net})}});
    RunResult r = poll("process");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(listDir(inbound()), std::vector<std::string>{"incomplete"}) << r.err;

    // The uplink sends the first packet again, and what it had sent before in new packets.
    session({{"0000a001.pkt", first},
             {"0000a003.pkt", joinPackets({five, one})},
             {"0000a004.pkt", joinPackets({three, four})}});
    r = poll("process");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(listDir(inbound()), (std::vector<std::string>{"0000a001.DUP", "incomplete"}));
    EXPECT_EQ(readBytes(inbound() + "/0000a001.DUP"), first);

    EXPECT_EQ(subjects("fidotest"),
              (std::map<std::string, int>{
                  {"One", 1}, {"Two", 1}, {"Three", 1}, {"Four", 1}, {"Five", 1}}));
    EXPECT_EQ(subjects("dupes"),
              (std::map<std::string, int>{{"One", 1}, {"Two", 1}, {"Three", 1}, {"Four", 1}}));
    EXPECT_EQ(subjects("netmail"), (std::map<std::string, int>{{"Private", 1}}));
    EXPECT_TRUE(subjects("bad").empty());
    // Nothing goes out: not to the pseudo point, and the uplink sent everything else.
    EXPECT_TRUE(listDir(root("/var/spool/ftn/outb")).empty());
    std::string log = readFile(root("/var/log/varok/varok.log"));
    EXPECT_EQ(log.find("! "), std::string::npos) << log;
  }
}

TEST_F(NodeE2eTest, APollAfterAFailedTossTossesWhatVarokHadHandledFirst) {
  install("varok.cfg");
  Bytes one = message(1, "One"), two = message(2, "Two"), three = message(3, "Three");
  Bytes four = message(4, "Four");
  session({{"0000a001.pkt", joinPackets({one, two})}});
  ASSERT_EQ(poll("process").status, 0);

  // The area cannot be written: crashmail gives up and leaves the packets Varok has handled.
  // Seen again by Varok, they would hold nothing but dupes.
  std::string area = root("/var/spool/ftn/msg/fidotest");
  fs::rename(area, area + ".aside");
  writeFile(area, "");
  session({{"0000a002.pkt", joinPackets({three, one})}});
  RunResult r = poll("process");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("toss failed"), std::string::npos) << r.err;
  EXPECT_TRUE(testsupport::fileExists(inbound() + "/0000a002.pkt"));

  // Mended; meanwhile the uplink has sent a dupe of a message that waits in the inbound.
  fs::remove(area);
  fs::rename(area + ".aside", area);
  session({{"0000a003.pkt", joinPackets({four, three})}});
  r = poll("process");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(listDir(inbound()), std::vector<std::string>{"incomplete"});
  EXPECT_EQ(subjects("fidotest"),
            (std::map<std::string, int>{{"One", 1}, {"Two", 1}, {"Three", 1}, {"Four", 1}}));
  EXPECT_EQ(subjects("dupes"), (std::map<std::string, int>{{"One", 1}, {"Three", 1}}));
  EXPECT_TRUE(subjects("bad").empty());
}

#ifndef _WIN32
// The node as it runs on a Debian system: setup as root gives the directories to the user of
// binkd, and binkd's exec line runs the poll as that user after every session, with echomail in
// ZIP bundles beside plain packets. Varok, crashmail (its lock beside its preferences) and the
// poll's state must all work in what that user may write.
TEST_F(NodeE2eTest, ThePollRunsAsBinkdsUserWithBundles) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to make the poll's user and run as it";
  if (onPath("setpriv").empty()) GTEST_SKIP() << "setpriv is missing (Debian package util-linux)";
  if (onPath("zip").empty()) GTEST_SKIP() << "zip is not installed (Debian package zip)";
  if (!GrandVarok::readsInProcess(GrandVarok::ArchiveType::kZip))
    GTEST_SKIP() << "this build reads no ZIP bundle itself (built without libarchive)";
  pollUser = unprivilegedUser();
  if (pollUser.empty()) GTEST_SKIP() << "no user can be made here (useradd failed)";
  // The user must reach the tree and the program: both live under the temporary directory.
  ASSERT_EQ(chmod(tmp.path().c_str(), 0755), 0);
  varok = root("/usr/bin/varok");
  fs::create_directories(root("/usr/bin"));
  fs::copy_file(testsupport::varokBinary(), varok);
  install("varok.cfg");

  auto bundle = [&](const std::string& name, const std::map<std::string, Bytes>& packets) {
    std::string dir = file("bundle-" + name);
    makeDir(dir);
    std::vector<std::string> args = {"-q", "-j", file(name)};
    for (const auto& [pkt, bytes] : packets) {
      writeFile(dir + "/" + pkt, bytes);
      args.push_back(dir + "/" + pkt);
    }
    RunOptions o;
    o.program = onPath("zip");
    RunResult r = testsupport::runProgram(args, o);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    return readBytes(file(name));
  };
  // binkd, running as the poll's user, writes the files it receives as that user.
  auto received = [&](const std::map<std::string, Bytes>& files) {
    session(files);
    RunOptions o;
    o.program = "/bin/chown";
    for (const auto& [name, bytes] : files)
      EXPECT_EQ(testsupport::runProgram({pollUser + ":", inbound() + "/" + name}, o).status, 0);
  };
  Bytes one = message(1, "One"), two = message(2, "Two"), three = message(3, "Three");
  Bytes four = message(4, "Four"), five = message(5, "Five");
  received({{"0000fff6.mo0", bundle("a.zip", {{"0000a001.pkt", joinPackets({one, two})},
                                              {"0000a002.pkt", joinPackets({three})}})},
            {"0000a003.pkt", joinPackets({four})}});
  RunResult r = execLine();
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(listDir(inbound()), std::vector<std::string>{"incomplete"}) << r.err;

  // The uplink sends the first bundle's messages again, inside a bundle and out of one.
  received({{"0000fff6.tu0", bundle("b.zip", {{"0000b001.pkt", joinPackets({five, one})}})},
            {"0000b002.pkt", joinPackets({two, three})}});
  r = execLine();
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(listDir(inbound()), std::vector<std::string>{"incomplete"}) << r.err;
  EXPECT_EQ(
      subjects("fidotest"),
      (std::map<std::string, int>{{"One", 1}, {"Two", 1}, {"Three", 1}, {"Four", 1}, {"Five", 1}}));
  EXPECT_EQ(subjects("dupes"), (std::map<std::string, int>{{"One", 1}, {"Two", 1}, {"Three", 1}}));
  EXPECT_TRUE(subjects("bad").empty());
  std::string log = readFile(root("/var/log/varok/varok.log"));
  EXPECT_EQ(log.find("! "), std::string::npos) << log;
  // What the runs wrote belongs to the poll's user, and crashmail's lock is gone.
  struct stat st {};
  ASSERT_EQ(stat(root("/var/lib/varok/dupes").c_str(), &st), 0);
  EXPECT_NE(st.st_uid, 0u);
  EXPECT_FALSE(testsupport::fileExists(root("/var/lib/crashmail/crashmail.prefs.busy")));
}
#endif

}  // namespace

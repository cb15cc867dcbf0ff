// Interplay with an independent FidoNet tosser (Debian's crashmail): packets written by
// crashwrite go through the program, and what it leaves (rewritten packets and its dupe packet)
// is tossed by crashmail into *.MSG areas. Every packet must toss without being refused, every
// message that is not a dupe must arrive exactly once, and the dupe reports arrive in the dupe
// area.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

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

constexpr char kOwn[] = "2:5020/9999";

class CrashmailTest : public testsupport::TempDirTest {
 protected:
  void SetUp() override {
    for (const char* tool : {"crashwrite", "crashmail", "faketime"})
      if (onPath(tool).empty())
        GTEST_SKIP() << tool << " is not installed (Debian packages crashmail and faketime)";
    for (const char* dir : {"in", "made", "areas/test", "areas/dupes", "areas/net", "areas/bad",
                            "out", "tmp", "pktdir"})
      makeDir(file(dir));
  }

  RunResult tool(const std::vector<std::string>& args, const std::string& program) {
    RunOptions o;
    o.cwd = tmp.path();
    o.env["LC_ALL"] = "C";
    o.program = program;
    return testsupport::runProgram(args, o);
  }

  // One message written by crashwrite at the given second of 5 March 2002 (its MSGID serial
  // and its date come from the clock), into a packet from pktFrom to the own address.
  Bytes crashwrite(int second, const std::string& subject, const std::string& area,
                   const std::string& pktFrom) {
    std::string dir = file("made/" + std::to_string(written++));
    makeDir(dir);
    writeFile(file("text.txt"), "Text of " + subject + ".\nSecond line.\n");
    // -f stops the clock: the MSGID serial and the date must not move on under a slow machine.
    std::vector<std::string> args = {
        "-f",
        "2002-03-05 08:00:" + std::string(second < 10 ? "0" : "") + std::to_string(second),
        onPath("crashwrite"),
        "DIR",
        dir,
        "FROMNAME",
        "Ann Example",
        "FROMADDR",
        "2:5020/1",
        "SUBJECT",
        subject,
        "TEXT",
        file("text.txt"),
        "PKTFROMADDR",
        pktFrom,
        "PKTTOADDR",
        kOwn};
    if (area.empty()) {
      args.insert(args.end(), {"TONAME", "Test Sysop", "TOADDR", kOwn});
    } else {
      args.insert(args.end(), {"AREA", area, "TONAME", "All"});
    }
    RunResult r = tool(args, onPath("faketime"));
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    std::vector<std::string> made = listDir(dir);
    EXPECT_EQ(made.size(), 1u);
    return made.empty() ? Bytes() : readBytes(dir + "/" + made[0]);
  }

  void writeConfigs() {
    std::string in = file("in");
    writeFile(file("varok.cfg"), "PktDir " + in + "\nDupeArea DUPES\nPktFrom " + kOwn + "\nPktTo " +
                                     kOwn + "\nAddress " + kOwn + "\nLog " + file("varok.log") +
                                     "\nDupeBase " + file("dupes") + "\n");
    auto q = [](const std::string& s) { return "\"" + s + "\""; };
    writeFile(file("crashmail.prefs"),
              "SYSOP \"Test Sysop\"\nLOGFILE " + q(file("crashmail.log")) + "\nLOGLEVEL 5\n" +
                  "DUPEFILE " + q(file("crashmail.dupes")) + " 1000\nDUPEMODE IGNORE\n" +
                  "DEFAULTZONE 2\nINBOUND " + q(in) + "\nOUTBOUND " + q(file("out")) +
                  "\nTEMPDIR " + q(file("tmp")) + "\nCREATEPKTDIR " + q(file("tmp")) +
                  "\nPACKETDIR " + q(file("pktdir")) + "\nSTATSFILE " + q(file("crashmail.stats")) +
                  "\nNOROUTE\nAKA " + kOwn + "\n" + "NETMAIL \"NETMAIL\" " + kOwn + " MSG " +
                  q(file("areas/net")) + "\n" + "AREA \"BAD\" " + kOwn + " MSG " +
                  q(file("areas/bad")) + "\n" + "AREA \"TEST.ECHO\" " + kOwn + " MSG " +
                  q(file("areas/test")) + "\n" + "AREA \"DUPES\" " + kOwn + " MSG " +
                  q(file("areas/dupes")) + "\n");
  }

  // The subjects of the stored messages of an area, with how often each came.
  std::map<std::string, int> subjects(const std::string& area) {
    std::map<std::string, int> count;
    for (const auto& name : listDir(file("areas/" + area))) {
      std::string m = readFile(file("areas/" + area + "/" + name));
      if (m.size() < 190) continue;  // the high-water mark
      std::string subject = m.substr(72, 72);
      ++count[subject.substr(0, subject.find('\0'))];
    }
    return count;
  }

  int written = 0;
};

TEST_F(CrashmailTest, WhatTheProgramLeavesTossesCleanly) {
  Bytes m1 = crashwrite(1, "One", "TEST.ECHO", "2:5020/1");
  Bytes m2 = crashwrite(2, "Two", "TEST.ECHO", "2:5020/1");
  Bytes m3 = crashwrite(3, "Three", "TEST.ECHO", "2:5020/1");
  Bytes m4 = crashwrite(4, "Four", "TEST.ECHO", "2:5020/1");
  Bytes m5 = crashwrite(5, "Five", "TEST.ECHO", "2:5020/1");
  Bytes net = crashwrite(6, "Private", "", "2:5020/1");
  // The same messages once more, as another link brings them.
  Bytes m2again = crashwrite(2, "Two", "TEST.ECHO", "2:5020/2");
  Bytes m4again = crashwrite(4, "Four", "TEST.ECHO", "2:5020/3");

  Bytes p1 = joinPackets({m1, m2, m3});
  writeFile(file("in/00000001.pkt"), p1);
  writeFile(file("in/00000002.pkt"), joinPackets({m2again, m5, net}));  // a dupe first, then more
  writeFile(file("in/00000003.pkt"), m4);
  writeFile(file("in/00000004.pkt"), m4again);  // nothing but a dupe
  writeFile(file("in/00000005.pkt"), p1);       // a dupe packet
  writeConfigs();

  RunOptions options;
  options.cwd = tmp.path();
  RunResult varok = testsupport::runProgram({"-q", "-c", file("varok.cfg")}, options);
  ASSERT_EQ(varok.status, 0) << varok.out << varok.err;
  EXPECT_EQ(varok.out, "");
  EXPECT_EQ(listDir(file("in")),
            (std::vector<std::string>{"00000001.pkt", "00000002.pkt", "00000003.pkt",
                                      "00000005.DUP", "ABCDE000.pkt"}));
  EXPECT_EQ(readBytes(file("in/00000001.pkt")), p1);
  // The dupe in front is cut: the packet keeps its header and the two messages behind it.
  Bytes rewritten = joinPackets({m2again, m5, net});
  rewritten.erase(rewritten.begin() + 58,
                  rewritten.begin() + 58 + static_cast<long>(m2again.size() - 60));
  EXPECT_EQ(readBytes(file("in/00000002.pkt")), rewritten);

  RunResult toss = tool({"SETTINGS", file("crashmail.prefs"), "TOSSDIR", file("in"), "NOSECURITY"},
                        onPath("crashmail"));
  ASSERT_EQ(toss.status, 0) << toss.out << toss.err;
  for (const auto& name : listDir(file("in")))
    EXPECT_EQ(name.find(".bad"), std::string::npos) << name << "\n" << toss.out;
  EXPECT_EQ(listDir(file("in")), std::vector<std::string>{"00000005.DUP"}) << toss.out;

  EXPECT_EQ(subjects("test"), (std::map<std::string, int>{
                                  {"One", 1}, {"Two", 1}, {"Three", 1}, {"Four", 1}, {"Five", 1}}));
  EXPECT_EQ(subjects("dupes"), (std::map<std::string, int>{{"Two", 1}, {"Four", 1}}));
  EXPECT_EQ(subjects("net"), (std::map<std::string, int>{{"Private", 1}}));
  EXPECT_TRUE(subjects("bad").empty());
  for (const auto& name : listDir(file("areas/dupes"))) {
    std::string m = readFile(file("areas/dupes/" + name));
    if (m.size() < 190) continue;
    EXPECT_NE(m.find("Dupe message in packet from 2:5020/"), std::string::npos);
    EXPECT_NE(m.find(" Original was received in area TEST.ECHO at "), std::string::npos);
  }
}

}  // namespace

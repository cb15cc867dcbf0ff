// The packet run as a user meets it: the built program over temporary FidoNet directories, its
// packets, dupe packets, stored messages, log and console lines compared byte for byte.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "lib/DateTime.h"
#include "lib/Str.h"
#include "lib/coding.h"
#include "lib/zoConsole.h"
#include "lib/zoExcept.h"
#include "packet/DryRun.h"
#include "packet/DupeDisposal.h"
#include "packet/DupePacket.h"
#include "packet/DupeReports.h"
#include "packet/PacketRewrite.h"
#include "support/PacketBuilder.h"
#include "support/PacketTestUtil.h"
#include "support/RunProgram.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;
using testsupport::asText;
using testsupport::Bytes;
using testsupport::fileExists;
using testsupport::Kill;
using testsupport::listDir;
using testsupport::makeDir;
using testsupport::numberedEcho;
using testsupport::onPath;
using testsupport::PacketBuilder;
using testsupport::packetOf;
using testsupport::PktMsg;
using testsupport::readBytes;
using testsupport::readFile;
using testsupport::readText;
using testsupport::runAndKill;
using testsupport::RunOptions;
using testsupport::RunResult;
using testsupport::writeFile;

namespace {

// A stored message as the program writes it: the 190-byte header with the four texts and
// everything else zero, then the text and its NUL.
std::string storedMessage(const std::string& from, const std::string& to,
                          const std::string& subject, const std::string& date,
                          const std::string& text) {
  std::string h(190, '\0');
  h.replace(0, from.size(), from);
  h.replace(36, to.size(), to);
  h.replace(72, subject.size(), subject);
  h.replace(144, date.size(), date);
  return h + text + '\0';
}

// The packed message of a report in the dupe packet: the dupe's message header and strings as
// read, with the new text.
std::string packedReport(const PktMsg& dupe, const std::string& text) {
  PktMsg m = dupe;
  m.rawText = text;
  return asText(m.bytes());
}

// Total time and speed depend on the clock.
std::string maskClock(const std::string& text) {
  std::string out;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    std::string line = text.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
    if (line.rfind("  Total time ", 0) == 0) line = "  Total time <n>";
    if (line.rfind("  Average speed ", 0) == 0) line = "  Average speed <n>";
    out += line;
    if (end == std::string::npos) break;
    out += '\n';
    pos = end + 1;
  }
  return out;
}

std::string summary(int packets, int messages, int dupes, int dupePackets, long bytes) {
  return zoClass::formatText(400,
                             "$ Total packets   %5d\n  Total messages  %5d\n  Total dupes     %5d\n"
                             "  Total dupe pkts %5d\n  Total time <n>\n  Total size      %5ld K\n"
                             "  Average speed <n>\n",
                             packets, messages, dupes, dupePackets, bytes / 1024);
}

const char kReportDate[] = "2002-03-26 12:00:00";

class PacketE2eTest : public testsupport::TempDirTest {
 protected:
  void SetUp() override { makeDir(in); }

  // A configuration with the inbound, the dupe area DUPES from and to 2:345/678, the own
  // address 2:345/678, the log and the databases in the temporary directory, and more lines.
  std::string config(const std::vector<std::string>& lines = {}) {
    std::string text = "PktDir " + in + "\nDupeArea DUPES\nPktFrom 2:345/678\nPktTo 2:345/678\n" +
                       "Address 2:345/678\nLog " + log() + "\nDupeBase " + file("dupes") + "\n";
    for (const auto& l : lines) text += l + "\n";
    writeFile(file("varok.cfg"), text);
    return file("varok.cfg");
  }
  std::string log() const { return file("varok.log"); }
  std::string inbound(const std::string& name) const { return in + testsupport::kSeparator + name; }

  // Runs the program with the configuration and options; at the given local time when set. The
  // run must end with the given exit status (2: a packet failed).
  RunResult run(const std::vector<std::string>& options, const std::string& at = "",
                int status = 0) {
    RunOptions o;
    o.cwd = tmp.path();
    o.env["LC_ALL"] = "C";  // the marks of the lines come out in ASCII
    std::vector<std::string> args;
    if (!at.empty()) {
      o.program = onPath("faketime");
      // A sanitizer build would refuse to start behind faketime's preloaded library.
      o.env["ASAN_OPTIONS"] = "verify_asan_link_order=0";
      // -f stops the clock at that time: the dupe packet's header carries it to the second.
      args = {"-f", at, testsupport::varokBinary()};
    }
    args.push_back("-c");
    args.push_back(file("varok.cfg"));
    args.insert(args.end(), options.begin(), options.end());
    RunResult r = testsupport::runProgram(args, o);
    EXPECT_EQ(r.status, status) << r.out << r.err;
    return r;
  }
  void needFaketime() {
    if (testsupport::kOnNt)
      GTEST_SKIP() << "faketime cannot set the clock that a program under wine reads";
    if (onPath("faketime").empty())
      GTEST_SKIP() << "faketime is not installed (Debian package faketime)";
  }
  std::string reading() const {
    std::string name = file("varok.cfg");
    zoClass::lowerAZ(name);
    return "Reading configuration from " + name + "\n";
  }

  std::string in = file("in");
};

// Every console line of a run with --info, and the log: packets handled, a dupe packet, a
// dupe message, a packet for another destination, and the summary.
TEST_F(PacketE2eTest, ConsoleAndLogLinesOfARun) {
  config();
  PktMsg m1 = numberedEcho(1), m2 = numberedEcho(2), m3 = numberedEcho(3),
         m1again = numberedEcho(1, {"345/678"});
  Bytes p1 = packetOf({m1, m2}).bytes();
  writeFile(inbound("00000001.pkt"), p1);
  writeFile(inbound("00000002.pkt"), p1);
  Bytes p3 = packetOf({m3, m1again}).from("2:345/678.9").bytes();
  writeFile(inbound("00000003.pkt"), p3);
  Bytes p4 = packetOf({numberedEcho(4)}).to("2:345/679").bytes();
  writeFile(inbound("00000004.pkt"), p4);
  long bytes = static_cast<long>(2 * p1.size() + p3.size() + p4.size());

  RunResult r = run({"-i"}, "", 2);
  // The marks as the C locale draws them (ASCII), on NT as the code page's own bytes.
#ifdef _WIN32
  const auto marks = zoClass::platform::Glyphs::kCodePage;
#else
  const auto marks = zoClass::platform::Glyphs::kAscii;
#endif
  const std::string check = zoClass::glyphs("\xFB", marks), square = zoClass::glyphs("\xFE", marks);
  const std::string error = "Error while handle " + inbound("00000004.pkt") +
                            ":\n    Wrong packet destination - 2:345/679\n";
  EXPECT_EQ(maskClock(r.out),
            reading() +                                                       //
                check + " Handle packet " + inbound("00000001.pkt") + "\n" +  //
                "  " + square + " Packet from 1:234/56.0\n" +                 //
                check + " Handle packet " + inbound("00000002.pkt") + "\n" +  //
                "  ! Dupe packet from 1:234/56.0\n" +                         //
                check + " Handle packet " + inbound("00000003.pkt") + "\n" +  //
                "  " + square + " Packet from 2:345/678.9\n" +                //
                "!  Dupe message found\n" +                                   //
                check + " Handle packet " + inbound("00000004.pkt") + "\n" + error +
                summary(4, 4, 1, 1, bytes));
  std::string logText = readText(log());
  ASSERT_EQ(logText.rfind("---- ", 0), 0u);
  // The dupe packet's line, and what each link sent, before the summary.
  EXPECT_EQ(maskClock(logText.substr(logText.find('\n') + 1)),
            "$ Dupe packet " + inbound("00000002.pkt") + " from 1:234/56: renamed\n! " + error +
                "$ Link 1:234/56: 2 messages, 0 dupes cut, 1 dupe packet\n"
                "$ Link 2:345/678.9: 2 messages, 1 dupe cut, 0 dupe packets\n" +
                summary(4, 4, 1, 1, bytes));
  EXPECT_EQ(listDir(in), (std::vector<std::string>{"00000001.pkt", "00000002.DUP", "00000003.pkt",
                                                   "00000004.pkt", "ABCDE000.pkt"}));

  // Quiet: only the error line.
  fs::remove(inbound("ABCDE000.pkt"));
  r = run({"-q"}, "", 2);
  EXPECT_EQ(r.out, error);
  EXPECT_EQ(r.err, error);  // the error line also goes to standard error
}

// Three links, one of them a loop that sends back what the other two sent and then a packet of
// its own again: each run logs what each link gave, and -S adds it up over the runs until -R.
TEST_F(PacketE2eTest, WhatEachLinkSendsIsLoggedAndAddedUpForTheStatistics) {
  config();
  PktMsg m1 = numberedEcho(1), m2 = numberedEcho(2), m3 = numberedEcho(3);
  writeFile(inbound("00000001.pkt"), packetOf({m1, m2}).bytes());  // from 1:234/56
  writeFile(inbound("00000002.pkt"), packetOf({m3}).from("2:5020/1").bytes());
  Bytes loop = packetOf({m1, m3, numberedEcho(4)}).from("2:5020/9").bytes();
  writeFile(inbound("00000003.pkt"), loop);
  run({"-q"});
  auto linkLines = [&] {
    std::string text = readText(log()), lines;
    for (size_t at = text.find("$ Link "); at != std::string::npos; at = text.find("$ Link ", at))
      lines += text.substr(at, text.find('\n', at) + 1 - at), at += 1;
    return lines;
  };
  EXPECT_EQ(linkLines(),
            "$ Link 1:234/56: 2 messages, 0 dupes cut, 0 dupe packets\n"
            "$ Link 2:5020/1: 1 message, 0 dupes cut, 0 dupe packets\n"
            "$ Link 2:5020/9: 3 messages, 2 dupes cut, 0 dupe packets\n");

  // The toss, then the loop again: its first packet once more, and a new one.
  for (const std::string& name : listDir(in)) fs::remove(inbound(name));
  fs::remove(log());
  writeFile(inbound("00000004.pkt"), loop);
  writeFile(inbound("00000005.pkt"), packetOf({m2, numberedEcho(5)}).from("2:5020/9").bytes());
  run({"-q"});
  EXPECT_EQ(linkLines(), "$ Link 2:5020/9: 2 messages, 1 dupe cut, 1 dupe packet\n");

  RunResult r = run({"-S"});
  std::string today = maskClock("");  // unused: the dates are checked by the unit tests
  size_t at = r.out.find("Links from ");
  ASSERT_NE(at, std::string::npos) << r.out;
  EXPECT_EQ(r.out.substr(r.out.find('\n', at) + 1),
            "  Link 1:234/56: 2 messages, 0 dupes cut, 0 dupe packets\n"
            "  Link 2:5020/1: 1 message, 0 dupes cut, 0 dupe packets\n"
            "  Link 2:5020/9: 5 messages, 3 dupes cut, 1 dupe packet\n");
  // The report comes after the specified one, which is unchanged.
  EXPECT_LT(r.out.find("Varok statistics from "), r.out.find("Packets db contains"));
  EXPECT_LT(r.out.find("Packets db contains"), at);

  run({"-S", "-R"});
  r = run({"-S"});
  EXPECT_EQ(r.out.find("Links from "), std::string::npos) << r.out;
}

// The worked report: a dupe in TEST.ECHO arriving from 2:345/678.9 whose first copy came on
// 26 March 2002 with the path 234/56 234/78 from 1:234/56, stored in the MsgArea. The dupe sits
// in the middle of its packet, which shrinks by exactly its length.
TEST_F(PacketE2eTest, WorkedReportAsStoredMessageAndDupeInTheMiddle) {
  needFaketime();
  if (IsSkipped()) return;
  makeDir(file("msgs"));
  config({"MsgArea " + file("msgs")});
  PktMsg original = numberedEcho(1, {"234/56", "234/78"});
  original.msgid = "1:234/56 1a2b3c4d";
  packetOf({original}).write(inbound("00000001.pkt"));
  run({"-q"}, kReportDate);
  fs::remove(inbound("00000001.pkt"));

  PktMsg dupe = original;
  dupe.path = {"345/678"};
  PktMsg before = numberedEcho(2), after = numberedEcho(3);
  std::string path =
      packetOf({before, dupe, after}).from("2:345/678.9").write(inbound("00000002.pkt"));
  size_t size = readBytes(path).size();
  run({"-q"});
  EXPECT_EQ(asText(readBytes(path)), asText(packetOf({before, after}).from("2:345/678.9").bytes()));
  EXPECT_EQ(readBytes(path).size(), size - dupe.bytes().size());

  EXPECT_EQ(listDir(file("msgs")), std::vector<std::string>{"1.msg"});
  EXPECT_EQ(readFile(file("msgs/1.msg")),
            storedMessage("Ann Example", "All", "Message 1", "01 Jan 02  12:00:00",
                          "Dupe message in packet from 2:345/678.9. Original was received in "
                          "area TEST.ECHO at Mar 26, 2002\r"
                          "Original path  : 234/56 234/78\r"
                          "Original source: 1:234/56\r"
                          "\x01MSGID: 1:234/56 1a2b3c4d\rText 1\r\x01PATH: 345/678\r"));
  EXPECT_EQ(listDir(in), std::vector<std::string>{"00000002.pkt"});
}

// A packet whose only message is a dupe is deleted once its report is in the dupe packet,
// which has its header from PktFrom to PktTo, the report and the end mark, and is renamed from
// dps to pkt at the end. With --pktinf the report begins with the packet information line.
TEST_F(PacketE2eTest, OnlyMessageDupeGoesIntoTheDupePacket) {
  needFaketime();
  if (IsSkipped()) return;
  for (bool pktInfo : {false, true}) {
    SCOPED_TRACE(pktInfo ? "--pktinf" : "plain");
    fs::remove_all(in);
    makeDir(in);
    fs::remove(file("dupes"));
    fs::remove(file("dupes.pdb"));
    config();
    PktMsg original = numberedEcho(1);
    packetOf({original}).write(inbound("00000001.pkt"));
    run({"-q"}, kReportDate);
    fs::remove(inbound("00000001.pkt"));

    PktMsg dupe = numberedEcho(1, {"345/678"});
    PacketBuilder packet = packetOf({dupe}).password("SECRET");
    packet.write(inbound("00000002.pkt"));
    run(pktInfo ? std::vector<std::string>{"-q", "-f"} : std::vector<std::string>{"-q"},
        kReportDate);
    EXPECT_EQ(listDir(in), std::vector<std::string>{"ABCDE000.pkt"});

    std::string info;
    if (pktInfo) {
      Bytes h = packet.header();
      for (size_t i = 26; i < 34; ++i) h[i] = 0;  // the password is not shown
      info = "\x01PKTINFO " + zoClass::base64(h.data(), h.size()) + "\r";
      EXPECT_EQ(info.size(), 90u);
      EXPECT_EQ(info.substr(87), "==\r");
    }
    zoClass::Addr self(2, 345, 678, 0);
    GrandVarok::PacketHeader header =
        GrandVarok::dupePacketHeader(self, self, zoClass::DateTime(2002, 3, 26, 12, 0, 0));
    std::string expected(header.begin(), header.end());
    expected += packedReport(dupe, "AREA:DUPES\r" + info +
                                       "Dupe message in packet from 1:234/56. Original was "
                                       "received in area TEST.ECHO at Mar 26, 2002\r"
                                       "Original path  : 234/56\rOriginal source: 1:234/56\r"
                                       "\x01MSGID: 1:234/56 00000001\rText 1\r\x01PATH: 345/678\r");
    expected += std::string(2, '\0');
    EXPECT_EQ(readFile(inbound("ABCDE000.pkt")), expected);
  }
}

// A packet seen before is renamed out of the way, deleted or left, as the options say.
TEST_F(PacketE2eTest, DupePacketIsRenamedDeletedOrLeft) {
  struct Row {
    const char* name;
    std::vector<std::string> options;
    bool dupExists;
    std::vector<std::string> after;
  } rows[] = {
      {"renamed", {"-q"}, false, {"0001A2B3.DUP"}},
      {"DUP exists", {"-q"}, true, {"0001A2B3.DUP", "0001A2B3.d00"}},
      {"--killpkt", {"-q", "--killpkt"}, false, {}},
      {"--noren", {"-q", "--noren"}, false, {"0001A2B3.pkt"}},
      {"--killpkt and --noren", {"-q", "--killpkt", "--noren"}, false, {}},
  };
  Bytes packet = packetOf({numberedEcho(1), numberedEcho(2)}).bytes();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    fs::remove_all(in);
    makeDir(in);
    fs::remove(file("dupes"));
    fs::remove(file("dupes.pdb"));
    fs::remove(file("dupes.hpl"));
    config();
    writeFile(inbound("0001A2B3.pkt"), packet);
    run({"-q"});
    EXPECT_EQ(readBytes(inbound("0001A2B3.pkt")), packet);  // new: left as it was
    // The tosser takes it, a run sees it gone, and the same packet comes again. (Sent again
    // before any run saw it gone, it is never deleted: PollCycleTest.)
    fs::remove(inbound("0001A2B3.pkt"));
    run({"-q"});
    writeFile(inbound("0001A2B3.pkt"), packet);
    if (row.dupExists) writeFile(inbound("0001A2B3.DUP"), "older");
    RunResult r = run(row.options);
    EXPECT_EQ(listDir(in), row.after);
    for (const auto& name : row.after)
      if (name != "0001A2B3.DUP" || !row.dupExists) {
        EXPECT_EQ(readBytes(inbound(name)), packet) << name;
      }
    EXPECT_NE(readText(log()).find("  Total dupe pkts     1\n"), std::string::npos);
  }
}

// A dupe packet that cannot be renamed (every name up to .d99 taken) stays for the tosser: the
// run says so on the console, on standard error and in the log, and ends with status 2.
TEST_F(PacketE2eTest, ADupePacketThatCannotBeRenamedIsReported) {
  config();
  Bytes packet = packetOf({numberedEcho(1), numberedEcho(2)}).bytes();
  writeFile(inbound("0001A2B3.pkt"), packet);
  run({"-q"});
  // Tossed; then the same packet comes again, a file made before the toss: wine's file
  // references (NT's identity of a file) have no sequence part to tell a reused one.
  writeFile(file("arriving"), packet);
  fs::remove(inbound("0001A2B3.pkt"));
  fs::rename(file("arriving"), inbound("0001A2B3.pkt"));
  writeFile(inbound("0001A2B3.DUP"), "older");
  for (int n = 0; n < 100; ++n)
    writeFile(inbound(zoClass::formatText(32, "0001A2B3.d%02d", n)), "older");
  RunResult r = run({"-q"}, "", 2);
  const std::string said = "Dupe packet " + inbound("0001A2B3.pkt") +
                           " not renamed:\n    every name from .DUP to .d99 is taken; the tosser "
                           "will take it\n";
  EXPECT_EQ(r.out, said);
  EXPECT_EQ(r.err, said);
  EXPECT_NE(readText(log()).find("! " + said), std::string::npos) << readText(log());
  EXPECT_EQ(readBytes(inbound("0001A2B3.pkt")), packet);
  // A run with --noren leaves it there on purpose, and says nothing.
  r = run({"-q", "--noren"});
  EXPECT_EQ(r.out, "");
}

// With --nokill a packet with dupes stays byte for byte as it was; the reports are written.
TEST_F(PacketE2eTest, NoKillLeavesThePacketAndWritesTheReports) {
  config();
  packetOf({numberedEcho(1), numberedEcho(2)}).write(inbound("00000001.pkt"));
  run({"-q"});
  fs::remove(inbound("00000001.pkt"));
  Bytes packet =
      packetOf({numberedEcho(1, {"9/9"}), numberedEcho(3), numberedEcho(2, {"9/9"})}).bytes();
  writeFile(inbound("00000002.pkt"), packet);
  run({"-q", "--nokill"});
  EXPECT_EQ(readBytes(inbound("00000002.pkt")), packet);
  packettest::ReadResult reports = packettest::readPacket(inbound("ABCDE000.pkt"));
  ASSERT_EQ(reports.messages.size(), 2u);
  EXPECT_EQ(reports.messages[0].areaTag(), "DUPES");
  EXPECT_EQ(reports.messages[1].subject.str(), "Message 2");
}

// With --killpth a dupe that came the same way as its first copy is cut without a report; as
// the directory's first dupe it still makes the dupe packet, which stays empty.
TEST_F(PacketE2eTest, SamePathDupeIsCutSilently) {
  config();
  packetOf({numberedEcho(1, {"234/56 345/678"})}).write(inbound("00000001.pkt"));
  run({"-q"});
  fs::remove(inbound("00000001.pkt"));
  packetOf({numberedEcho(1, {"234/56 345/678"})}).from("1:234/57").write(inbound("00000002.pkt"));
  RunResult r = run({"-q", "--killpth"});
  EXPECT_EQ(listDir(in), std::vector<std::string>{"ABCDE000.pkt"});
  EXPECT_EQ(readBytes(inbound("ABCDE000.pkt")).size(), 60u);  // header and end mark
  EXPECT_NE(readText(log()).find("  Total dupes         1\n"), std::string::npos);
}

// Two packet directories: each gets its own dupe packet, and the summary adds their dupes.
TEST_F(PacketE2eTest, TwoDirectoriesEachGetTheirOwnDupePacket) {
  std::string in2 = file("in2");
  makeDir(in2);
  config({"PktDir " + in2});
  packetOf({numberedEcho(1), numberedEcho(2), numberedEcho(3)}).write(inbound("00000001.pkt"));
  run({"-q"});
  fs::remove(inbound("00000001.pkt"));

  packetOf({numberedEcho(1, {"1/1"}), numberedEcho(4)}).write(inbound("00000002.pkt"));
  packetOf({numberedEcho(2, {"2/2"}), numberedEcho(3, {"2/2"}), numberedEcho(5)})
      .write(in2 + testsupport::kSeparator + "00000003.pkt");
  run({"-q"});
  EXPECT_EQ(packettest::readPacket(inbound("ABCDE000.pkt")).messages.size(), 1u);
  EXPECT_EQ(packettest::readPacket(in2 + testsupport::kSeparator + "ABCDE000.pkt").messages.size(),
            2u);
  std::string logText = readText(log());
  EXPECT_NE(logText.rfind("  Total dupes         3\n"), std::string::npos);
}

// A packet for another destination is left in place and counted, and is not remembered: the
// next run fails on it again. With Bad set a copy goes there with its description.
TEST_F(PacketE2eTest, PacketForAnotherDestinationFailsEveryTime) {
  makeDir(file("bad"));
  config({"Bad " + file("bad")});
  Bytes packet = packetOf({numberedEcho(1)}).to("2:345/679").bytes();
  writeFile(inbound("00000001.pkt"), packet);
  const std::string error = "Error while handle " + inbound("00000001.pkt") +
                            ":\n    Wrong packet destination - 2:345/679\n";
  for (int attempt = 1; attempt <= 2; ++attempt) {
    SCOPED_TRACE(attempt);
    RunResult r = run({"-q"}, "", 2);
    EXPECT_EQ(r.out, error);
    EXPECT_EQ(readBytes(inbound("00000001.pkt")), packet);
  }
  std::string logText = readText(log());
  EXPECT_NE(logText.find("$ Total packets       1\n"), std::string::npos);
  EXPECT_EQ(logText.find("Total dupe pkts     1"), std::string::npos);
  EXPECT_EQ(readBytes(file("bad/00000001.pkt")), packet);
  EXPECT_EQ(readText(file("bad/00000001.dsc")), "Wrong packet destination - 2:345/679\n");
}

// An error at the second dupe (its report cannot be stored) leaves the packet byte for byte as
// it was and takes the first report back; the next run, with the area writable again, keeps
// every new message exactly once and reports each dupe once.
TEST_F(PacketE2eTest, ErrorAtTheSecondDupeLosesNothing) {
  makeDir(file("msgs"));
  config({"MsgArea " + file("msgs")});
  packetOf({numberedEcho(1), numberedEcho(2)}).write(inbound("00000001.pkt"));
  run({"-q"});
  fs::remove(inbound("00000001.pkt"));

  // The second report cannot be written: its temporary name is taken by a directory.
  makeDir(file("msgs/.varok-2.msg.tmp"));
  Bytes packet = packetOf({numberedEcho(3), numberedEcho(1, {"9/9"}), numberedEcho(4),
                           numberedEcho(2, {"9/9"}), numberedEcho(5)})
                     .bytes();
  writeFile(inbound("00000002.pkt"), packet);
  RunResult r = run({"-q"}, "", 2);
  EXPECT_EQ(
      r.out.rfind(
          "Error while handle " + inbound("00000002.pkt") + ":\n    Error creating .msg-file: ", 0),
      0u)
      << r.out;
  EXPECT_EQ(readBytes(inbound("00000002.pkt")), packet);
  EXPECT_EQ(listDir(in), std::vector<std::string>{"00000002.pkt"});
  EXPECT_EQ(listDir(file("msgs")), std::vector<std::string>{".varok-2.msg.tmp"})
      << "the first report is taken back";

  fs::remove(file("msgs/.varok-2.msg.tmp"));
  r = run({"-q"});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(asText(readBytes(inbound("00000002.pkt"))),
            asText(packetOf({numberedEcho(3), numberedEcho(4), numberedEcho(5)}).bytes()));
  EXPECT_EQ(listDir(file("msgs")), (std::vector<std::string>{"1.msg", "2.msg"}));
}

// A message stream that breaks off: the rest is kept verbatim behind the kept messages, and a
// packet whose only message was a dupe is not deleted when such a rest follows.
TEST_F(PacketE2eTest, BrokenStreamKeepsItsRest) {
  config();
  packetOf({numberedEcho(1)}).write(inbound("00000001.pkt"));
  run({"-q"});
  fs::remove(inbound("00000001.pkt"));

  std::string foreign = asText(PktMsg{.body = "unknown\r", .type = 3}.bytes());
  packetOf({numberedEcho(2), numberedEcho(1, {"9/9"}), numberedEcho(3)})
      .addRaw(foreign)
      .write(inbound("00000002.pkt"));
  std::string cut = asText(numberedEcho(4).bytes()).substr(0, 40);
  packetOf({numberedEcho(1, {"8/8"})}).addRaw(cut).withoutEndMark().write(inbound("00000003.pkt"));
  run({"-q"});
  EXPECT_EQ(asText(readBytes(inbound("00000002.pkt"))),
            asText(packetOf({numberedEcho(2), numberedEcho(3)}).addRaw(foreign).bytes()));
  EXPECT_EQ(asText(readBytes(inbound("00000003.pkt"))), asText(PacketBuilder().header()) + cut);
}

// ---- A run that is killed

// The echomail messages of TEST.ECHO (by subject) of every packet of dir.
std::map<std::string, int> messagesIn(const std::string& dir) {
  std::map<std::string, int> count;
  for (const auto& name : listDir(dir)) {
    if (name.size() != 12 || name.substr(8) != ".pkt") continue;
    for (auto& m : packettest::readPacket(dir + testsupport::kSeparator + name).messages)
      if (m.areaTag() == "TEST.ECHO") ++count[m.subject.str()];
  }
  return count;
}

// Killed at a few moments during a run over a large inbound, then run in full: every message
// that is not a dupe is there exactly once, and nothing of the killed run is left over.
TEST_F(PacketE2eTest, KilledRunThenFullRunKeepsEveryMessageOnce) {
  constexpr int kPackets = 150, kMessages = 60;
  std::mt19937 gen(11);
  std::vector<PktMsg> seen;
  std::string master = file("master");
  makeDir(master);
  int serial = 0;
  for (int p = 0; p < kPackets; ++p) {
    PacketBuilder b;
    for (int i = 0; i < kMessages; ++i) {
      if (!seen.empty() && gen() % 3 == 0) {
        PktMsg copy = seen[gen() % seen.size()];
        copy.path = {"9/" + std::to_string(gen() % 100)};
        b.add(copy);
      } else {
        PktMsg m = numberedEcho(++serial);
        m.body = std::string(200 + gen() % 300, 'x') + "\r";
        seen.push_back(m);
        b.add(m);
      }
    }
    if (p % 40 == 7) b.padTo(300000);  // a few streamed packets
    b.write(master + "/" + zoClass::formatText(16, "%08X.pkt", static_cast<unsigned>(p + 1)));
    if (p % 50 == 3)  // and a few copies of whole packets
      b.write(master + "/" + zoClass::formatText(16, "%08X.pkt", static_cast<unsigned>(p + 5001)));
  }
  auto reset = [&] {
    fs::remove_all(in);
    fs::copy(master, in);
    for (const char* f : {"dupes", "dupes.pdb", "dupes.sdb", "dupes.jnl"}) fs::remove(file(f));
  };

  config();
  reset();
  auto began = std::chrono::steady_clock::now();
  run({"-q"});
  auto whole = std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::steady_clock::now() - began);
  std::map<std::string, int> reference = messagesIn(in);
  ASSERT_EQ(static_cast<int>(reference.size()), serial);
  for (const auto& [subject, n] : reference) ASSERT_EQ(n, 1) << subject;

  // Moments between a twentieth and two thirds of a whole run, different in every test run.
  std::mt19937 moments(std::random_device{}());
  std::uniform_real_distribution<double> share(0.05, 0.67);
  int killedRuns = 0;
  for (int point = 0; point < 4; ++point) {
    auto after = std::chrono::microseconds(static_cast<long>(whole.count() * share(moments)));
    SCOPED_TRACE("killed after " + std::to_string(after.count()) + " us of " +
                 std::to_string(whole.count()));
    reset();
    size_t logBefore = readText(log()).size();
    Kill k = runAndKill({"-q", "-c", file("varok.cfg")}, tmp.path(), after);
    if (!k.killed) continue;  // it had finished already; nothing to learn from this moment
    // Killed after its summary and with its journal gone, it had done its whole job: its
    // packets are then rightly dupe packets for the next run.
    if (readText(log()).find("$ Total packets", logBefore) != std::string::npos &&
        !fileExists(file("dupes.jnl")))
      continue;
    ++killedRuns;
    run({"-q"});
    std::map<std::string, int> got = messagesIn(in);
    EXPECT_EQ(got.size(), reference.size());
    for (const auto& [subject, n] : got) EXPECT_EQ(n, 1) << subject;
    for (const auto& name : listDir(in)) {
      EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
      EXPECT_EQ(name.find(".dps"), std::string::npos) << name;
    }
  }
  if (killedRuns == 0) GTEST_SKIP() << "every run ended before it could be killed";
}

}  // namespace

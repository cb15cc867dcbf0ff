// Bundles as a node meets them: ARCmail archives in the inbound, made by zip(1) and arc(1),
// unpacked by the built program before its packet run.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "bundle/Unpack.h"
#include "driver/BundleOutput.h"
#include "lib/Str.h"
#include "lib/zoConsole.h"
#include "support/Bundles.h"
#include "support/PacketBuilder.h"
#include "support/RunProgram.h"
#include "support/TestSupport.h"

using testsupport::asText;
using testsupport::BundleMembers;
using testsupport::fileExists;
using testsupport::kSeparator;
using testsupport::listDir;
using testsupport::makeDir;
using testsupport::numberedEcho;
using testsupport::onPath;
using testsupport::packetOf;
using testsupport::readFile;
using testsupport::RunOptions;
using testsupport::RunResult;
using testsupport::writeFile;

namespace {

// Total time and speed depend on the clock.
std::string maskClock(std::string text) {
  for (const char* label : {"  Total time ", "  Average speed "}) {
    for (size_t at = text.find(label); at != std::string::npos; at = text.find(label, at + 1)) {
      size_t end = text.find('\n', at);
      text.replace(at, end - at, std::string(label) + "<n>");
    }
  }
  return text;
}

std::string packet(std::vector<int> numbers) {
  std::vector<testsupport::PktMsg> messages;
  for (int n : numbers) messages.push_back(numberedEcho(n));
  return asText(packetOf(messages).bytes());
}

class BundleRunTest : public testsupport::TempDirTest {
 protected:
  void SetUp() override {
    makeDir(in);
    makeDir(bad);
  }

  // The inbound, the dupe area DUPES from and to 2:345/678, the bad directory, the log and the
  // databases in the temporary directory, and more lines.
  void config(const std::vector<std::string>& lines = {"Unpack"}) {
    std::string text = "PktDir " + in + "\nDupeArea DUPES\nPktFrom 2:345/678\nPktTo 2:345/678\n" +
                       "Address 2:345/678\nBad " + bad + "\nLog " + log() + "\nDupeBase " +
                       file("dupes") + "\n";
    for (const auto& l : lines) text += l + "\n";
    writeFile(file("varok.cfg"), text);
  }
  std::string log() const { return file("varok.log"); }
  std::vector<std::string> args(std::vector<std::string> options) const {
    options.insert(options.begin(), {"-c", file("varok.cfg")});
    return options;
  }
  // status: the exit status the run must end with (2: a bundle failed).
  RunResult run(const std::vector<std::string>& options = {"-i"}, int status = 0) {
    RunOptions o;
    o.cwd = tmp.path();
    o.env["LC_ALL"] = "C";
    RunResult r = testsupport::runProgram(args(options), o);
    EXPECT_EQ(r.status, status) << r.out << r.err;
    return r;
  }
  std::string bundle(const std::string& name, const BundleMembers& members,
                     const std::string& archiver = "zip -q -X") {
    std::string target = in + testsupport::kSeparator + name;
    EXPECT_TRUE(testsupport::makeBundle(archiver, target, file("stage-" + name), members));
    return target;
  }
  std::vector<std::string> packetsIn() const {
    std::vector<std::string> out;
    for (const auto& n : listDir(in))
      if (n.size() == 12 && n.substr(8) == ".pkt") out.push_back(n);
    return out;
  }

  std::string in = file("in");
  std::string bad = file("bad");
};

// Bundles made by zip(1) and the other archivers.
class BundleE2eTest : public BundleRunTest {
 protected:
  void SetUp() override {
    BundleRunTest::SetUp();
    if (!testsupport::canMakeZip()) GTEST_SKIP() << "needs zip(1) to make bundles";
  }
};

// An ARC bundle as far as its first bytes go; only an external unpacker ever reads it.
const std::string kArcBundle = "\x1A\x08 the members of an ARC archive";

}  // namespace

// An external unpacker through the system's own copy command, which takes the packets from
// elsewhere: the unpacker is started without a shell, in the directory it unpacks into, and its
// packets are moved into the inbound before the packet run.
TEST_F(BundleRunTest, AnExternalUnpackerOfTheSystem) {
  std::string stash = file("stash");
  makeDir(stash);
  writeFile(stash + testsupport::kSeparator + "00000001.pkt", packet({1, 2}));
  writeFile(stash + testsupport::kSeparator + "00000002.pkt", packet({2}));
  std::string copy = testsupport::kOnNt ? "cmd /c copy \"" + stash + "\\*.pkt\" %d"
                                        : "sh -c \"cp '" + stash + "'/*.pkt .\"";
  config({"Unpack", "Unpacker ARC " + copy});
  std::string a = in + testsupport::kSeparator + "0000abcd.fr0";
  writeFile(a, kArcBundle);
  RunResult r = run();
  EXPECT_NE(r.out.find(" Unpack bundle " + a + "\n  "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(" 2 packets unpacked\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Total messages      3\n  Total dupes         1\n"), std::string::npos)
      << r.out;
  EXPECT_FALSE(fileExists(a));
  EXPECT_EQ(packetsIn(), (std::vector<std::string>{"00000001.pkt", "ABCDE000.pkt"}));

  // An unpacker that fails sends the bundle to Bad with a description of why.
  std::string fails = testsupport::kOnNt ? "cmd /c exit 3" : "sh -c \"exit 3\"";
  config({"Unpack", "Unpacker ARC " + fails});
  std::string b = in + testsupport::kSeparator + "0000abce.fr0";
  writeFile(b, kArcBundle);
  r = run({"-q"}, 2);
  const std::string why =
      std::string("Unpacker ") + (testsupport::kOnNt ? "cmd" : "sh") + " failed with exit status 3";
  const std::string moved = bad + testsupport::kSeparator + "0000abce.fr0";
  EXPECT_EQ(r.out, "Error while unpack " + b + ":\n    " + why + "\n    moved to " + moved + "\n");
  EXPECT_FALSE(fileExists(b));
  EXPECT_EQ(readFile(moved), kArcBundle);
  EXPECT_EQ(testsupport::readText(moved + ".dsc"), why + "\n");
}

// A build without an archive reader of its own (varok-nt) leaves a ZIP bundle that has no
// unpacker for the tosser, and says why; so does its dry run.
TEST_F(BundleRunTest, WithoutAnArchiveReaderAZipBundleStays) {
  if (GrandVarok::readsInProcess(GrandVarok::ArchiveType::kZip))
    GTEST_SKIP() << "this build reads ZIP bundles itself";
  config();
  std::string a = in + testsupport::kSeparator + "0000abcd.mo0";
  writeFile(a, "PK\x03\x04 the members of a ZIP archive");
  RunResult r = run({"--dry-run"});
  EXPECT_NE(r.out.find("Would leave bundle " + a + ": no unpacker for ZIP"), std::string::npos)
      << r.out;
  r = run({}, 2);
  EXPECT_NE(r.out.find("Error while unpack " + a +
                       ":\n    No unpacker for ZIP bundles (this "
                       "build has no archive reader of its own; an Unpacker ZIP line of the "
                       "configuration names one)\n"),
            std::string::npos)
      << r.out;
  EXPECT_TRUE(fileExists(a));
  EXPECT_TRUE(listDir(bad).empty());
}

// A configuration without the keyword gets what it always got: the bundle is no packet, and
// not a byte of the output or the log changes.
TEST_F(BundleE2eTest, WithoutUnpackABundleIsLeftAlone) {
  config({});
  std::string p = packet({1, 2});
  writeFile(in + "/00000001.pkt", p);
  RunResult without = run();
  std::string logWithout = testsupport::maskLogDates(readFile(log()));

  testsupport::removeEntries(tmp.path(), "dupes");
  testsupport::removeEntries(tmp.path(), "varok.log");
  testsupport::removeEntries(in);
  writeFile(in + "/00000001.pkt", p);
  std::string b = bundle("0000abcd.mo0", {{"00000002.pkt", packet({3})}});
  std::string bytes = readFile(b);
  RunResult with = run();
  EXPECT_EQ(maskClock(with.out), maskClock(without.out));
  EXPECT_EQ(testsupport::maskLogDates(readFile(log())), logWithout);
  EXPECT_EQ(readFile(b), bytes);
  EXPECT_EQ(packetsIn(), (std::vector<std::string>{"00000001.pkt"}));
}

// Two bundles whose packets share a message: both are unpacked before the packet run, which
// then finds the message a dupe.
TEST_F(BundleE2eTest, BundlesAreUnpackedBeforeThePacketRun) {
  config();
  std::string a = bundle("0000abcd.mo0", {{"00000001.pkt", packet({1, 2})}});
  std::string b =
      bundle("0000abce.tu1", {{"00000002.pkt", packet({2, 3})}, {"00000003.pkt", packet({4})}});
  RunResult r = run();
  // The marks as the C locale draws them (ASCII), on NT as the code page's own bytes.
  const auto marks =
      testsupport::kOnNt ? zoClass::platform::Glyphs::kCodePage : zoClass::platform::Glyphs::kAscii;
  std::string check = zoClass::glyphs("\xFB", marks), square = zoClass::glyphs("\xFE", marks);
  std::string expected = check + " Unpack bundle " + a + "\n  " + square + " 1 packet unpacked\n" +
                         check + " Unpack bundle " + b + "\n  " + square + " 2 packets unpacked\n" +
                         check + " Handle packet " + in + kSeparator + "00000001.pkt\n";
  EXPECT_NE(r.out.find(expected), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Total dupes         1\n"), std::string::npos) << r.out;
  EXPECT_FALSE(fileExists(a));
  EXPECT_FALSE(fileExists(b));
  EXPECT_EQ(packetsIn(), (std::vector<std::string>{"00000001.pkt", "00000002.pkt", "00000003.pkt",
                                                   "ABCDE000.pkt"}));
  std::string logText = testsupport::readText(log());
  EXPECT_NE(logText.find("$ Unpacked " + a + ": 1 packet\n$ Unpacked " + b + ": 2 packets\n"),
            std::string::npos)
      << logText;

  // Without --info only the unpack lines show; with --quiet nothing.
  testsupport::removeEntries(in);
  bundle("0000abcf.mo0", {{"00000005.pkt", packet({5})}});
  r = run({});
  EXPECT_NE(r.out.find(check + " Unpack bundle " + in + kSeparator + "0000abcf.mo0\n" + check +
                       " Handle"),
            std::string::npos)
      << r.out;
  bundle("0000abd0.mo0", {{"00000006.pkt", packet({6})}});
  r = run({"-q"});
  EXPECT_EQ(r.out, "");
}

// A bundle sent again after its packets were tossed, and a packet sent in two bundles: every
// copy is a dupe packet.
TEST_F(BundleE2eTest, ABundleSentAgainGivesDupePackets) {
  config();
  BundleMembers members = {{"00000001.pkt", packet({1, 2})}, {"00000002.pkt", packet({3})}};
  bundle("0000abcd.mo0", members);
  RunResult r = run();
  EXPECT_NE(r.out.find("Total dupe pkts     0\n"), std::string::npos) << r.out;
  testsupport::removeEntries(in, "", ".pkt");  // the tosser

  bundle("0000abcd.tu0", members);
  bundle("0000abce.we0", {{"00000001.pkt", packet({1, 2})}});
  r = run();
  EXPECT_NE(r.out.find("Total packets       3\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Total dupe pkts     3\n"), std::string::npos) << r.out;
  EXPECT_EQ(listDir(in),
            (std::vector<std::string>{"00000001.DUP", "00000002.DUP", "00000003.DUP"}));
}

// ARC and ARJ are no formats of the archive library: the configured unpackers, arc(1) and
// arj(1), unpack them, arc into its working directory, arj into the directory named.
TEST_F(BundleE2eTest, ArcAndArjBundlesThroughExternalUnpackers) {
  struct Row {
    const char* program;
    const char* archiver;
    const char* unpacker;
    const char* magic;
  } cases[] = {
      {"arc", "arc a", "Unpacker ARC arc x %a", "\x1A"},
      {"arj", "arj a", "Unpacker ARJ arj e -y %a %d/", "\x60\xEA"},
  };
  int ran = 0;
  for (const Row& row : cases) {
    SCOPED_TRACE(row.program);
    if (onPath(row.program).empty()) continue;
    ++ran;
    testsupport::removeEntries(in);
    testsupport::removeEntries(tmp.path(), "dupes");
    testsupport::removeEntries(tmp.path(), "stage-0000abcd.fr0");
    config({"Unpack", row.unpacker});
    std::string a =
        bundle("0000abcd.fr0", {{"00000001.pkt", packet({1, 2})}, {"00000002.pkt", packet({2})}},
               row.archiver);
    ASSERT_EQ(readFile(a).substr(0, std::strlen(row.magic)), row.magic);
    RunResult r = run();
    EXPECT_NE(r.out.find(" Unpack bundle " + a + "\n  o 2 packets unpacked\n"), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("Total messages      3\n  Total dupes         1\n"), std::string::npos)
        << r.out;
    EXPECT_FALSE(fileExists(a));
    EXPECT_EQ(packetsIn(), (std::vector<std::string>{"00000001.pkt", "ABCDE000.pkt"}));
  }
  if (!ran) GTEST_SKIP() << "needs arc(1) or arj(1) (Debian packages arc, arj)";
}

// A bundle that cannot be unpacked: the error line and its log line say why, the bundle and a
// description file go to Bad, and none of its packets reaches the inbound.
TEST_F(BundleE2eTest, AFailedBundleGoesToBadWithItsReason) {
  config();
  std::string a =
      bundle("0000abcd.sa0", {{"00000001.pkt", packet({1})}, {"../x.pkt", packet({2})}});
  std::string bytes = readFile(a);
  std::string whole = readFile(bundle("0000abce.sa0", {{"00000002.pkt", packet({3, 4})}}));
  writeFile(in + "/0000abce.sa0", whole.substr(0, whole.size() / 2));
  RunResult r = run({}, 2);
  std::string first = "Error while unpack " + a +
                      ":\n    Member ../x.pkt is not a plain file name\n" + "    moved to " + bad +
                      kSeparator + "0000abcd.sa0\n";
  EXPECT_NE(r.out.find(first), std::string::npos) << r.out;
  EXPECT_NE(r.err.find(first), std::string::npos) << r.err;  // also on standard error
  EXPECT_NE(
      r.out.find("Error while unpack " + in + kSeparator + "0000abce.sa0:\n    Damaged bundle: "),
      std::string::npos)
      << r.out;
  EXPECT_NE(testsupport::readText(log()).find("! " + first.substr(0, first.find("    moved"))),
            std::string::npos);
  EXPECT_TRUE(listDir(in).empty()) << testing::PrintToString(listDir(in));
  EXPECT_EQ(readFile(bad + "/0000abcd.sa0"), bytes);
  EXPECT_EQ(readFile(bad + "/0000abcd.sa0.dsc"), "Member ../x.pkt is not a plain file name\n");
  EXPECT_TRUE(fileExists(bad + "/0000abce.sa0.dsc"));
  EXPECT_FALSE(fileExists(file("x.pkt")));
}

// Killed while its unpacker runs, the program leaves the bundle and none of its packets; the
// next run unpacks it and clears what the killed one left.
TEST_F(BundleE2eTest, AKillWhileUnpackingLeavesTheBundle) {
  if (onPath("unzip").empty()) GTEST_SKIP() << "needs unzip(1) as the external unpacker";
  std::string ready = file("ready");
  // The unpacker waits (a minute at most) until the program has been killed.
  writeFile(file("slow.sh"),
            "unzip -qq \"$1\" -d \"$2\" && echo $$ > \"$3.tmp\" && mv \"$3.tmp\" \"$3\" && "
            "for i in $(seq 600); do [ -e \"$3.go\" ] && exit 0; sleep 0.1; done\n");
  config({"Unpack", "Unpacker ZIP sh " + file("slow.sh") + " %a %d " + ready});
  std::string a = bundle("0000abcd.su0", {{"00000001.pkt", packet({1})}});

  testsupport::Kill k = testsupport::runAndKillWhen(
      args({}), tmp.path(), [&] { return fileExists(ready); }, std::chrono::seconds(20));
  writeFile(ready + ".go", "");
  ASSERT_TRUE(fileExists(ready)) << "the unpacker never ran";
  EXPECT_TRUE(k.killed);

  EXPECT_TRUE(fileExists(a));
  EXPECT_TRUE(packetsIn().empty());
  std::vector<std::string> left = listDir(in);
  ASSERT_EQ(left.size(), 2u) << testing::PrintToString(left);
  EXPECT_EQ(left[0].rfind(".varok-unpack-", 0), 0u);

  config();
  RunResult r = run();
  EXPECT_NE(r.out.find("Total packets       1\n"), std::string::npos) << r.out;
  EXPECT_EQ(listDir(in), (std::vector<std::string>{"00000001.pkt"}));
}

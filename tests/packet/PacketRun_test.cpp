// The packet handler over a temporary inbound with real databases: which files are handled,
// how a packet is rewritten, what the databases learn and when, and what a packet whose
// handling fails, or whose message stream breaks off, looks like afterwards.
#include "packet/PacketRun.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "db/PData.h"
#include "lib/dupeEx.h"
#include "lib/zoFile.h"
#include "packet/DryRun.h"
#include "packet/DupeDisposal.h"
#include "packet/DupePacket.h"
#include "packet/DupeReports.h"
#include "packet/PacketHeader.h"
#include "packet/PacketRewrite.h"
#include "packet/RunFixture.h"
#include "packet/pktFile.h"
#include "support/ChildProcess.h"
#include "support/PacketBuilder.h"
#include "support/RecordingOutput.h"
#include "support/TestSupport.h"

using namespace GrandVarok;
using packettest::readPacket;
using packettest::ReadResult;
using testsupport::asText;
using testsupport::Bytes;
using testsupport::fileExists;
using testsupport::makeDir;
using testsupport::numberedEcho;
using testsupport::PacketBuilder;
using testsupport::packetOf;
using testsupport::PktMsg;
using testsupport::readBytes;
using testsupport::readFile;
using testsupport::readText;
using testsupport::writeFile;

namespace {

uint64_t sizeOf(const std::string& path) { return std::filesystem::file_size(path); }

class PacketRunTest : public packettest::RunTest {
 protected:
  void handle(const std::string& path) { handlePacket(run->context(), path.c_str(), sizeOf(path)); }
  // The same without the error lines on the test's output.
  void handleSilently(const std::string& path) {
    testing::internal::CaptureStdout();
    handle(path);
    testing::internal::GetCapturedStdout();
  }
  // Makes the messages known: a packet of them (and a netmail message, so that it is no copy
  // of a packet under test), handled and then removed.
  void learn(const std::vector<PktMsg>& msgs) {
    std::string seed = packetOf(msgs).add(PktMsg{.body = "seed\r"}).write(file("seed.pkt"));
    handle(seed);
    std::filesystem::remove(seed);
  }
  std::string inbound(const std::string& name) const { return in + testsupport::kSeparator + name; }
};

TEST_F(PacketRunTest, HandlesOnlyPlainFilesOfEightCharactersAndExtensionPkt) {
  start({}, {});  // not quiet: the handle lines are looked at
  for (const char* name : {"00000001.pkt", "00000002.PKT", "0000003.pkt", "000000005.pkt",
                           "00000006.pkx", ".0000007.pkt"})
    PacketBuilder().write(inbound(name));
  makeDir(inbound("00000004.pkt"));
  testing::internal::CaptureStdout();
  handlePacketDirectory(run->context(), in.c_str());
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(run->context().counts.packets, 2);
  EXPECT_NE(out.find("Handle packet " + inbound("00000001.pkt") + "\n"), std::string::npos);
  EXPECT_NE(out.find("Handle packet " + inbound("00000002.PKT") + "\n"), std::string::npos);
  // Packets without messages are gone; the others were never touched.
  EXPECT_FALSE(fileExists(inbound("00000001.pkt")));
  EXPECT_TRUE(fileExists(inbound("0000003.pkt")));
}

// Which of three messages are dupes, and what the packet is afterwards: the kept messages in
// their order and the end mark, so that it shrinks by exactly the dupes' lengths.
TEST_F(PacketRunTest, DupesAreCutAndKeptMessagesMoveForward) {
  struct Row {
    const char* name;
    std::vector<int> dupes;
  } rows[] = {
      {"none", {}},      {"first", {0}}, {"middle", {1}}, {"last", {2}}, {"first and last", {0, 2}},
      {"all", {0, 1, 2}}};
  int serial = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    start();
    std::vector<PktMsg> msgs = {numberedEcho(++serial), numberedEcho(++serial),
                                numberedEcho(++serial)};
    std::vector<PktMsg> known, kept;
    for (int i = 0; i < 3; ++i) {
      bool dupe = std::find(row.dupes.begin(), row.dupes.end(), i) != row.dupes.end();
      (dupe ? known : kept).push_back(msgs[i]);
    }
    learn(known);
    std::string path = packetOf(msgs).write(inbound("00000001.pkt"));
    handle(path);
    EXPECT_EQ(run->context().counts.dupes, static_cast<int64_t>(row.dupes.size()));
    if (kept.empty()) {
      EXPECT_FALSE(fileExists(path));
    } else {
      EXPECT_EQ(asText(readBytes(path)), asText(packetOf(kept).bytes()));
    }
    stop();
    std::filesystem::remove_all(in);
    makeDir(in);
  }
}

// A second copy later in the same packet is a dupe of the first, which is not in the database
// yet: its report names the first copy's path and source.
TEST_F(PacketRunTest, SecondCopyInOnePacketIsDupeOfThePendingFirst) {
  makeDir(file("msgs"));
  start({"MsgArea " + file("msgs")});
  PktMsg first = numberedEcho(1, "234/56"), other = numberedEcho(2),
         again = numberedEcho(1, "234/56 99");
  std::string path =
      packetOf({first, other, again}).from("1:234/56").write(inbound("00000001.pkt"));
  handle(path);
  EXPECT_EQ(asText(readBytes(path)), asText(packetOf({first, other}).bytes()));
  std::string report = readFile(file("msgs/1.msg"));
  EXPECT_NE(report.find("at Mar 26, 2002\rOriginal path  : 234/56\rOriginal source: 1:234/56\r"),
            std::string::npos);
  EXPECT_TRUE(knows(first));
  EXPECT_TRUE(knows(other));
}

// An error at the second dupe: the packet stays byte for byte as it was, and neither its key
// nor the keys of its new messages are remembered, so that the next attempt keeps every new
// message exactly once.
TEST_F(PacketRunTest, FailedPacketIsLeftAsItWasAndNotRemembered) {
  makeDir(file("msgs"));
  start({"MsgArea " + file("msgs")});
  PktMsg n1 = numberedEcho(1), d1 = numberedEcho(2), n2 = numberedEcho(3), d2 = numberedEcho(4),
         n3 = numberedEcho(5);
  learn({d1, d2});
  makeDir(file("msgs/.varok-2.msg.tmp"));  // the second report cannot be written
  std::string path = packetOf({n1, d1, n2, d2, n3}).write(inbound("00000001.pkt"));
  Bytes before = readBytes(path);

  testing::internal::CaptureStdout();
  handle(path);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Error while handle " + path + ":\n    Error creating .msg-file: "),
            std::string::npos);
  EXPECT_EQ(readBytes(path), before);
  EXPECT_FALSE(knows(n1));
  EXPECT_FALSE(knows(n2));
  EXPECT_FALSE(knows(n3));
  EXPECT_EQ(testsupport::listDir(in), std::vector<std::string>{"00000001.pkt"});
  // The first dupe's report is taken back with the packet.
  EXPECT_EQ(testsupport::listDir(file("msgs")), std::vector<std::string>{".varok-2.msg.tmp"});

  std::filesystem::remove(file("msgs/.varok-2.msg.tmp"));
  handle(path);
  EXPECT_EQ(run->context().counts.dupePackets, 0);
  EXPECT_EQ(asText(readBytes(path)), asText(packetOf({n1, n2, n3}).bytes()));
  EXPECT_TRUE(knows(n1));
  EXPECT_TRUE(knows(n3));
  EXPECT_EQ(testsupport::listDir(file("msgs")), (std::vector<std::string>{"1.msg", "2.msg"}));
}

// The same with the dupe packet: the reports of a packet that fails at its end (its rewritten
// form cannot be made) are cut off the dupe packet again; those of the packet before stay.
TEST_F(PacketRunTest, FailedPacketTakesItsReportsBackFromTheDupePacket) {
  start();
  PktMsg d1 = numberedEcho(1), d2 = numberedEcho(2), d3 = numberedEcho(3), n = numberedEcho(4);
  learn({d1, d2, d3});
  std::string first = packetOf({n, d1}).write(inbound("00000001.pkt"));
  std::string second = packetOf({d2, numberedEcho(5), d3}).write(inbound("00000002.pkt"));
  Bytes before = readBytes(second);
  makeDir(pktFile::tempPathFor(second.c_str()));  // the rewritten packet cannot be written
  handle(first);
  handleSilently(second);
  EXPECT_EQ(readBytes(second), before);

  std::filesystem::remove(pktFile::tempPathFor(second.c_str()));
  handle(second);
  closeDupePacket(run->context());
  std::vector<std::string> subjects;
  for (const auto& m : readPacket(inbound("ABCDE000.dps")).messages)
    subjects.push_back(m.subject.str());
  EXPECT_EQ(subjects, (std::vector<std::string>{"Message 1", "Message 2", "Message 3"}));
}

// The packet key goes in at the end of a packet's handling: a second copy later in the same
// run is a dupe packet, even when the first copy was rewritten.
TEST_F(PacketRunTest, SecondCopyOfAPacketInOneRunIsADupePacket) {
  start();
  PktMsg d = numberedEcho(1), n = numberedEcho(2);
  learn({d});
  Bytes packet = packetOf({d, n}).bytes();
  writeFile(inbound("00000001.pkt"), packet);
  writeFile(inbound("00000002.pkt"), packet);
  handlePacketDirectory(run->context(), in.c_str());
  finishPacketDirectory(run->context(), in.c_str());
  EXPECT_EQ(run->context().counts.dupePackets, 1);
  EXPECT_EQ(readBytes(inbound("00000002.DUP")), packet);
  EXPECT_EQ(asText(readBytes(inbound("00000001.pkt"))), asText(packetOf({n}).bytes()));
}

TEST_F(PacketRunTest, PacketDatabaseKeepsTheHeaderWithoutPassword) {
  start();
  std::string path = packetOf({numberedEcho(1)}).password("SECRET").write(inbound("00000001.pkt"));
  PData probe(0, 0);
  {
    pktFile pkt(path.c_str());
    PacketHeader header = readPacketHeader(pkt);
    checkHeader(header);
    probe = PData(pkt.checksum(), static_cast<uint32_t>(pkt.inputSize()));
    probe.header = header;
  }
  handle(path);
  PData out(0, 0);
  // Found with the password and without it, which does not count; stored without it.
  EXPECT_NE(run->context().pktDb->find(probe, out), 0u);
  probe.header = withoutPassword(probe.header);
  ASSERT_NE(run->context().pktDb->find(probe, out), 0u);
  for (size_t i = hdr::kPassword; i < hdr::kPassword + hdr::kPasswordSize; ++i)
    EXPECT_EQ(out.header[i], 0) << i;
}

// A packet that another program holds is reported with the cause on a line of its own, and
// stays as it came.
TEST_F(PacketRunTest, PacketHeldByAnotherProgramSaysSo) {
  start();
  std::string path = packetOf({numberedEcho(1)}).write(inbound("00000001.pkt"));
  Bytes before = readBytes(path);
  zoClass::zoFile held(path.c_str(), "r+b", "w");  // as a tosser holds it
  testing::internal::CaptureStdout();
  handle(path);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Error while handle " + path + ":\n    zoExcStream: Open error: "),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("\n    " + path + ": in use by another run\n"), std::string::npos) << out;
  held.close();
  EXPECT_EQ(readBytes(path), before);
}

// A description in the bad directory without a copy beside it (a packet that could not be
// read, held by another program) goes once its packet is handled, whatever the case of its
// name; one with its copy stays.
TEST_F(PacketRunTest, DescriptionOfAPacketThatCouldNotBeReadGoesOnceItIsHandled) {
  makeDir(file("bad"));
  start({"Bad " + file("bad")});
  std::string first = packetOf({numberedEcho(1)}).write(inbound("00000001.pkt"));
  std::string second = packetOf({numberedEcho(2)}).write(inbound("00000002.pkt"));
  std::string third = packetOf({numberedEcho(3)}).write(inbound("0000000A.pkt"));
  testsupport::writeFile(file("bad/00000001.dsc"), "Open error\n");
  testsupport::writeFile(file("bad/00000002.dsc"), "Wrong packet destination\n");
  testsupport::writeFile(file("bad/00000002.pkt"), "the copy");
  testsupport::writeFile(file("bad/0000000a.DSC"), "Open error\n");
  handle(first);
  handle(second);
  handle(third);
  EXPECT_EQ(testsupport::listDir(file("bad")),
            (std::vector<std::string>{"00000002.dsc", "00000002.pkt"}));
}

TEST_F(PacketRunTest, PacketForAnotherDestinationIsCountedLeftAndNotRemembered) {
  makeDir(file("bad"));
  start({"Address 2:345/678", "Bad " + file("bad")});
  std::string path = packetOf({numberedEcho(1)}).to("2:345/679").write(inbound("00000001.pkt"));
  Bytes before = readBytes(path);
  for (int attempt = 1; attempt <= 2; ++attempt) {
    SCOPED_TRACE(attempt);
    testing::internal::CaptureStdout();
    handle(path);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Error while handle " + path + ":\n    Wrong packet destination - 2:345/679\n");
    EXPECT_EQ(run->context().counts.packets, attempt);
    EXPECT_EQ(run->context().counts.totalBytes, attempt * static_cast<int64_t>(before.size()));
    EXPECT_EQ(run->context().counts.dupePackets, 0);
    EXPECT_EQ(readBytes(path), before);
  }
  EXPECT_EQ(readBytes(file("bad/00000001.pkt")), before);
  EXPECT_EQ(readText(file("bad/00000001.dsc")), "Wrong packet destination - 2:345/679\n");
  EXPECT_FALSE(knows(numberedEcho(1)));
}

// A message stream that ends without an end mark or breaks off: what follows the break is kept
// verbatim, behind the kept messages, and such a packet is never deleted as empty.
TEST_F(PacketRunTest, BrokenStreamKeepsItsRestVerbatim) {
  PktMsg d = numberedEcho(1), n = numberedEcho(2);
  std::string partial = asText(numberedEcho(9).bytes()).substr(0, 30);  // strings run into the end
  struct Row {
    const char* name;
    std::vector<PktMsg> msgs;
    std::string tail;  // raw bytes after the messages
    bool endMark;      // the builder's end mark after the tail
    std::vector<PktMsg> kept;
    std::string keptTail;  // what follows the kept messages afterwards
    bool pad = false;      // a large netmail message first: the packet is streamed
  } rows[] = {
      {"no end mark", {d, n}, "", false, {n}, std::string(2, '\0')},
      {"foreign type",
       {d, n},
       asText(PktMsg{.type = 3}.bytes()),
       true,
       {n},
       asText(PktMsg{.type = 3}.bytes()) + std::string(2, '\0')},
      {"short header",
       {d, n},
       std::string("\x02\x00\x38", 3),
       false,
       {n},
       std::string("\x02\x00\x38", 3)},
      {"strings run into the end", {d, n}, partial, false, {n}, partial},
      {"only a dupe before the break", {d}, partial, false, {}, partial},
      {"bytes after the end mark",
       {d, n},
       std::string("\0\0junk", 6),
       false,
       {n},
       std::string(2, '\0')},
      {"streamed, foreign type",
       {d, n},
       asText(PktMsg{.type = 7}.bytes()),
       true,
       {n},
       asText(PktMsg{.type = 7}.bytes()) + std::string(2, '\0'),
       true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    start();
    learn({d});
    PacketBuilder input, expected;
    if (row.pad) {
      PktMsg big{.subject = "big", .body = std::string(300000, 'x')};
      input.add(big);
      expected.add(big);
    }
    for (const auto& m : row.msgs) input.add(m);
    if (!row.tail.empty()) input.addRaw(row.tail);
    if (!row.endMark) input.withoutEndMark();
    for (const auto& m : row.kept) expected.add(m);
    expected.addRaw(row.keptTail).withoutEndMark();
    std::string path = input.write(inbound("00000001.pkt"));
    handle(path);
    ASSERT_TRUE(fileExists(path));
    EXPECT_EQ(asText(readBytes(path)), asText(expected.bytes()));
    stop();
    EXPECT_EQ(testsupport::listDir(in), (std::vector<std::string>{"00000001.pkt", "ABCDE000.pkt"}));
    std::filesystem::remove_all(in);
    makeDir(in);
    std::filesystem::remove(file("dupes"));
    std::filesystem::remove(file("dupes.pdb"));
    std::filesystem::remove(file("dupes.hpl"));
  }
}

// What a killed run left: the temporary file of a rewrite and a dupe packet it never finished
// are removed before the directory is handled; a finished dupe packet keeps its name, gets no
// new one written over it, and becomes a packet at the end.
TEST_F(PacketRunTest, LeftoversOfAKilledRunAreCleanedUpFirst) {
  start();
  PktMsg d = numberedEcho(1), n = numberedEcho(2);
  learn({d});
  std::string temp = pktFile::tempPathFor(inbound("00000001.pkt").c_str());
  writeFile(temp, packetOf({n}).bytes());
  Bytes unfinished = packetOf({numberedEcho(7)}).withoutEndMark().bytes();
  writeFile(inbound("ABCDE000.dps"), unfinished);
  Bytes finished = packetOf({numberedEcho(8)}).bytes();
  writeFile(inbound("ABCDE001.dps"), finished);
  packetOf({d, n}).write(inbound("00000001.pkt"));

  handlePacketDirectory(run->context(), in.c_str());
  finishPacketDirectory(run->context(), in.c_str());
  EXPECT_FALSE(fileExists(temp));
  EXPECT_EQ(readBytes(inbound("ABCDE001.pkt")), finished);
  ASSERT_TRUE(fileExists(inbound("ABCDE000.pkt")));  // this run's dupe packet
  ReadResult reports = readPacket(inbound("ABCDE000.pkt"));
  ASSERT_EQ(reports.messages.size(), 1u);
  EXPECT_EQ(reports.messages[0].areaTag(), "DUPES");
  EXPECT_EQ(testsupport::listDir(in),
            (std::vector<std::string>{"00000001.pkt", "ABCDE000.pkt", "ABCDE001.pkt"}));
}

// Damaged input never crashes or hangs the handler, and never loses a message that is not a
// dupe: every whole message of the input that is not a dupe is still there afterwards.
TEST_F(PacketRunTest, DamagedPacketsNeverLoseMessages) {
  PktMsg d = numberedEcho(1);
  start();
  MessageKey dKey = keyOf(d);
  Bytes whole =
      packetOf({numberedEcho(2), d, numberedEcho(3), PktMsg{.body = "netmail\r"}}).bytes();
  std::vector<std::pair<std::string, Bytes>> inputs;
  for (size_t length = 0; length <= whole.size(); ++length)
    inputs.emplace_back("cut at " + std::to_string(length),
                        Bytes(whole.begin(), whole.begin() + static_cast<long>(length)));
  inputs.emplace_back("zero-filled", Bytes(4096, 0));
  std::mt19937 gen(7);
  for (int i = 0; i < 20; ++i) {
    Bytes b = PacketBuilder().header();
    for (int k = 0; k < 600; ++k) b.push_back(static_cast<uint8_t>(gen() % 4 == 0 ? 0 : gen()));
    inputs.emplace_back("random " + std::to_string(i), b);
    Bytes flipped = whole;
    for (int k = 0; k < 4; ++k) flipped[58 + gen() % (whole.size() - 58)] ^= 0x02;
    inputs.emplace_back("flipped " + std::to_string(i), flipped);
  }

  start({}, {"-q", "--nopkt"});
  int round = 0;
  for (const auto& [name, bytes] : inputs) {
    SCOPED_TRACE(name);
    // A small message database of its own for every input, which knows only the dupe.
    run->context().msgDb.reset(new MessageDb(file("dupes" + std::to_string(++round)).c_str(), 64,
                                             64, run->context().clock.today));
    learn({d});
    std::string path = inbound("00000001.pkt");
    writeFile(path, bytes);
    ReadResult before = readPacket(path);
    handleSilently(path);
    std::vector<std::string> expected;
    for (auto& m : before.messages) {
      std::string b = m.bytes();
      if (m.isEchomail()) {
        MessageKey key = makeMessageKey(m);
        if (key.hashKey == dKey.hashKey && key.checkKey == dKey.checkKey) continue;
      }
      expected.push_back(b);
    }
    std::vector<std::string> after;
    if (fileExists(path))
      for (const auto& m : readPacket(path).messages) after.push_back(m.bytes());
    EXPECT_EQ(after, expected);
  }
}

// A packet of many messages is read well ahead of their lookups: every message is still judged
// as if it were read alone. Each message has two PATH lines, joined apart from the others'; dupes
// of stored messages and second copies of earlier ones fall on every side of where reading
// ahead stops, and the stream breaks off at the end.
TEST_F(PacketRunTest, LongPacketIsJudgedMessageByMessage) {
  start();
  auto echo = [](int n, bool joined) {
    std::string a = "234/" + std::to_string(n), b = "345/" + std::to_string(n);
    return numberedEcho(
        n, joined ? std::vector<std::string>{a + " " + b} : std::vector<std::string>{a, b});
  };
  std::vector<PktMsg> stored;
  for (int n : {1, 31, 32, 33, 64, 65, 90}) stored.push_back(numberedEcho(n, "999/1"));
  learn(stored);
  std::string partial = asText(numberedEcho(200).bytes()).substr(0, 30);
  PacketBuilder input, expected;
  std::vector<int> kept;
  for (int n = 1; n <= 95; ++n) {
    bool again = n > 30 && n % 20 == 0;  // a second copy of the message 30 before
    int serial = again ? n - 30 : n;
    input.add(echo(serial, false));
    bool dupe = again || std::find_if(stored.begin(), stored.end(), [&](const PktMsg& m) {
                           return m.subject == "Message " + std::to_string(serial);
                         }) != stored.end();
    if (!dupe) {
      expected.add(echo(serial, true));
      kept.push_back(serial);
    }
  }
  input.addRaw(partial).withoutEndMark();
  expected.addRaw(partial).withoutEndMark();
  std::string path = input.write(inbound("00000001.pkt"));
  handle(path);
  EXPECT_EQ(asText(readBytes(path)), asText(expected.bytes()));
  for (int n : kept) {
    SCOPED_TRACE(n);
    DData out(0, 0);
    MessageKey key = keyOf(echo(n, false));
    ASSERT_NE(run->context().msgDb->find(DData(key.hashKey, key.checkKey), out), 0u);
    EXPECT_EQ(out.path.str(), "234/" + std::to_string(n) + " 345/" + std::to_string(n));
  }
}

// The records a directory's packets gave the run: pending ones are found at once, dropped
// with a failed packet, and go into the database with a committed one.
TEST_F(PacketRunTest, RunMessagesKeepsPendingAndCommittedRecords) {
  start({}, {"-q", "--nopkt"});
  RunMessages known;
  auto record = [](uint32_t n) {
    DData d(n * 2654435761u, n);
    d.path = ("path " + std::to_string(n)).c_str();
    return d;
  };
  for (uint32_t n = 1; n <= 3000; ++n) known.addPending(record(n));  // the index grows
  known.commit(run->context().msgDb.get());
  for (uint32_t n = 3001; n <= 3100; ++n) known.addPending(record(n));
  EXPECT_EQ(known.pending(), 100u);
  known.dropPending();
  EXPECT_EQ(known.size(), 3000u);
  for (uint32_t n : {1u, 1500u, 3000u, 3001u, 3100u}) {
    SCOPED_TRACE(n);
    const DData* found = known.find(n * 2654435761u, n);
    DData probe = record(n), stored(0, 0);
    bool inDb = run->context().msgDb->find(probe, stored) != 0;
    if (n <= 3000) {
      ASSERT_NE(found, nullptr);
      EXPECT_EQ(found->path.str(), "path " + std::to_string(n));
      EXPECT_TRUE(inDb);
    } else {
      EXPECT_EQ(found, nullptr);
      EXPECT_FALSE(inDb);
    }
  }
  EXPECT_EQ(known.find(1 * 2654435761u, 2), nullptr) << "both keys must match";
}

// The highest resident set of this process since the call to resetPeak, in KiB.
void resetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }
long peakKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

// A huge string without its zero byte (the packet is streamed, the stream breaks off, and with
// a dupe in front it is rewritten through the temporary file) costs a small multiple of the
// packet's size, not more.
TEST_F(PacketRunTest, HugeBrokenPacketCostsASmallMultipleOfItsSize) {
  if (testsupport::kOnNt) GTEST_SKIP() << "the peak memory is read from /proc/self/status";
  constexpr size_t kHuge = 16u << 20;
  start();
  PktMsg d = numberedEcho(1);
  learn({d});
  std::string path = inbound("00000001.pkt");
  {
    std::ofstream f(path, std::ios::binary);
    Bytes front = packetOf({d, numberedEcho(2)}).withoutEndMark().bytes();
    f.write(reinterpret_cast<const char*>(front.data()),
            static_cast<std::streamsize>(front.size()));
    std::string tail = asText(PktMsg{}.bytes()).substr(0, 40);
    f << tail << std::string(kHuge, 'y');
  }
  long size = static_cast<long>(sizeOf(path));
  auto child = testsupport::runInChild([&] {
    resetPeak();
    long base = peakKiB();
    handle(path);
    long used = peakKiB() - base;
    std::printf("%ld KiB for a packet of %ld KiB\n", used, size / 1024);
    return base >= 0 && used < 6 * (size / 1024) ? 0 : 1;
  });
  EXPECT_TRUE(child.exitedWith(0)) << child.describe();
  EXPECT_EQ(static_cast<long>(sizeOf(path)), size - static_cast<long>(asText(d.bytes()).size()));
}

}  // namespace

// The handler on its own: settings, output and databases are what it is handed, and its lines
// go nowhere else (nothing on the console).
TEST(PacketContextTest, LinesGoToTheOutputItIsGiven) {
  testsupport::TempDir dir;
  const std::string in = dir.file("in"), bad = dir.file("bad");
  const std::string sep = testsupport::kSeparator;
  makeDir(in);
  makeDir(bad);
  zoClass::zoArray<zoClass::Addr, 3> own;
  own.append(std::make_unique<zoClass::Addr>(2, 345, 678, 0));
  PacketSettings settings;
  settings.addresses = &own;
  settings.badArea = bad.c_str();
  settings.showNormal = true;
  testsupport::RecordingOutput output;
  RunContext ctx(settings, output, packettest::testClock());
  ctx.msgDb.reset(new MessageDb(dir.file("dupes").c_str(), 64, 64, ctx.clock.today));
  ctx.pktDb.reset(new PacketDb(dir.file("dupes.pdb").c_str(), 64, 64, ctx.clock.today));

  Bytes packet = packetOf({numberedEcho(1)}).to("2:345/678").bytes();
  writeFile(in + "/00000001.pkt", packet);
  writeFile(in + "/00000002.pkt", packet);
  writeFile(in + "/00000003.pkt", packetOf({numberedEcho(2)}).to("2:5020/1").bytes());
  testing::internal::CaptureStdout();
  handlePacketDirectory(ctx, in.c_str());
  finishPacketDirectory(ctx, in.c_str());
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

  EXPECT_EQ(ctx.counts.packets, 3);
  EXPECT_EQ(ctx.counts.dupePackets, 1);
  std::vector<std::string> lines;
  for (const auto& s : output.shown) {  // the handle lines without their mark
    size_t from = s.text.find("Handle packet");
    lines.push_back(std::to_string(s.colour) + " " +
                    s.text.substr(from == 0 || from == std::string::npos ? 0 : from));
  }
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "3 Handle packet " + in + sep + "00000001.pkt\n",
                       "3 Handle packet " + in + sep + "00000002.pkt\n",
                       "12   ! Dupe packet from 1:234/56.0\n",
                       "3 Handle packet " + in + sep + "00000003.pkt\n",
                       "12 Error while handle " + in + sep +
                           "00000003.pkt:\n    Wrong packet destination - 2:5020/1\n",
                   }));
  EXPECT_EQ(output.logged,
            (std::vector<std::string>{
                "$ Dupe packet " + in + sep + "00000002.pkt from 1:234/56: renamed\n",
                "! Error while handle " + in + sep +
                    "00000003.pkt:\n    Wrong packet destination - 2:5020/1\n"}));
  EXPECT_TRUE(fileExists(bad + "/00000003.dsc"));
}

// A report the disk refuses (here: past the process's file size limit, as on a full disk) ends
// the run, naming the packet and the system's reason, and takes back only its own packet's
// reports. The dupe packet keeps the report of the packet before, whose dupe is already cut
// out, and the refused packet stays as it came.
TEST_F(PacketRunTest, RefusedReportKeepsTheReportsOfThePacketsBefore) {
  if (testsupport::kOnNt) GTEST_SKIP() << "NT has no limit on the size of a process's files";
  start();
  PktMsg small = numberedEcho(1), big = numberedEcho(2);
  big.body = std::string(60000, 'x') + "\r";  // held in the stream's buffer until it is flushed
  learn({small, big});
  std::string first = packetOf({small, numberedEcho(3)}).write(inbound("00000001.pkt"));
  std::string second = packetOf({big, numberedEcho(4)}).write(inbound("00000002.pkt"));
  Bytes refused = readBytes(second);
  auto child = testsupport::runInChild([&] {
    handle(first);
    if (!testsupport::limitFileSize(30000)) return 2;  // the second report does not fit
    try {
      handle(second);
      return 3;
    } catch (const dupeEx& e) {
      if (std::string(e.what()).find("Error while handle " + second + ": ") != 0) return 4;
      if (e.cause().find(second + ": " + std::strerror(EFBIG)) != 0) return 5;
    }
    testsupport::limitFileSize(0);
    finishPacketDirectory(run->context(), in.c_str());
    return 0;
  });
  ASSERT_TRUE(child.exitedWith(0)) << child.describe();
  std::vector<std::string> reports;
  for (const auto& m : readPacket(inbound("ABCDE000.pkt")).messages)
    reports.push_back(m.subject.str());
  EXPECT_EQ(reports, std::vector<std::string>{"Message 1"});
  EXPECT_TRUE(readBytes(first) == packetOf({numberedEcho(3)}).bytes());
  EXPECT_TRUE(readBytes(second) == refused);
}

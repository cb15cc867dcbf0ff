// What becomes of dupes: dupe packets renamed or deleted, the report text, the dupe packet of a
// directory from its header to its final name, what a killed run left of one, and the copy of a
// failing packet into the bad directory.
#include "packet/DupeDisposal.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "db/DData.h"
#include "lib/DateTime.h"
#include "lib/Str.h"
#include "lib/coding.h"
#include "lib/dupeEx.h"
#include "lib/zoFile.h"
#include "packet/DryRun.h"
#include "packet/DupePacket.h"
#include "packet/DupeReports.h"
#include "packet/PacketRewrite.h"
#include "packet/PacketRun.h"
#include "packet/RunFixture.h"
#include "packet/pMsg.h"
#include "platform/platform.h"
#include "support/PacketBuilder.h"
#include "support/TestSupport.h"

using namespace GrandVarok;
using packettest::readPacket;
using testsupport::asText;
using testsupport::Bytes;
using testsupport::fileExists;
using testsupport::listDir;
using testsupport::PacketBuilder;
using testsupport::PktMsg;
using testsupport::readBytes;
using testsupport::readFile;
using testsupport::readText;
using testsupport::writeFile;

namespace {

class DupeDisposalTest : public packettest::RunTest {
 protected:
  std::string inbound(const std::string& name) const { return in + testsupport::kSeparator + name; }
  // The first message of a packet from 2:345/678.9, read as the handler reads it.
  pMsg readFirst(const PktMsg& msg, PacketHeader* header = nullptr) {
    std::string path =
        PacketBuilder().from("2:345/678.9").password("SECRET").add(msg).write(file("read.bin"));
    packettest::ReadResult r = readPacket(path);
    if (header) {
      pktFile pkt(path.c_str());
      *header = readPacketHeader(pkt);
      checkHeader(*header);
    }
    return r.messages.at(0);
  }
};

TEST_F(DupeDisposalTest, DupePacketIsRenamedDeletedOrLeft) {
  struct Row {
    const char* name;
    bool killPkt, noRename;
    std::vector<std::string> present;  // already in the directory
    std::vector<std::string> after;
  } rows[] = {
      {"renamed", false, false, {}, {"0001A2B3.DUP"}},
      {"DUP taken", false, false, {"0001A2B3.DUP"}, {"0001A2B3.DUP", "0001A2B3.d00"}},
      {"DUP and d00 taken",
       false,
       false,
       {"0001A2B3.DUP", "0001A2B3.d00"},
       {"0001A2B3.DUP", "0001A2B3.d00", "0001A2B3.d01"}},
      {"--killpkt", true, false, {}, {}},
      {"--noren", false, true, {}, {"0001A2B3.pkt"}},
      {"--killpkt and --noren", true, true, {}, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::filesystem::remove_all(in);
    testsupport::makeDir(in);
    PacketSettings settings;
    settings.killPkt = row.killPkt;
    settings.noRename = row.noRename;
    for (const auto& name : row.present) writeFile(inbound(name), "old");
    writeFile(inbound("0001A2B3.pkt"), "packet");
    disposeDupePacket(settings, inbound("0001A2B3.pkt").c_str());
    EXPECT_EQ(listDir(in), row.after);
    for (const auto& name : row.after) {
      if (std::find(row.present.begin(), row.present.end(), name) == row.present.end()) {
        EXPECT_EQ(readFile(inbound(name)), "packet");
      }
    }
  }
}

TEST_F(DupeDisposalTest, EveryRenameTakenLeavesThePacket) {
  writeFile(inbound("0001A2B3.DUP"), "old");
  for (int n = 0; n < 100; ++n)
    writeFile(inbound(zoClass::formatText(32, "0001A2B3.d%02d", n)), "old");
  writeFile(inbound("0001A2B3.pkt"), "packet");
  disposeDupePacket(PacketSettings(), inbound("0001A2B3.pkt").c_str());
  EXPECT_EQ(readFile(inbound("0001A2B3.pkt")), "packet");
}

// Header of the dupe packet: every byte not listed is zero.
TEST_F(DupeDisposalTest, DupePacketHeaderBytes) {
  zoClass::Addr from(2, 5020, 9999, 1), to(2, 5020, 1, 0);
  PacketHeader h = dupePacketHeader(from, to, zoClass::DateTime(2002, 3, 26, 14, 7, 9));
  struct Field {
    size_t offset;
    int width;
    unsigned value;
  } fields[] = {{0, 2, 9999},    {2, 2, 1},     {4, 2, 2002},  {6, 2, 2},       {8, 2, 26},
                {10, 2, 14},     {12, 2, 7},    {14, 2, 9},    {18, 2, 2},      {20, 2, 5020},
                {22, 2, 5020},   {24, 1, 0x00}, {25, 1, 0xFF}, {34, 2, 2},      {36, 2, 2},
                {40, 2, 0x0100}, {42, 1, 0xFF}, {43, 1, 0xFF}, {44, 2, 0x0001}, {46, 2, 2},
                {48, 2, 2},      {50, 2, 1},    {52, 2, 0}};
  std::vector<bool> listed(h.size(), false);
  for (const Field& f : fields) {
    SCOPED_TRACE(f.offset);
    unsigned got = f.width == 1 ? h[f.offset] : zoClass::getU16(&h[f.offset]);
    EXPECT_EQ(got, f.value);
    for (int i = 0; i < f.width; ++i) listed[f.offset + i] = true;
  }
  for (size_t i = 0; i < h.size(); ++i) {
    if (!listed[i]) {
      EXPECT_EQ(h[i], 0) << "byte " << i;
    }
  }
  EXPECT_TRUE(checkHeader(h)) << "a valid type 2+ header";
}

// The worked report: a dupe in TEST.ECHO from 2:345/678.9 whose first copy came on day 14191
// with the path 234/56 234/78 from 1:234/56.
TEST_F(DupeDisposalTest, ReportText) {
  PktMsg msg{.areaTag = "TEST.ECHO", .msgid = "1:234/56 1a2b3c4d", .body = "Hello.\r"};
  PacketHeader header;
  pMsg dupe = readFirst(msg, &header);
  DData found(1, 2);
  found.seenDay = 14191;
  found.path = "234/56 234/78";
  found.source = zoClass::Addr(1, 234, 56, 0);
  const std::string report =
      "Dupe message in packet from 2:345/678.9. Original was received in area TEST.ECHO at Mar "
      "26, 2002\rOriginal path  : 234/56 234/78\rOriginal source: 1:234/56\r\x01MSGID: 1:234/56 "
      "1a2b3c4d\rHello.\r";

  PacketSettings settings;
  settings.msgArea = file("msgs").c_str();
  EXPECT_EQ(dupeReportText(settings, dupe, header, found), report);

  settings.msgArea = zoClass::Str();
  settings.dupeArea = "DUPES";
  EXPECT_EQ(dupeReportText(settings, dupe, header, found), "AREA:DUPES\r" + report);

  // The packet information line: the header without its password, in base64.
  settings.pktInfo = true;
  PacketHeader shown = withoutPassword(header);
  std::string info = "\x01PKTINFO " + zoClass::base64(shown.data(), shown.size()) + "\r";
  EXPECT_EQ(info.size(), 1 + 8 + 80 + 1u);
  EXPECT_EQ(info.substr(info.size() - 3), "==\r");
  EXPECT_EQ(dupeReportText(settings, dupe, header, found), "AREA:DUPES\r" + info + report);
}

TEST_F(DupeDisposalTest, ReportOfAFirstCopyWithoutPathAndOfATextOfOneLine) {
  PacketSettings settings;
  settings.msgArea = file("msgs").c_str();
  PacketHeader header;
  pMsg dupe = readFirst(PktMsg{.rawText = "AREA:X"}, &header);
  for (const char* path : {static_cast<const char*>(nullptr), ""}) {
    DData found(1, 2);
    found.seenDay = 0;
    found.path = path;
    EXPECT_EQ(dupeReportText(settings, dupe, header, found),
              "Dupe message in packet from 2:345/678.9. Original was received in area X at May "
              "19, 1963\rOriginal path  : <empty>\rOriginal source: 0:0/0\r");
  }
}

// The directory's dupe packet: named after the first free ABCDEnnn (neither pkt nor dps
// taken), written as dps, its header first, its reports flushed one by one, the end mark
// written when the directory is done, and renamed to pkt.
TEST_F(DupeDisposalTest, DupePacketLifeInADirectory) {
  start();
  writeFile(inbound("ABCDE000.pkt"), "taken");
  writeFile(inbound("ABCDE001.dps"), PacketBuilder().bytes());  // finished by a killed run
  createDupePacket(run->context(), inbound("00000001.pkt").c_str());
  ASSERT_TRUE(run->context().dupe.isOpen());
  EXPECT_EQ(readBytes(inbound("ABCDE002.dps")).size(), kPacketHeaderSize);
  closeDupePacket(run->context());
  EXPECT_FALSE(run->context().dupe.isOpen());
  Bytes made = readBytes(inbound("ABCDE002.dps"));
  ASSERT_EQ(made.size(), kPacketHeaderSize + 2);
  EXPECT_EQ(made[58], 0);
  EXPECT_EQ(made[59], 0);
  renameFinishedDupePackets(run->context(), in.c_str());
  EXPECT_EQ(listDir(in),
            (std::vector<std::string>{"ABCDE000.pkt", "ABCDE001.pkt", "ABCDE002.pkt"}));
}

// With every name taken the dupe's packet fails and stays as it was; the next dupe of the
// directory tries again and gets a dupe packet once a name is free.
TEST_F(DupeDisposalTest, DupePacketThatCannotBeMadeIsTriedAgainAtTheNextDupe) {
  start();
  PktMsg d{.areaTag = "TEST.ECHO", .msgid = "1:234/56 00000001"};
  std::string seed = PacketBuilder().add(d).write(file("seed.pkt"));
  handlePacket(run->context(), seed.c_str(), readBytes(seed).size());
  for (int n = 0; n < 4095; ++n)
    writeFile(inbound(zoClass::formatText(32, "ABCDE%03X.dps", n)), "");

  Bytes first = PacketBuilder().add(d).add(PktMsg{}).bytes();
  writeFile(inbound("00000001.pkt"), first);
  testing::internal::CaptureStdout();
  handlePacket(run->context(), inbound("00000001.pkt").c_str(), first.size());
  EXPECT_EQ(
      testing::internal::GetCapturedStdout(),
      "Error while handle " + inbound("00000001.pkt") + ":\n    Error creating dupe .pkt-file\n");
  EXPECT_EQ(readBytes(inbound("00000001.pkt")), first);
  EXPECT_EQ(run->context().counts.dupes, 0);  // only the dupes of packets put in their final form

  std::filesystem::remove(inbound("ABCDE7FF.dps"));
  Bytes second = PacketBuilder().add(PktMsg{.body = "other\r"}).add(d).bytes();
  writeFile(inbound("00000002.pkt"), second);
  handlePacket(run->context(), inbound("00000002.pkt").c_str(), second.size());
  EXPECT_EQ(run->context().counts.dupes, 1);
  closeDupePacket(run->context());
  packettest::ReadResult reports = readPacket(inbound("ABCDE7FF.dps"));
  EXPECT_EQ(reports.messages.size(), 1u);
  // The names this test took go before the run ends, which would rename every one of them as a
  // finished dupe packet: slow where each rename in a large directory is (under wine).
  for (int n = 0; n < 4095; ++n)
    if (n != 0x7FF) std::filesystem::remove(inbound(zoClass::formatText(32, "ABCDE%03X.dps", n)));
}

// A dupe packet that cannot be written (a full disk) ends the run, and is given up, never left
// holding half a report: a later dupe starts a new one.
TEST_F(DupeDisposalTest, DupePacketThatCannotBeWrittenIsGivenUp) {
  if (!fileExists("/dev/full")) GTEST_SKIP() << "needs /dev/full to make writes fail";
  start();
  PktMsg d{.areaTag = "TEST.ECHO", .msgid = "1:234/56 00000001"};
  std::string seed = PacketBuilder().add(d).write(file("seed.pkt"));
  handlePacket(run->context(), seed.c_str(), readBytes(seed).size());
  run->context().dupe.adopt(zoClass::zoFile("/dev/full", "wb"), std::string(), 0);

  Bytes packet = PacketBuilder().add(d).add(PktMsg{}).bytes();
  writeFile(inbound("00000001.pkt"), packet);
  try {
    handlePacket(run->context(), inbound("00000001.pkt").c_str(), packet.size());
    ADD_FAILURE() << "a full disk does not end the run";
  } catch (const dupeEx& e) {
    EXPECT_EQ(std::string(e.what()).rfind("Error while handle " + inbound("00000001.pkt"), 0), 0u)
        << e.what();
  }
  EXPECT_EQ(readBytes(inbound("00000001.pkt")), packet);
  EXPECT_FALSE(run->context().dupe.isOpen());

  handlePacket(run->context(), inbound("00000001.pkt").c_str(), packet.size());
  closeDupePacket(run->context());
  EXPECT_EQ(readPacket(inbound("ABCDE000.dps")).messages.size(), 1u);
}

// What a killed run may have left under the dps name: only a finished dupe packet stays.
TEST_F(DupeDisposalTest, UnfinishedDupePacketsAreRemoved) {
  PktMsg report{.areaTag = "DUPES", .body = "report\r"};
  std::string whole = asText(PacketBuilder().add(report).bytes());
  struct Row {
    const char* name;
    std::string bytes;
    bool stays;
  } rows[] = {
      {"header and end mark", asText(PacketBuilder().bytes()), true},
      {"a report and the end mark", whole, true},
      {"empty", "", false},
      {"header only", asText(PacketBuilder().header()), false},
      {"a report without end mark", asText(PacketBuilder().add(report).withoutEndMark().bytes()),
       false},
      {"cut inside a report", whole.substr(0, whole.size() - 10), false},
      {"cut inside the end mark", whole.substr(0, whole.size() - 1), false},
      {"bytes after the end mark", whole + "x", false},
      {"not a packet", asText(PacketBuilder().set16(18, 3).bytes()), false},
  };
  int n = 0;
  std::vector<std::string> staying;
  for (const Row& row : rows) {
    std::string name = zoClass::formatText(32, "ABCDE%03X.dps", n++);
    writeFile(inbound(name), row.bytes);
    if (row.stays) staying.push_back(name);
  }
  EXPECT_EQ(removeBrokenDupePackets(in.c_str()),
            static_cast<int>(std::size(rows) - staying.size()));
  EXPECT_EQ(listDir(in), staying);
}

TEST_F(DupeDisposalTest, FailingPacketIsCopiedToBadWithADescription) {
  testsupport::makeDir(file("bad"));
  const std::string bad = file("bad");
  Bytes packet = PacketBuilder().padTo(150000).bytes();  // more than one copy block
  writeFile(inbound("0001A2B3.pkt"), packet);
  copyToBad(bad.c_str(), inbound("0001A2B3.pkt").c_str(), "Wrong packet destination - 2:5020/1");
  EXPECT_EQ(readBytes(file("bad/0001A2B3.pkt")), packet);
  EXPECT_EQ(readText(file("bad/0001A2B3.dsc")), "Wrong packet destination - 2:5020/1\n");
  EXPECT_EQ(readBytes(inbound("0001A2B3.pkt")), packet);

  // A packet that is gone by now still gets its description.
  copyToBad(bad.c_str(), inbound("00000009.pkt").c_str(), "Open error");
  EXPECT_FALSE(fileExists(file("bad/00000009.pkt")));
  EXPECT_EQ(readText(file("bad/00000009.dsc")), "Open error\n");
}

// A packet that fails again the same way (a second run before anyone looked at it) leaves its
// copy and description as they are, to the inode; what differs is written anew.
TEST_F(DupeDisposalTest, BadCopyOfTheSamePacketAndErrorIsLeftAsItIs) {
  testsupport::makeDir(file("bad"));
  const std::string bad = file("bad");
  Bytes packet = PacketBuilder().bytes();
  writeFile(inbound("0001A2B3.pkt"), packet);
  auto identity = [&](const char* name) {
    zoClass::platform::FileIdentity id;
    EXPECT_TRUE(zoClass::platform::fileIdentity(file(name).c_str(), &id)) << name;
    return id;
  };
  copyToBad(bad.c_str(), inbound("0001A2B3.pkt").c_str(), "Open error");
  auto copy = identity("bad/0001A2B3.pkt"), description = identity("bad/0001A2B3.dsc");
  copyToBad(bad.c_str(), inbound("0001A2B3.pkt").c_str(), "Open error");
  EXPECT_TRUE(identity("bad/0001A2B3.pkt") == copy);
  EXPECT_TRUE(identity("bad/0001A2B3.dsc") == description);

  copyToBad(bad.c_str(), inbound("0001A2B3.pkt").c_str(), "Read error");
  EXPECT_TRUE(identity("bad/0001A2B3.pkt") == copy);
  EXPECT_EQ(readText(file("bad/0001A2B3.dsc")), "Read error\n");
  packet.back() ^= 1;
  writeFile(inbound("0001A2B3.pkt"), packet);
  copyToBad(bad.c_str(), inbound("0001A2B3.pkt").c_str(), "Read error");
  EXPECT_EQ(readBytes(file("bad/0001A2B3.pkt")), packet);
  EXPECT_EQ(listDir(file("bad")), (std::vector<std::string>{"0001A2B3.dsc", "0001A2B3.pkt"}));
}

// A link planted under the copy's name is replaced, not written through: its target keeps
// what it held, and nothing of the packet (password included) reaches it.
TEST_F(DupeDisposalTest, BadCopyReplacesALinkUnderItsName) {
  if (testsupport::kOnNt) GTEST_SKIP() << "wine cannot make symbolic links";
  testsupport::makeDir(file("bad"));
  const std::string bad = file("bad");
  writeFile(file("elsewhere"), "not yours");
  std::filesystem::create_symlink(file("elsewhere"), file("bad/0001A2B3.pkt"));
  std::filesystem::create_symlink(file("elsewhere"), file("bad/0001A2B3.dsc"));
  Bytes packet = PacketBuilder().password("SECRET").bytes();
  writeFile(inbound("0001A2B3.pkt"), packet);
  copyToBad(bad.c_str(), inbound("0001A2B3.pkt").c_str(), "Open error");
  EXPECT_EQ(readFile(file("elsewhere")), "not yours");
  EXPECT_FALSE(std::filesystem::is_symlink(file("bad/0001A2B3.pkt")));
  EXPECT_EQ(readBytes(file("bad/0001A2B3.pkt")), packet);
  EXPECT_EQ(readFile(file("bad/0001A2B3.dsc")),
            std::string("Open error") + (testsupport::kOnNt ? "\r\n" : "\n"));
  EXPECT_EQ(listDir(file("bad")), (std::vector<std::string>{"0001A2B3.dsc", "0001A2B3.pkt"}));
}

}  // namespace

// Damaged packets: cut at every length, randomly damaged, zero-filled, strings that claim to
// run on past the end. Each is read to its end, its echomail keyed, and it is rewritten without
// a crash, a hang or a lost byte: keeping every message leaves the file as it was, cutting every
// one leaves the header and, when the stream broke off, everything from the break on.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "packet/DupeKeys.h"
#include "packet/pktFile.h"
#include "support/PacketBuilder.h"
#include "support/PacketTestUtil.h"
#include "support/TestSupport.h"

using namespace GrandVarok;
using packettest::readPacket;
using packettest::rewritePacket;
using testsupport::asText;
using testsupport::Bytes;
using testsupport::PacketBuilder;
using testsupport::PktMsg;
using testsupport::readBytes;
using testsupport::writeFile;

namespace {

class PacketRobustnessTest : public testsupport::TempDirTest {
 protected:
  std::string pktPath() const { return file("00000001.pkt"); }

  // Reads and rewrites bytes both ways and checks that nothing was lost.
  void check(const Bytes& bytes) {
    writeFile(pktPath(), bytes);
    auto read = readPacket(pktPath());
    for (auto& m : read.messages)
      if (m.isEchomail()) makeMessageKey(m);

    rewritePacket(pktPath(), packettest::cutNothing);
    ASSERT_EQ(readBytes(pktPath()), bytes) << "keeping every message changed the packet";

    auto r = rewritePacket(pktPath(), packettest::cutEverything);
    Bytes expected = bytes;
    if (!read.messages.empty()) {
      expected.assign(bytes.begin(), bytes.begin() + 58);
      if (read.end == pMsg::Status::kBroken)
        expected.insert(expected.end(), bytes.begin() + read.endOffset, bytes.end());
      else
        expected.insert(expected.end(), {0, 0});
    }
    EXPECT_EQ(r.kept, 0);
    ASSERT_EQ(asText(readBytes(pktPath())), asText(expected)) << "cutting every message";
    ASSERT_EQ(testsupport::listDir(tmp.path()).size(), 1u) << "a temporary file was left";
  }

  static Bytes sample() {
    return PacketBuilder()
        .add(PktMsg{.areaTag = "A", .msgid = "1:234/56 00000001", .path = {"234/56"}})
        .add(PktMsg{.subject = "", .rawText = ""})
        .add(PktMsg{.areaTag = "B", .seenBy = {"234/56"}, .path = {"234/56", "234/78"}})
        .bytes();
  }
};

}  // namespace

TEST_F(PacketRobustnessTest, CutAtEveryLength) {
  Bytes whole = sample();
  for (size_t length = 0; length <= whole.size(); ++length) {
    SCOPED_TRACE(length);
    check(Bytes(whole.begin(), whole.begin() + static_cast<long>(length)));
    if (HasFatalFailure()) return;
  }
}

TEST_F(PacketRobustnessTest, StreamedPacketCutNearItsMessageBoundaries) {
  PacketBuilder b;
  b.add(PktMsg{.areaTag = "BIG", .body = std::string(270000, 'b') + "\r"});
  b.add(PktMsg{.areaTag = "A"}).add(PktMsg{.areaTag = "B"});
  Bytes whole = b.bytes();
  for (size_t boundary : {b.offsetOf(1), b.offsetOf(2), whole.size() - 2}) {
    for (long delta = -3; delta <= 3; ++delta) {
      size_t length = static_cast<size_t>(static_cast<long>(boundary) + delta);
      if (length > whole.size()) continue;
      SCOPED_TRACE(length);
      check(Bytes(whole.begin(), whole.begin() + static_cast<long>(length)));
      if (HasFatalFailure()) return;
    }
  }
}

TEST_F(PacketRobustnessTest, RandomlyDamagedPackets) {
  std::mt19937 random(20020305);
  auto randomText = [&](size_t maxLength) {
    std::string t(random() % (maxLength + 1), ' ');
    for (char& c : t) c = static_cast<char>(1 + random() % 255);
    return t;
  };
  for (int round = 0; round < 400; ++round) {
    SCOPED_TRACE(round);
    PacketBuilder b;
    for (unsigned n = random() % 5; n > 0; --n)
      b.add(PktMsg{.from = randomText(40),
                   .subject = randomText(80),
                   .date = randomText(20),
                   .rawText = (random() % 2 ? "AREA:" : "") + randomText(400)});
    Bytes bytes = b.bytes();
    // Flip some bytes (now and then to zero), then maybe cut the packet or add garbage.
    for (unsigned flips = random() % 4; flips > 0; --flips) {
      size_t at = random() % bytes.size();
      bytes[at] = random() % 3 == 0 ? 0 : static_cast<uint8_t>(random());
    }
    switch (random() % 3) {
      case 0:
        bytes.resize(random() % (bytes.size() + 1));
        break;
      case 1:
        for (unsigned n = random() % 100; n > 0; --n)
          bytes.push_back(static_cast<uint8_t>(random()));
        break;
    }
    check(bytes);
    if (HasFatalFailure()) return;
  }
}

TEST_F(PacketRobustnessTest, ZeroFilledFiles) {
  for (size_t size : {0, 1, 57, 58, 59, 60, 72, 4096, 262144 + 10}) {
    SCOPED_TRACE(size);
    check(Bytes(size, 0));
    if (HasFatalFailure()) return;
  }
}

TEST_F(PacketRobustnessTest, StringsThatRunToTheEnd) {
  for (size_t size : {200000, 300000}) {
    SCOPED_TRACE(size);
    PktMsg m{.areaTag = "A"};
    Bytes bytes = PacketBuilder().add(m).withoutEndMark().bytes();
    // A message header and then a single string that never ends.
    Bytes message = m.bytes();
    Bytes open(message.begin(), message.begin() + 14);
    bytes.insert(bytes.end(), open.begin(), open.end());
    bytes.resize(size, 'y');
    check(bytes);
    if (HasFatalFailure()) return;
  }
}

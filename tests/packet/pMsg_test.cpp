#include "packet/pMsg.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "lib/zoFile.h"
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
using Status = pMsg::Status;

namespace {

struct Mode {
  const char* name;
  bool big;
};
const Mode kModes[] = {{"memory mode", false}, {"stream mode", true}};

// A message of about 300000 bytes: in front of the others it makes a packet stream mode.
PktMsg bigMessage() { return PktMsg{.areaTag = "BIG", .body = std::string(300000, 'b') + "\r"}; }

class pMsgTest : public testsupport::TempDirTest {
 protected:
  std::string pktPath() const { return file("00000001.pkt"); }
};

}  // namespace

TEST_F(pMsgTest, HeaderAndEndMarkOnlyHoldNoMessage) {
  PacketBuilder().write(pktPath());
  auto r = readPacket(pktPath());
  EXPECT_TRUE(r.messages.empty());
  EXPECT_EQ(r.end, Status::kEnd);
  EXPECT_EQ(r.endOffset, 58);
}

TEST_F(pMsgTest, EchomailIsTextStartingWithAreaInUpperCase) {
  struct Row {
    std::string text;
    bool echomail;
    std::string tag;
  } rows[] = {
      {"AREA:TEST.ECHO\rHi\r", true, "TEST.ECHO"},
      {"AREA: spaced tag \rHi\r", true, " spaced tag "},
      {"AREA:NOLINEEND", true, "NOLINEEND"},
      {"area:TEST.ECHO\rHi\r", false, ""},
      {"\001AREA:TEST.ECHO\rHi\r", false, ""},
      {"AREA", false, ""},
  };
  PacketBuilder b;
  for (const auto& row : rows) b.add(PktMsg{.rawText = row.text});
  b.write(pktPath());
  auto r = readPacket(pktPath());
  ASSERT_EQ(r.messages.size(), std::size(rows));
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(rows[i].text);
    EXPECT_EQ(r.messages[i].isEchomail(), rows[i].echomail);
    if (rows[i].echomail) {
      EXPECT_EQ(r.messages[i].areaTag(), rows[i].tag);
    }
  }
}

TEST_F(pMsgTest, FieldsAreReadWholeAndWrittenBackByteForByte) {
  std::vector<PktMsg> messages = {
      PktMsg{.areaTag = "TEST.ECHO", .msgid = "1:234/56 1a2b3c4d", .path = {"234/56"}},
      // Empty subject and text read as empty strings, not absent ones.
      PktMsg{.subject = "", .rawText = ""},
      // Longer than the customary 36 and 72 characters.
      PktMsg{.from = std::string(50, 'f'),
             .to = std::string(40, 't'),
             .subject = std::string(100, 's'),
             .date = std::string(30, 'd')},
  };
  messages[0].attr = 0x0101;
  messages[0].cost = 7;
  PacketBuilder b;
  for (const auto& m : messages) b.add(m);
  b.write(pktPath());

  auto r = readPacket(pktPath());
  ASSERT_EQ(r.messages.size(), messages.size());
  std::string out = file("out.pkt");
  testsupport::writeFile(out, std::string());
  {
    zoClass::zoFile plain(out.c_str(), "ab");
    for (size_t i = 0; i < messages.size(); ++i) {
      SCOPED_TRACE(i);
      const pMsg& m = r.messages[i];
      EXPECT_EQ(m.from.str(), messages[i].from);
      EXPECT_EQ(m.to.str(), messages[i].to);
      EXPECT_EQ(m.subject.str(), messages[i].subject);
      EXPECT_EQ(m.date.str(), messages[i].date);
      EXPECT_EQ(m.text.str(), messages[i].text());
      EXPECT_FALSE(m.subject.absent());
      EXPECT_FALSE(m.text.absent());
      EXPECT_EQ(m.source, zoClass::Addr(1, 234, 56, 0));
      EXPECT_EQ(m.bytes(), asText(messages[i].bytes()));
      m.write(plain);
    }
  }
  Bytes all = b.bytes();
  EXPECT_EQ(asText(readBytes(out)), asText(Bytes(all.begin() + 58, all.end() - 2)));
  // The empty subject and text are single zero bytes.
  std::string second = r.messages[1].bytes();
  EXPECT_EQ(second.substr(second.size() - 2), std::string(2, '\0'));
}

TEST_F(pMsgTest, ForeignTypeEndsTheStreamThere) {
  PktMsg foreign{.areaTag = "B"};
  foreign.type = 3;
  PacketBuilder b;
  b.add(PktMsg{.areaTag = "A"})
      .add(PktMsg{.areaTag = "A", .subject = "2"})
      .add(foreign)
      .add(PktMsg{.areaTag = "C"});
  b.write(pktPath());
  auto r = readPacket(pktPath());
  ASSERT_EQ(r.messages.size(), 2u);
  EXPECT_EQ(r.messages[1].subject.str(), "2");
  EXPECT_EQ(r.end, Status::kBroken);
  EXPECT_EQ(r.endOffset, static_cast<long>(b.offsetOf(2)));
}

// How the stream ends when the packet does not end as it should, in both modes: a message whose
// strings all ended in their own zero byte is a message even at the very end of the file; what
// breaks off is kept, from its start to the end of the file, when the packet is rewritten.
TEST_F(pMsgTest, EndOfTheStreamWithoutAProperEndMark) {
  const PktMsg last{.areaTag = "A", .subject = "last"};
  const Bytes lastBytes = last.bytes();
  struct Row {
    const char* name;
    Bytes tail;  // what follows the kept messages, instead of the end mark
    bool endMark;
    size_t messages;  // whole messages after the first
    Status end;
  } rows[] = {
      {"whole last message, no end mark", lastBytes, false, 1, Status::kEnd},
      {"text runs into the end of the file", Bytes(lastBytes.begin(), lastBytes.end() - 1), false,
       0, Status::kBroken},
      {"strings cut in the date", Bytes(lastBytes.begin(), lastBytes.begin() + 17), false, 0,
       Status::kBroken},
      {"header only", Bytes(lastBytes.begin(), lastBytes.begin() + 14), false, 0, Status::kBroken},
      {"short header", Bytes(lastBytes.begin(), lastBytes.begin() + 9), false, 0, Status::kBroken},
      {"one stray byte", Bytes{0x02}, false, 0, Status::kBroken},
      {"nothing at all", Bytes{}, false, 0, Status::kEnd},
      {"end mark with junk behind it", Bytes{0, 0, 'j', 'u', 'n', 'k'}, false, 0, Status::kEnd},
      {"foreign type, then a message",
       [&] {
         Bytes b = lastBytes;
         b[0] = 7;
         b.insert(b.end(), lastBytes.begin(), lastBytes.end());
         return b;
       }(),
       true, 0, Status::kBroken},
  };
  for (const auto& mode : kModes) {
    for (const auto& row : rows) {
      SCOPED_TRACE(std::string(mode.name) + ": " + row.name);
      PktMsg first = mode.big ? bigMessage() : PktMsg{.areaTag = "A", .subject = "first"};
      PktMsg dupe{.areaTag = "A", .subject = "dupe"};
      PacketBuilder b;
      b.add(first).add(dupe).addRaw(row.tail);
      if (!row.endMark) b.withoutEndMark();
      b.write(pktPath());
      Bytes bytes = b.bytes();

      auto r = readPacket(pktPath());
      ASSERT_EQ(r.messages.size(), 2 + row.messages);
      EXPECT_EQ(r.end, row.end);

      // Cutting the second message moves what follows it forward: whole messages get an end mark
      // behind them, a broken rest is carried over as it was.
      auto w = rewritePacket(pktPath(), packettest::cutIndex(1));
      EXPECT_EQ(w.kept, static_cast<int>(1 + row.messages));
      Bytes expected = PacketBuilder().add(first).withoutEndMark().bytes();
      if (row.end == Status::kBroken) {
        expected.insert(expected.end(), bytes.begin() + static_cast<long>(b.offsetOf(2)),
                        bytes.end());
      } else {
        if (row.messages) expected.insert(expected.end(), lastBytes.begin(), lastBytes.end());
        expected.push_back(0);
        expected.push_back(0);
      }
      EXPECT_EQ(asText(readBytes(pktPath())), asText(expected));
    }
  }
}

// The handler reads every message of a packet into one pMsg: each read replaces all of the
// last one, tells where the message lay, and a read that finds no message leaves the strings
// absent again.
TEST_F(pMsgTest, OneMessageReadAgainAndAgainIsEachMessageInTurn) {
  for (const Mode& mode : kModes) {
    SCOPED_TRACE(mode.name);
    PktMsg foreign{.areaTag = "F"};
    foreign.type = 3;
    PacketBuilder b;
    if (mode.big) b.add(bigMessage());
    b.add(PktMsg{.areaTag = "LONG.AREA", .subject = std::string(100, 's'), .body = "Long\r"})
        .add(PktMsg{.subject = "", .body = ""})
        .add(foreign);
    b.write(pktPath());
    auto fresh = readPacket(pktPath());

    pktFile pkt(pktPath().c_str());
    PacketHeader header = readPacketHeader(pkt);
    pMsg msg;
    for (size_t i = 0; i < fresh.messages.size(); ++i) {
      SCOPED_TRACE(i);
      msg.readNext(pkt, header);
      ASSERT_EQ(msg.status, Status::kMessage);
      EXPECT_EQ(msg.bytes(), fresh.messages[i].bytes());
      EXPECT_TRUE(msg.asRead());
      if (pkt.memoryMode()) {
        EXPECT_EQ(msg.offset(), static_cast<long>(b.offsetOf(i)));
        EXPECT_EQ(msg.length(), b.offsetOf(i + 1) - b.offsetOf(i));
      }
    }
    msg.text.str() += "changed";
    EXPECT_FALSE(msg.asRead());
    msg.readNext(pkt, header);
    EXPECT_EQ(msg.status, Status::kBroken);
    EXPECT_TRUE(msg.date.absent());
    EXPECT_TRUE(msg.text.absent());
  }
}

// Reading in place gives what the copying reader gives: the same status, parts, length and read
// position for every message, and the same key with the same joined text, on random packets cut
// at every length and with bytes changed.
TEST_F(pMsgTest, InPlaceReadingMatchesTheCopyingReader) {
  std::mt19937 random(7);
  auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  const char* kTexts[] = {
      "AREA:A\r\x01MSGID: 1:2/3 1a2b3c4d\rHi\rSEEN-BY: 2/3\r\x01PATH: 2/3\r\x01PATH: 4/5\r",
      "AREA:B\rNo id\r\x01PATH: 2/3 \r\x01PATH: 6\r\x01PATH: 7\rSEEN-BY: 1\r",
      "AREA:C\r\x01MSGID: \"quoted one\" abc\r\n\x01PATH: 9\r",
      "AREA:D\rx\x01PATH: 1\r\x01PATH: 2\r",
      "NETMAIL\r\x01MSGID: 1:2/3 12345678\r",
      "AREA:",
      "",
  };
  for (int round = 0; round < 12; ++round) {
    PacketBuilder b;
    int count = 1 + pick(4);
    for (int i = 0; i < count; ++i)
      b.add(PktMsg{.subject = std::string(static_cast<size_t>(pick(3)), 's'),
                   .rawText = kTexts[pick(static_cast<int>(std::size(kTexts)))]});
    Bytes whole = b.bytes();
    if (round % 2)
      whole[58 + static_cast<size_t>(pick(static_cast<int>(whole.size() - 58)))] ^=
          static_cast<uint8_t>(1 + pick(255));
    for (size_t cut = 58; cut <= whole.size(); ++cut) {
      SCOPED_TRACE(testing::Message() << "round " << round << ", cut at " << cut);
      Bytes cutBytes(whole.begin(), whole.begin() + static_cast<long>(cut));
      // Two copies: an open packet is locked.
      testsupport::writeFile(pktPath(), cutBytes);
      testsupport::writeFile(file("00000002.pkt"), cutBytes);
      pktFile copying(pktPath().c_str());
      pktFile inPlace(file("00000002.pkt").c_str());
      ASSERT_TRUE(inPlace.memoryMode());
      PacketHeader header = readPacketHeader(copying);
      readPacketHeader(inPlace);
      pMsg msg;
      MessageView view;
      std::string joined;
      for (;;) {
        msg.readNext(copying, header);
        readMessageView(inPlace, view);
        ASSERT_EQ(view.status, msg.status);
        ASSERT_EQ(inPlace.tell(), copying.tell());
        if (msg.ended()) break;
        EXPECT_EQ(view.offset, msg.offset());
        EXPECT_EQ(view.length, msg.length());
        std::string bytes;
        view.appendBytes(bytes);
        EXPECT_EQ(bytes, msg.bytes());
        EXPECT_EQ(view.isEchomail(), msg.isEchomail());
        if (!msg.isEchomail()) continue;
        std::string keyText, viewKeyText;
        MessageKey key = makeMessageKey(msg, &keyText);
        MessageKey viewKey = makeMessageKey(view, joined, &viewKeyText);
        EXPECT_EQ(viewKeyText, keyText);
        EXPECT_EQ(viewKey.hashKey, key.hashKey);
        EXPECT_EQ(viewKey.checkKey, key.checkKey);
        EXPECT_EQ(viewKey.path, key.path);
        EXPECT_EQ(std::string(view.text), msg.text.str());
        EXPECT_EQ(view.textAsRead, msg.asRead());
      }
    }
  }
}

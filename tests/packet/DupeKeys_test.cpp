/*
 * Builds messages field by field or from raw text, has makeMessageKey turn them into keys, and
 * compares these with literal values or with a checksum taken here over the expected key text. The
 * text to hash is the MSGID part, or a substitute made from the sender, followed by subject, area
 * and date with nothing between them. Cases with raw text vary one line at a time, so that the
 * rest of the key stays constant. The last test keys a whole packet from its file.
 */
#include "packet/DupeKeys.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "db/crc32.h"
#include "packet/pMsg.h"
#include "packet/pktFile.h"
#include "support/PacketBuilder.h"
#include "support/TestSupport.h"

using namespace GrandVarok;
using testsupport::PacketBuilder;
using testsupport::PktMsg;

namespace {

// The message as the reader would give it.
pMsg messageOf(const PktMsg& m) {
  pMsg msg;
  msg.status = pMsg::Status::kMessage;
  msg.date = m.date.c_str();
  msg.to = m.to.c_str();
  msg.from = m.from.c_str();
  msg.subject = m.subject.c_str();
  msg.text = m.text().c_str();
  return msg;
}

// Passes the length explicitly and starts from all ones, the start value under which "Ann Example"
// gives kAnnCrc.
uint32_t crcOf(const std::string& s) {
  return zoClass::crc32(s.data(), static_cast<long>(s.size()), 0xFFFFFFFF);
}

// Taken as the check key when a message has no MSGID serial of exactly eight characters.
const uint32_t kAnnCrc = 0x1D7AF9E2;  // crc32 of "Ann Example"
// The end of the key text shared by these messages: Greetings, TEST.ECHO and the date run
// together, so the 01 after ECHO is the day.
const std::string kTail = "GreetingsTEST.ECHO01 Jan 02  12:00:00";

}  // namespace

// The two worked keys: subject Greetings, area TEST.ECHO, date "01 Jan 02  12:00:00", sender
// Ann Example.
TEST(DupeKeysTest, WorkedKeys) {
  struct Row {
    std::string msgid;
    uint32_t checkKey;
    std::string keyText;
    // Written out as a literal, so a change in the checksum itself shows up here, which a
    // comparison through crcOf would miss.
    uint32_t hashKey;
  } rows[] = {
      {"1:234/56 1a2b3c4d", 0x1A2B3C4D, "1:234/561a2b3c4d" + kTail, 0x594B43F2},
      {"", 0x1D7AF9E2, "Ann Example1d7af9e2" + kTail, 0x5FC74151},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.msgid);
    pMsg msg = messageOf(PktMsg{.areaTag = "TEST.ECHO", .msgid = row.msgid});
    std::string k;
    MessageKey key = makeMessageKey(msg, &k);
    EXPECT_EQ(key.checkKey, row.checkKey);
    EXPECT_EQ(k, row.keyText);
    EXPECT_EQ(key.hashKey, row.hashKey);
    EXPECT_FALSE(key.path);
  }
}

// Only a serial of eight characters is read as hex, up to the first character that is no hex
// digit: 12abzz4d gives 0x12AB, and 0x123456 stops at the x and gives 0. With seven or nine
// characters the sender's checksum becomes the check key, yet the key text keeps the serial as
// written. A missing serial is replaced in the key text by that checksum in lower case hex.
TEST(DupeKeysTest, MsgidForms) {
  struct Row {
    const char* name;
    std::string afterArea;  // the text after the AREA line
    uint32_t checkKey;
    std::string keyStart;  // the key text before subject, area and date
  } rows[] = {
      {"serial of 7", "\x01MSGID: 1:234/56 1a2b3c4\r", kAnnCrc, "1:234/561a2b3c4"},
      {"serial of 9", "\x01MSGID: 1:234/56 1a2b3c4d5\r", kAnnCrc, "1:234/561a2b3c4d5"},
      {"serial not hex", "\x01MSGID: 1:234/56 zz2b3c4d\r", 0, "1:234/56zz2b3c4d"},
      {"serial hex at first", "\x01MSGID: 1:234/56 12abzz4d\r", 0x12AB, "1:234/5612abzz4d"},
      {"a sign is not a digit", "\x01MSGID: 1:234/56 +1234567\r", 0, "1:234/56+1234567"},
      {"no 0x prefix", "\x01MSGID: 1:234/56 0x123456\r", 0, "1:234/560x123456"},
      {"upper case", "\x01MSGID: 1:234/56 1A2B3C4D\r", 0x1A2B3C4D, "1:234/561A2B3C4D"},
      {"single word: the serial is the next line's first word",
       "\x01MSGID: 1:234/56\rdeadbeef and more\r", 0xDEADBEEF, "1:234/56deadbeef"},
      {"single word at the end of the text", "Hi\r\x01MSGID: 1:234/56", kAnnCrc,
       "1:234/561d7af9e2"},
      {"empty MSGID", "Hi\r\x01MSGID: ", kAnnCrc, "1d7af9e2"},
      {"MSGID not after a carriage return", "x\x01MSGID: 1:234/56 1a2b3c4d\r", kAnnCrc,
       "Ann Example1d7af9e2"},
      {"first MSGID counts", "\x01MSGID: 1:1/1 11111111\r\x01MSGID: 2:2/2 22222222\r", 0x11111111,
       "1:1/111111111"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    pMsg msg = messageOf(PktMsg{.rawText = "AREA:TEST.ECHO\r" + row.afterArea});
    std::string k;
    MessageKey key = makeMessageKey(msg, &k);
    EXPECT_EQ(key.checkKey, row.checkKey);
    EXPECT_EQ(k, row.keyStart + kTail);
    EXPECT_EQ(key.hashKey, crcOf(k));
  }
}

// The path is cut from the message text, and no path (nullopt) differs from an empty one ("").
// Only the first PATH found is judged, so one in the middle of a line hides a proper one after it.
TEST(DupeKeysTest, PathLines) {
  struct Row {
    const char* name;
    std::string text;
    std::optional<std::string> path;
    std::string textAfter;  // empty: unchanged
  } rows[] = {
      {"two PATH lines are joined",
       "AREA:E\rHi\rSEEN-BY: 234/56\r\x01PATH: 234/56\r\x01PATH: 234/78 90\r", "234/56 234/78 90",
       "AREA:E\rHi\rSEEN-BY: 234/56\r\x01PATH: 234/56 234/78 90\r"},
      {"PATH after a line feed counts", "AREA:E\rHi\n\x01PATH: 1/1\r", "1/1", ""},
      {"PATH not at a line start: no path, even with a proper one after it",
       "AREA:E\rHi\x01PATH: 1/1\r\x01PATH: 2/2\r", std::nullopt, ""},
      {"SEEN-BY after PATH is not part of it",
       "AREA:E\rHi\r\x01PATH: 234/56\rSEEN-BY: 1/1\r\x01Via x\r", "234/56\r\x01Via x", ""},
      {"SEEN-BY at the end is cut off", "AREA:E\r\x01PATH: 1/1 2/2\rSEEN-BY: 3/3", "1/1 2/2", ""},
      {"trailing white space goes", "AREA:E\r\x01PATH: 1/1 \t\r\n", "1/1", ""},
      {"empty PATH", "AREA:E\r\x01PATH: \r", "", ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    pMsg msg = messageOf(PktMsg{.rawText = row.text});
    MessageKey key = makeMessageKey(msg);
    EXPECT_EQ(key.path, row.path);
    // makeMessageKey may change the message it is given: joining two PATH lines rewrites the text,
    // while the other rows must leave it alone.
    EXPECT_EQ(msg.text.str(), row.textAfter.empty() ? row.text : row.textAfter);
  }
}

// The key text here has 16 + 2000 + 9 + 19 = 2044 characters, and none may be cut off before
// hashing.
TEST(DupeKeysTest, LongKeyTextIsChecksummedWhole) {
  std::string subject(2000, 's');
  pMsg msg =
      messageOf(PktMsg{.areaTag = "TEST.ECHO", .subject = subject, .msgid = "1:234/56 1a2b3c4d"});
  std::string k;
  MessageKey key = makeMessageKey(msg, &k);
  EXPECT_EQ(k, "1:234/561a2b3c4d" + subject + "TEST.ECHO01 Jan 02  12:00:00");
  EXPECT_EQ(key.hashKey, crcOf(k));
}

TEST(DupeKeysTest, PacketKey) {
  testsupport::TempDir tmp;
  std::string path = tmp.file("00000001.pkt");
  PacketBuilder().add(PktMsg{}).write(path);
  pktFile pkt(path.c_str());
  PacketHeader h = readPacketHeader(pkt);
  // The size is one that needs more than 32 bits: only its low 32 bits become the check key, so
  // 2^32 + 123 gives 123.
  PacketKey key = makePacketKey(0x100000000ull + 123, pkt, h);
  EXPECT_EQ(key.checkKey, 123u);
  EXPECT_EQ(key.hashKey, pkt.checksum());
  EXPECT_EQ(key.header, h);
}

// Builds FidoNet packets for tests: 58-byte headers (type 2+ or plain type 2) and packed
// messages with their AREA line, MSGID, other control lines, SEEN-BY and PATH lines.
//
//   PacketBuilder pkt;                                   // 1:234/56 -> 2:345/678, type 2+
//   pkt.add(PktMsg{.areaTag = "TEST.ECHO", .msgid = "1:234/56 1a2b3c4d", .path = {"234/56"}});
//   pkt.add(PktMsg{});                                   // a netmail message
//   std::string path = pkt.write(file("00000001.pkt"));
//
// Texts are made as the usual tools make them: lines end in CR, control lines start with 0x01,
// the text ends with a CR. rawText replaces the whole text when a test needs odd bytes there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/TestSupport.h"

namespace testsupport {

// One packed message. An aggregate, so that tests can name only what they need:
// PktMsg{.areaTag = "TEST.ECHO", .subject = "Hi"}.
struct PktMsg {
  std::string areaTag = "";  // empty: netmail, no AREA line
  std::string from = "Ann Example";
  std::string to = "All";
  std::string subject = "Greetings";
  std::string date = "01 Jan 02  12:00:00";
  std::string msgid = "";                   // "1:234/56 1a2b3c4d" gives CR 0x01 "MSGID: ..." CR
  std::vector<std::string> kludges = {};    // further control lines, without 0x01 and CR ("PID: x")
  std::string body = "Hello.\r";            // the message's own lines, each ended by CR
  std::vector<std::string> seenBy = {};     // SEEN-BY lines after the body ("234/56 78")
  std::vector<std::string> path = {};       // PATH lines at the end ("234/56")
  std::optional<std::string> rawText = {};  // the whole text, used instead of all the parts above
  uint16_t type = 2;
  uint16_t origNode = 56, destNode = 678, origNet = 234, destNet = 345, attr = 0, cost = 0;

  // "AREA:tag" CR, 0x01 "MSGID: " CR, control lines, body, "SEEN-BY: " lines, 0x01 "PATH: "
  // lines.
  std::string text() const;
  // The 14-byte message header and the five strings, each with its zero byte.
  Bytes bytes() const;
};

class PacketBuilder;
// A packet of the given messages, with the default header.
PacketBuilder packetOf(const std::vector<PktMsg>& messages);
// The messages of several whole packets (another tool's, say) under the header of the first,
// with one end mark.
Bytes joinPackets(const std::vector<Bytes>& packets);

// Echomail message number n of area TEST.ECHO: MSGID "1:234/56 <n as 8 hex digits>", subject
// "Message n", text "Text n", and the given PATH lines.
PktMsg numberedEcho(int n, const std::vector<std::string>& path = {"234/56"});
inline PktMsg numberedEcho(int n, const char* path) {
  return numberedEcho(n, std::vector<std::string>{path});
}

class PacketBuilder {
 public:
  PacketBuilder() = default;

  // Origin and destination as zone:net/node.point (zone 2 when left out).
  PacketBuilder& from(const std::string& addr);
  PacketBuilder& to(const std::string& addr);
  // A plain type 2 header: zones only at 34 and 36; bytes 38 to 57 zero.
  PacketBuilder& plainType2();
  // The eight password bytes (cut or padded with zeros).
  PacketBuilder& password(const std::string& text);
  // Sets a header word after the layout is made (applied in the order given).
  PacketBuilder& set16(size_t offset, uint16_t value);

  PacketBuilder& add(const PktMsg& msg);
  // Raw bytes where a message would go (a broken or foreign message).
  PacketBuilder& addRaw(const Bytes& bytes);
  PacketBuilder& addRaw(const std::string& bytes);
  // Leaves out the two zero bytes at the end.
  PacketBuilder& withoutEndMark();
  // Adds a netmail message whose body makes the whole packet exactly total bytes long.
  PacketBuilder& padTo(size_t total);

  Bytes header() const;
  Bytes bytes() const;
  // Where message i (in the order added, raw pieces included) starts in bytes().
  size_t offsetOf(size_t i) const;
  // Writes bytes() to path and returns path.
  std::string write(const std::string& path) const;

 private:
  struct Address {
    uint16_t zone = 0, net = 0, node = 0, point = 0;
  };
  static Address parse(const std::string& text);

  Address from_ = parse("1:234/56");
  Address to_ = parse("2:345/678");
  bool plain_ = false;
  std::string password_;
  std::vector<std::pair<size_t, uint16_t>> pokes_;
  std::vector<Bytes> pieces_;
  bool endMark_ = true;
};

// The bytes of a packet as a text, for EXPECT_EQ on whole files.
inline std::string asText(const Bytes& b) { return std::string(b.begin(), b.end()); }

}  // namespace testsupport

/*
 * Collects addresses, options and ready-made message bytes, and lays out a packet from them only
 * when its bytes are asked for. The setters just store values, while add() serialises a message at
 * once, so changing a PktMsg afterwards has no effect on the packet. header() fills 58 bytes from
 * the current settings, and bytes() puts the pieces behind it in the order added, followed by the
 * end mark.
 */
#include "support/PacketBuilder.h"

#include <stdexcept>

#include "lib/Addr.h"
#include "lib/coding.h"

namespace testsupport {

namespace {

void put16(Bytes& b, size_t offset, uint16_t value) { zoClass::putU16(b.data() + offset, value); }

// Low byte first, whatever the host's byte order: 0x0102 is appended as 02 01.
void append16(Bytes& b, uint16_t value) {
  b.push_back(static_cast<uint8_t>(value));
  b.push_back(static_cast<uint8_t>(value >> 8));
}

void appendString(Bytes& b, const std::string& s) {
  b.insert(b.end(), s.begin(), s.end());
  b.push_back(0);
}

}  // namespace

std::string PktMsg::text() const {
  // Tests whether rawText is set, not whether it has content, so an empty rawText gives an empty
  // message text.
  if (rawText) return *rawText;
  std::string t;
  if (!areaTag.empty()) t += "AREA:" + areaTag + "\r";
  if (!msgid.empty()) t += "\x01MSGID: " + msgid + "\r";
  for (const auto& k : kludges) t += "\x01" + k + "\r";
  t += body;
  for (const auto& s : seenBy) t += "SEEN-BY: " + s + "\r";
  for (const auto& p : path) t += "\x01PATH: " + p + "\r";
  return t;
}

Bytes PktMsg::bytes() const {
  Bytes b;
  for (uint16_t w : {type, origNode, destNode, origNet, destNet, attr, cost}) append16(b, w);
  appendString(b, date);
  appendString(b, to);
  appendString(b, from);
  appendString(b, subject);
  appendString(b, text());
  return b;
}

PacketBuilder::Address PacketBuilder::parse(const std::string& text) {
  zoClass::Addr a;
  a.parse(text.c_str());
  return Address{a.zone, a.net, a.node, a.point};
}

PacketBuilder& PacketBuilder::from(const std::string& addr) {
  from_ = parse(addr);
  return *this;
}

PacketBuilder& PacketBuilder::to(const std::string& addr) {
  to_ = parse(addr);
  return *this;
}

PacketBuilder& PacketBuilder::plainType2() {
  plain_ = true;
  return *this;
}

PacketBuilder& PacketBuilder::password(const std::string& text) {
  password_ = text;
  return *this;
}

PacketBuilder& PacketBuilder::set16(size_t offset, uint16_t value) {
  // The last offset accepted is 56, whose word fills bytes 56 and 57. The value is only noted here
  // and written at the end of header(), so it also wins over a from() or to() called later.
  if (offset + 2 > 58) throw std::out_of_range("PacketBuilder::set16");
  pokes_.emplace_back(offset, value);
  return *this;
}

PacketBuilder& PacketBuilder::add(const PktMsg& msg) {
  pieces_.push_back(msg.bytes());
  return *this;
}

PacketBuilder& PacketBuilder::addRaw(const Bytes& bytes) {
  pieces_.push_back(bytes);
  return *this;
}

PacketBuilder& PacketBuilder::addRaw(const std::string& bytes) {
  return addRaw(Bytes(bytes.begin(), bytes.end()));
}

PacketBuilder& PacketBuilder::withoutEndMark() {
  endMark_ = false;
  return *this;
}

// Measures the packet with an empty filler message and makes up the difference in body bytes. With
// no other messages that is 60 + 58 = 118, so padTo(200) adds 82 times 'x'. Call it last, since a
// later add() or withoutEndMark() changes the size again.
PacketBuilder& PacketBuilder::padTo(size_t total) {
  PktMsg filler{.subject = "filler", .body = ""};
  size_t now = bytes().size() + filler.bytes().size();
  if (now > total) throw std::length_error("PacketBuilder::padTo: packet already too long");
  filler.body.assign(total - now, 'x');
  return add(filler);
}

Bytes PacketBuilder::header() const {
  Bytes h(58, 0);
  put16(h, 0, from_.node);
  put16(h, 2, to_.node);
  put16(h, 4, 2002);  // 5 March 2002, 08:00:00
  // This word counts months from 0, so 2 is March.
  put16(h, 6, 2);
  put16(h, 8, 5);
  put16(h, 10, 8);
  put16(h, 12, 0);
  put16(h, 14, 0);
  put16(h, 18, 2);
  put16(h, 20, from_.net);
  put16(h, 22, to_.net);
  h[24] = 0xFE;  // product code: none registered
  h[25] = 1;
  for (size_t i = 0; i < 8 && i < password_.size(); ++i)
    h[26 + i] = static_cast<uint8_t>(password_[i]);
  put16(h, 34, from_.zone);
  put16(h, 36, to_.zone);
  if (!plain_) {
    // The same word as at offset 44 with its two bytes swapped; a test that changes one with
    // set16() breaks the match unless it changes both.
    put16(h, 40, 0x0100);
    h[42] = 0;
    h[43] = 2;
    put16(h, 44, 0x0001);
    put16(h, 46, from_.zone);
    put16(h, 48, to_.zone);
    put16(h, 50, from_.point);
    put16(h, 52, to_.point);
  }
  for (const auto& [offset, value] : pokes_) put16(h, offset, value);
  return h;
}

Bytes PacketBuilder::bytes() const {
  Bytes b = header();
  for (const auto& piece : pieces_) b.insert(b.end(), piece.begin(), piece.end());
  if (endMark_) append16(b, 0);
  return b;
}

// An i beyond the last piece gives the end of the pieces, which is where the end mark starts when
// there is one.
size_t PacketBuilder::offsetOf(size_t i) const {
  size_t offset = 58;
  for (size_t k = 0; k < i && k < pieces_.size(); ++k) offset += pieces_[k].size();
  return offset;
}

std::string PacketBuilder::write(const std::string& path) const {
  writeFile(path, bytes());
  return path;
}

PktMsg numberedEcho(int n, const std::vector<std::string>& path) {
  char msgid[32];
  std::snprintf(msgid, sizeof msgid, "1:234/56 %08x", static_cast<unsigned>(n));
  return PktMsg{.areaTag = "TEST.ECHO",
                .subject = "Message " + std::to_string(n),
                .msgid = msgid,
                .body = "Text " + std::to_string(n) + "\r",
                .path = path};
}

PacketBuilder packetOf(const std::vector<PktMsg>& messages) {
  PacketBuilder b;
  for (const auto& m : messages) b.add(m);
  return b;
}

// Every packet needs its 58-byte header and its two-byte end mark, because both are cut off
// unseen; one built withoutEndMark() would lose the last two bytes of its messages. An empty list
// makes at(0) throw std::out_of_range.
Bytes joinPackets(const std::vector<Bytes>& packets) {
  Bytes out(packets.at(0).begin(), packets.at(0).begin() + 58);
  for (const Bytes& p : packets) out.insert(out.end(), p.begin() + 58, p.end() - 2);
  out.push_back(0);
  out.push_back(0);
  return out;
}

}  // namespace testsupport

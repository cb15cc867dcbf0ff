/*
 * Reads packed messages one after the other from a packet's read position and turns them back into
 * the bytes they take in a packet. Messages come either as a pMsg, which holds its strings itself,
 * or as a MessageView into the buffer of a packet in memory; both readers apply the same tests in
 * the same order and must be changed together. Writing goes through the view in both cases, so the
 * byte layout is put together in one place.
 */
#include "packet/pMsg.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "lib/coding.h"
#include "lib/zoFile.h"
#include "packet/pktFile.h"

namespace GrandVarok {

using zoClass::Str;

pMsg::pMsg(pktFile& packet, const PacketHeader& packetHeader) { readNext(packet, packetHeader); }

void pMsg::readNext(pktFile& packet, const PacketHeader& packetHeader) {
  source = originAddr(packetHeader);
  Str* fields[] = {&date, &to, &from, &subject, &text};
  for (Str* field : fields) field->clear();
  header.fill(0);
  // A streamed packet gives no offset: -1 marks that the message cannot be found again in a
  // buffer.
  offset_ = packet.memoryMode() ? packet.tell() : -1;
  length_ = 0;
  textLength_ = 0;
  size_t got = 0;
  while (got < header.size()) {
    size_t n = packet.read(header.data() + got, header.size() - got);
    if (n == 0) break;
    got += n;
  }
  // No byte at all, or the two zero bytes of the end mark: the stream has ended as it should.
  if (got == 0 || (got >= 2 && zoClass::getU16(header.data()) == 0)) {
    status = Status::kEnd;
    return;
  }
  if (got < header.size() || zoClass::getU16(header.data()) != kMessageType) {
    status = Status::kBroken;
    return;
  }
  bool whole = true;
  length_ = header.size();
  for (Str* field : fields) {
    // The read stands before the && so that it also runs after a string without its zero byte; the
    // strings after that one then come out empty, not absent.
    whole = packet.readTextInto(*field) && whole;
    length_ += field->str().size() + 1;
  }
  textLength_ = text.str().size();
  status = whole ? Status::kMessage : Status::kBroken;
}

MessageView pMsg::view() const {
  MessageView v;
  v.status = status;
  v.offset = offset_;
  v.length = length_;
  v.header = header.data();
  v.date = date.str();
  v.to = to.str();
  v.from = from.str();
  v.subject = subject.str();
  v.text = text.str();
  v.textAsRead = asRead();
  return v;
}

// The header must be set: a view that ended at the end mark or at a bad header has a null one.
void MessageView::appendBytes(std::string& out) const {
  out.append(reinterpret_cast<const char*>(header), pMsg::kHeaderSize);
  for (std::string_view part : {date, to, from, subject, text}) {
    out.append(part);
    out += '\0';
  }
}

void readMessageView(pktFile& packet, MessageView& out) {
  const uint8_t* bytes = packet.memoryBytes();
  size_t end = static_cast<size_t>(packet.inputSize());
  size_t pos = static_cast<size_t>(packet.tell());
  out.offset = static_cast<long>(pos);
  out.length = 0;
  out.header = nullptr;
  out.date = out.to = out.from = out.subject = out.text = std::string_view();
  out.textAsRead = false;
  // The read position may lie past the end after a seek; got is then 0 and the header is not
  // looked at.
  size_t got = pos < end ? std::min(end - pos, pMsg::kHeaderSize) : 0;
  const uint8_t* header = bytes + pos;
  pos += got;
  if (got == 0 || (got >= 2 && zoClass::getU16(header) == 0)) {
    out.status = pMsg::Status::kEnd;
    packet.seek(static_cast<long>(pos), SEEK_SET);
    return;
  }
  if (got < pMsg::kHeaderSize || zoClass::getU16(header) != pMsg::kMessageType) {
    out.status = pMsg::Status::kBroken;
    packet.seek(static_cast<long>(pos), SEEK_SET);
    return;
  }
  out.header = header;
  bool whole = true;
  size_t length = pMsg::kHeaderSize;
  for (std::string_view* part : {&out.date, &out.to, &out.from, &out.subject, &out.text}) {
    // A part that runs into the end of the file ends there; past the end it is empty.
    const char* start = reinterpret_cast<const char*>(bytes + std::min(pos, end));
    size_t left = pos < end ? end - pos : 0;
    const void* zero = left ? std::memchr(start, 0, left) : nullptr;
    size_t n = zero ? static_cast<size_t>(static_cast<const char*>(zero) - start) : left;
    *part = std::string_view(start, n);
    // With 3 bytes left and no zero among them, pos moves by 3, exactly to the end, while length
    // grows by 4, as in readNext. Five empty parts give 14 + 5 = 19.
    pos = std::min(pos, end) + (zero ? n + 1 : n);
    whole = whole && zero != nullptr;
    length += n + 1;
  }
  out.length = length;
  out.status = whole ? pMsg::Status::kMessage : pMsg::Status::kBroken;
  out.textAsRead = whole;
  packet.seek(static_cast<long>(pos), SEEK_SET);
}

bool pMsg::isEchomail() const { return !text.absent() && text.str().compare(0, 5, "AREA:") == 0; }

// Tests only the length, not the "AREA:" itself, so ask isEchomail() first. For "AREA:TEST\rHi"
// the carriage return is at 9 and the tag is the 4 characters from 5 on; without one the tag runs
// to the end of the text.
std::string pMsg::areaTag() const {
  if (text.absent() || text.str().size() < 5) return std::string();
  const std::string& t = text.str();
  size_t cr = t.find('\r', 5);
  return t.substr(5, cr == std::string::npos ? std::string::npos : cr - 5);
}

std::string pMsg::bytes() const {
  std::string out;
  view().appendBytes(out);
  return out;
}

void pMsg::write(zoClass::zoFile& out) const {
  std::string b = bytes();
  out.write(b.data(), b.size());
}

}  // namespace GrandVarok

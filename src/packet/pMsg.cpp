#include "packet/pMsg.h"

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
    whole = packet.readTextInto(*field) && whole;
    length_ += field->str().size() + 1;
  }
  textLength_ = text.str().size();
  status = whole ? Status::kMessage : Status::kBroken;
}

bool pMsg::isEchomail() const { return !text.absent() && text.str().compare(0, 5, "AREA:") == 0; }

std::string pMsg::areaTag() const {
  if (text.absent() || text.str().size() < 5) return std::string();
  const std::string& t = text.str();
  size_t cr = t.find('\r', 5);
  return t.substr(5, cr == std::string::npos ? std::string::npos : cr - 5);
}

std::string pMsg::bytes() const {
  std::string out(reinterpret_cast<const char*>(header.data()), header.size());
  for (const Str* field : {&date, &to, &from, &subject, &text}) {
    out += field->str();
    out += '\0';
  }
  return out;
}

void pMsg::write(zoClass::zoFile& out) const {
  std::string b = bytes();
  out.write(b.data(), b.size());
}

}  // namespace GrandVarok

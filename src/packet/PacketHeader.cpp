/*
 * Reads the header of a packet, tests it and hands out the addresses in it. The order matters:
 * checkHeader must run on what readPacketHeader returned before checkDestination, originAddr or
 * destinationAddr are used, because these look for zones and points only at the 2+ places, which
 * that check fills in for a plain type 2 header.
 */
#include "packet/PacketHeader.h"

#include "lib/coding.h"
#include "lib/dupeEx.h"
#include "lib/zoFile.h"

namespace GrandVarok {

using zoClass::Addr;
using zoClass::getU16;
using zoClass::putU16;

PacketHeader readPacketHeader(zoClass::zoFile& in) {
  PacketHeader header{};
  size_t got = 0;
  // A stream may hand out fewer bytes than asked without being at its end; keep asking until it
  // has nothing more.
  while (got < header.size()) {
    size_t n = in.read(header.data() + got, header.size() - got);
    if (n == 0) break;
    got += n;
  }
  return header;
}

bool checkHeader(PacketHeader& header) {
  uint16_t version = getU16(&header[hdr::kVersion]);
  uint16_t cw = getU16(&header[hdr::kCapWord]);
  uint16_t cwCopy = getU16(&header[hdr::kCapWordCopy]);
  if (version != kPacketVersion)
    throw dupeEx("Unsupported packet type (Version %d, CW %04hX, CWV %04X)", version, cw, cwCopy);

  uint16_t swapped = static_cast<uint16_t>((cw >> 8) | (cw << 8));
  // A word of 0x0001 with a copy of 0x0100 passes. Two zero words match each other as well, but
  // bit 0 is clear, so the header counts as plain type 2.
  bool type2plus = (cw & 1) != 0 && swapped == cwCopy;
  if (!type2plus) {
    // The old zone fields and the capability words stay as they are, so a second call gives the
    // same header.
    putU16(&header[hdr::kDestZone], getU16(&header[hdr::kDestZoneOld]));
    putU16(&header[hdr::kOrigZone], getU16(&header[hdr::kOrigZoneOld]));
    putU16(&header[hdr::kOrigPoint], 0);
    putU16(&header[hdr::kDestPoint], 0);
  }
  return type2plus;
}

void checkDestination(const PacketHeader& header, const zoClass::zoArray<Addr, 3>& own) {
  if (own.count() == 0) return;
  Addr dest = destinationAddr(header);
  if (own.indexOf(dest) >= 0) return;
  const char* text = dest.toText();
  throw dupeEx("Wrong packet destination - %s", text ? text : "");
}

Addr originAddr(const PacketHeader& header) {
  return Addr(getU16(&header[hdr::kOrigZone]), getU16(&header[hdr::kOrigNet]),
              getU16(&header[hdr::kOrigNode]), getU16(&header[hdr::kOrigPoint]));
}

Addr destinationAddr(const PacketHeader& header) {
  return Addr(getU16(&header[hdr::kDestZone]), getU16(&header[hdr::kDestNet]),
              getU16(&header[hdr::kDestNode]), getU16(&header[hdr::kDestPoint]));
}

PacketHeader withoutPassword(const PacketHeader& header) {
  PacketHeader copy = header;
  for (size_t i = 0; i < hdr::kPasswordSize; ++i) copy[hdr::kPassword + i] = 0;
  return copy;
}

}  // namespace GrandVarok

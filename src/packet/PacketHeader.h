// The 58-byte header at the start of every FidoNet packet (types 2 and 2+): its layout, the
// type check that normalises a plain type 2 header into the 2+ layout, the destination check
// against the own addresses, and the addresses a header names.
//
// All numbers are unsigned 16-bit little-endian unless noted. After normalisation every user of
// the header (addresses, the packet key, the header shown in reports) reads zones and points at
// the 2+ places (46 to 52).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "lib/Addr.h"
#include "lib/zoArray.h"

namespace zoClass {
class zoFile;
}

namespace GrandVarok {

constexpr size_t kPacketHeaderSize = 58;
using PacketHeader = std::array<uint8_t, kPacketHeaderSize>;

// Offsets of the header fields.
namespace hdr {
constexpr size_t kOrigNode = 0;
constexpr size_t kDestNode = 2;
constexpr size_t kYear = 4;
constexpr size_t kMonth = 6;  // 0 to 11
constexpr size_t kDay = 8;
constexpr size_t kHour = 10;
constexpr size_t kMinute = 12;
constexpr size_t kSecond = 14;
constexpr size_t kBaud = 16;
constexpr size_t kVersion = 18;  // must be 2
constexpr size_t kOrigNet = 20;
constexpr size_t kDestNet = 22;
constexpr size_t kProductLow = 24;     // one byte
constexpr size_t kRevisionMajor = 25;  // one byte
constexpr size_t kPassword = 26;       // eight bytes, the link's packet password
constexpr size_t kPasswordSize = 8;
constexpr size_t kOrigZoneOld = 34;  // zones of a plain type 2 header
constexpr size_t kDestZoneOld = 36;
constexpr size_t kAuxNet = 38;
constexpr size_t kCapWordCopy = 40;    // the capability word with its bytes swapped
constexpr size_t kProductHigh = 42;    // one byte
constexpr size_t kRevisionMinor = 43;  // one byte
constexpr size_t kCapWord = 44;        // bit 0 with a matching copy: type 2+
constexpr size_t kOrigZone = 46;
constexpr size_t kDestZone = 48;
constexpr size_t kOrigPoint = 50;
constexpr size_t kDestPoint = 52;
constexpr size_t kProductData = 54;  // four bytes
}  // namespace hdr

constexpr uint16_t kPacketVersion = 2;

// Reads the header at the stream's position. Bytes the stream does not hold (a file shorter
// than 58 bytes) count as zero, so such a file fails the version test of checkHeader.
PacketHeader readPacketHeader(zoClass::zoFile& in);

// The header check: a version other than 2 throws dupeEx "Unsupported packet type (Version %d,
// CW %04hX, CWV %04X)" with the version, the capability word and its copy. Otherwise returns
// whether it is a type 2+ header (capability bit 0 set and the copy equal to the word with its
// bytes swapped); a plain type 2 header is normalised in memory: the zones are copied from 34
// and 36 to 46 and 48, both points become 0.
bool checkHeader(PacketHeader& header);

// The destination check on a normalised header: passes when the own-address list is empty or
// holds the destination address, else throws dupeEx "Wrong packet destination - %s" with the
// destination's text form. The list holds every own address also with zone 0, which lets a
// plain type 2 packet without zones pass.
void checkDestination(const PacketHeader& header, const zoClass::zoArray<zoClass::Addr, 3>& own);

// Zone 46, net 20, node 0, point 50 of a normalised header.
zoClass::Addr originAddr(const PacketHeader& header);
// Zone 48, net 22, node 2, point 52 of a normalised header.
zoClass::Addr destinationAddr(const PacketHeader& header);

// A copy of the header with the password (bytes 26 to 33) zeroed: what may be kept in the packet
// database and shown in a report, where the link's password has no business.
PacketHeader withoutPassword(const PacketHeader& header);

}  // namespace GrandVarok

// The keys that tell a dupe: the message key of an echomail message and the packet key of a
// whole packet. Both are plain values here; the run turns them into database records. Every
// checksum is crc32 started at 0xFFFFFFFF, its final register taken as the value.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "packet/PacketHeader.h"

namespace GrandVarok {

class pMsg;
class pktFile;
struct MessageView;

struct MessageKey {
  // The MSGID serial number, or the checksum of the sender name.
  uint32_t checkKey = 0;
  // The checksum of the key text.
  uint32_t hashKey = 0;
  // The message's PATH text (SEEN-BY lines taken out, trailing white space removed), or none
  // when the message has no PATH line at a line start.
  std::optional<std::string> path;
};

// The key of an echomail message (its text begins with "AREA:"). The key text is
//   MSGID origin + serial (or, without MSGID, sender + "%08lx" of checkKey)
//   + subject + area tag + date text,
// checksummed whole whatever its length. Joins the message's PATH lines in its text in place
// (CR 0x01 "PATH:" of every further PATH line is removed, so that the blank that followed joins
// the lines). When keyText is given it receives the key text.
MessageKey makeMessageKey(pMsg& msg, std::string* keyText = nullptr);
// The same on a message taken in place: when PATH lines are joined, the joined text goes into
// joined and the message's text is pointed at it.
MessageKey makeMessageKey(MessageView& msg, std::string& joined, std::string* keyText = nullptr);

struct PacketKey {
  uint32_t checkKey = 0;  // the packet's size as the directory listing reported it
  uint32_t hashKey = 0;   // the packet checksum
  PacketHeader header{};  // the 58 header bytes after normalisation
};

// The key of a packet: its listed size (kept to 32 bits), the checksum pktFile computed when it
// was opened, and the normalised header as given.
PacketKey makePacketKey(uint64_t listingSize, const pktFile& packet, const PacketHeader& header);

// The header stored in the packet database for a packet that a run wrote itself and left for
// the tosser (a rewritten packet, a dupe packet of the program's own): the stored header
// without password, marked in the first password byte, which no other record has set. Such a
// packet comes from nowhere else, so finding it again means the list of handled packets did
// not know it (see HandledPackets.h): it is disposed of as a dupe packet but never deleted.
PacketHeader leftByRunHeader(const PacketHeader& stored);

}  // namespace GrandVarok

// The rewrite of a packet behind its reading: the messages that stay move forward over the dupes
// cut out before them, and the packet ends with its end mark (or the rest of a message stream
// that broke off) at its new size. Also what the packet's handling gathers on the way: its
// reports, to be taken back when it fails, and what it counted.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace zoClass {
class zoFile;
}  // namespace zoClass

namespace GrandVarok {

class pktFile;
struct MessageView;

// The end mark of a packet's message stream.
inline constexpr char kPacketEndMark[2] = {0, 0};

// The rewrite state of one packet, kept by the handler from its first message to its end.
struct PacketRewrite {
  bool rewriting = false;  // a message was cut: kept ones behind it move forward
  long kept = 0;           // messages that stay in the packet
  bool broken = false;     // the message stream broke off (see pktFile.h) ...
  long brokenAt = 0;       // ... at this offset; the bytes from here on are kept verbatim
  // The packet's reports, taken back when its handling fails: where its first report went in
  // the dupe packet (-1: none yet), and the stored messages written for it.
  long reportsFrom = -1;
  // The stored reports, each written under a temporary name (first) and renamed to its final
  // one (second) once the packet has been put in its final form.
  std::vector<std::pair<std::string, std::string>> storedReports;
  int firstReportNumber = -1;  // the number of its first stored report
  long wouldCut = 0;           // a dry run: the dupe messages a real run would cut
  long dupes = 0;     // the dupes found, counted in the run's once the packet is in its final form
  long messages = 0;  // the messages read, likewise
};

// The message as it goes into a packet, written in one piece; returns the bytes written.
size_t writeMessage(zoClass::zoFile& out, const MessageView& msg);

// A message that stays: counted, and written at the write position once rewriting has begun
// (before that it is already in place).
void keepMessage(pktFile& packet, const MessageView& msg, PacketRewrite& state);

// The end of a packet handled to its end: the end mark (or the broken-off rest) and the size
// when it was rewritten. Returns true when no message was kept (never one whose stream broke
// off): the packet is then to be deleted.
bool endPacket(pktFile& packet, const PacketRewrite& state);

}  // namespace GrandVarok

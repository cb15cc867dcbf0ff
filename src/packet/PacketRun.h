// The run over one packet directory and the handler of one packet, as the run object drives
// them: every file of eight characters, a dot and pkt is opened, tested, looked up as a whole
// and then message by message, and its dupes are disposed of (packet/DupeDisposal.h).
//
// A packet changes only when it was handled to its end. Its rewritten form replaces it on the
// commit at the end (packet/pktFile.h); on any error before that the original stays exactly as
// it was. What the packet taught the databases is recorded only after that commit too: the
// packet key, and the keys of its new echomail messages, which are held pending in the
// meantime (a second copy later in the same packet is still found among them). So a packet
// whose handling failed is handled afresh by the next run, its own messages are not taken for
// dupes of themselves, and none of them is lost.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "db/DData.h"

namespace GrandVarok {

class Varok;

// Hands every packet of dir (files of eight characters, a dot and pkt) to the packet handler,
// after removing what a killed run left there: temporary files of rewritten packets and dupe
// packets that were never finished.
void handlePacketDirectory(Varok& run, const char* dir);
// Closes the directory's dupe packet, if one was opened, and renames the finished dupe packets
// of dir from dps to pkt.
void finishPacketDirectory(Varok& run, const char* dir);

// Handles one packet of the listed size. Errors of the class library are reported (console,
// log, copy to Bad) and end only this packet.
void handlePacket(Varok& run, const char* path, uint64_t listedSize);

// The message keys a packet found new, until they go into the message database.
class PendingKeys {
 public:
  // The pending record with the same two keys, or null.
  const DData* find(uint32_t hashKey, uint32_t checkKey) const;
  void add(DData record);
  const std::vector<DData>& records() const { return records_; }
  void clear();

 private:
  static uint64_t keyOf(uint32_t hashKey, uint32_t checkKey) {
    return (static_cast<uint64_t>(hashKey) << 32) | checkKey;
  }
  std::vector<DData> records_;
  std::unordered_map<uint64_t, size_t> index_;
};

}  // namespace GrandVarok

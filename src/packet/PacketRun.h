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
// dupes of themselves, and none of them is lost. The reports of such a packet are taken back
// too, so that handling it again does not report its dupes twice.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "db/DData.h"
#include "driver/Varok.h"

namespace GrandVarok {

// Hands every packet of dir (files of eight characters, a dot and pkt) to the packet handler,
// after removing what a killed run left there: temporary files of rewritten packets and dupe
// packets that were never finished.
void handlePacketDirectory(Varok& run, const char* dir);
// Closes the directory's dupe packet, if one was opened, and renames the finished dupe packets
// of dir from dps to pkt.
void finishPacketDirectory(Varok& run, const char* dir);

// The message records that the packets of a directory gave the run: those of the packet at
// hand, pending until it has been committed, and those of the packets before it, which the
// message database holds already and which are found here without reading its file. A second
// copy of a message later in the same packet is found among the pending ones.
class RunMessages {
 public:
  // Beyond this many records those of earlier packets are forgotten (the database has them).
  static constexpr size_t kLimit = 100000;

  // The record with the same two keys, or null.
  const DData* find(uint32_t hashKey, uint32_t checkKey) const;
  // A new message of the packet at hand.
  void addPending(DData record);
  // The packet at hand was committed: its records go into the message database.
  void commit(MessageDb* db);
  // The packet at hand failed: its records are forgotten.
  void dropPending();
  size_t size() const { return records_.size(); }
  size_t pending() const { return records_.size() - pendingFrom_; }
  // The records of the packet at hand.
  std::vector<DData> pendingRecords() const {
    return std::vector<DData>(records_.begin() + static_cast<std::ptrdiff_t>(pendingFrom_),
                              records_.end());
  }

 private:
  // An open-addressing index over records_: slot value i + 1 stands for records_[i], 0 for an
  // empty slot; the size is a power of two, at least twice the records.
  struct Slot {
    uint64_t key = 0;
    uint32_t record = 0;
  };
  static uint64_t keyOf(uint32_t hashKey, uint32_t checkKey) {
    return (static_cast<uint64_t>(hashKey) << 32) | checkKey;
  }
  size_t home(uint64_t key) const {
    return static_cast<size_t>((key * 0x9E3779B97F4A7C15ull) >> 20) & (slots_.size() - 1);
  }
  void place(uint64_t key, uint32_t record);
  void rebuild(size_t slots);

  std::vector<DData> records_;
  size_t pendingFrom_ = 0;
  std::vector<Slot> slots_;
};

// Handles one packet of the listed size, known holding what the directory's earlier packets
// gave. Errors of the class library are reported (console, log, copy to Bad) and end only this
// packet.
void handlePacket(Varok& run, const char* path, uint64_t listedSize, RunMessages& known);
// The same for a packet on its own.
void handlePacket(Varok& run, const char* path, uint64_t listedSize);

}  // namespace GrandVarok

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
//
// Packets are put in their final form a batch at a time: each handled packet is made ready
// (its rewritten form written to its temporary file, with its data on the disk), and then, for
// the whole batch, the reports are put on the disk, the journal entries appended and put on
// the disk, the packets renamed into place or deleted, and the directory flushed. So a power
// cut at any moment leaves every packet as it came or in its final form, and the run pays one
// journal barrier per batch instead of one per packet.
//
// A packet that an earlier run handled and left for the tosser, unchanged since (see
// HandledPackets.h), is left alone: no line, no count, no database record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "db/DData.h"
#include "db/PData.h"
#include "packet/RunContext.h"

namespace GrandVarok {

// Hands every packet of dir (files of eight characters, a dot and pkt) to the packet handler,
// after removing what a killed run left there: temporary files of rewritten packets and dupe
// packets that were never finished.
void handlePacketDirectory(RunContext& run, const char* dir);
// Closes the directory's dupe packet, if one was opened, and renames the finished dupe packets
// of dir from dps to pkt.
void finishPacketDirectory(RunContext& run, const char* dir);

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
  void addPending(DData&& record);
  // The packet at hand was committed: its records go into the message database.
  void commit(MessageDb* db);
  // The packet at hand was made ready: its records stay known, and are no longer pending.
  // Returns where they begin; they end at size().
  size_t seal();
  // Records [from, to) go into the message database.
  void insert(MessageDb* db, size_t from, size_t to) const;
  // Forgets the records of earlier packets once there are too many (nothing may be pending).
  void trim();
  // The packet at hand failed: its records are forgotten.
  void dropPending();
  // Packets made ready stay as they came: the records from index from on are forgotten.
  void dropFrom(size_t from);
  size_t size() const { return records_.size(); }
  size_t pending() const { return records_.size() - pendingFrom_; }
  // The records of the packet at hand.
  std::vector<DData> pendingRecords() const {
    return std::vector<DData>(records_.begin() + static_cast<std::ptrdiff_t>(pendingFrom_),
                              records_.end());
  }

 private:
  // An open-addressing index over records_: slot value i + 1 stands for records_[i]; the size
  // is a power of two, at least twice the records. Beside every slot a tag byte, 0 for an empty
  // slot and else eight bits of the keys' hash, so that a lookup runs over the small tag array
  // (which stays in the caches) and reads a 12-byte slot only where the tag is the keys'.
  struct Slot {
    uint32_t hashKey = 0;  // the record's keys, so that a lookup reads no record
    uint32_t checkKey = 0;
    uint32_t record = 0;
  };
  static uint64_t keyOf(uint32_t hashKey, uint32_t checkKey) {
    return (static_cast<uint64_t>(hashKey) << 32) | checkKey;
  }
  // Every bit of both keys reaches the product's upper half: messages of one sender without
  // MSGID share their checkKey, and must still spread over the whole index.
  static uint64_t mix(uint64_t key) { return key * 0x9E3779B97F4A7C15ull; }
  size_t homeOf(uint64_t mixed) const {
    return static_cast<size_t>(mixed >> 32) & (tags_.size() - 1);
  }
  static uint8_t tagOf(uint64_t mixed) {
    uint8_t tag = static_cast<uint8_t>(mixed >> 56);
    return tag ? tag : 1;
  }
  void place(const Slot& slot);
  void rebuild(size_t slots);

  std::deque<DData> records_;  // a deque: growing never copies the records already held
  size_t pendingFrom_ = 0;
  std::vector<Slot> slots_;
  std::vector<uint8_t> tags_;
};

class PacketBatch;

// Handles one packet, known holding what the directory's earlier packets gave, and makes it
// ready in batch. Its length is the one its opening tells; listedSize (what a listing told, or
// 0) counts only where the file cannot be told at all. Errors of the class library are reported
// (console, log, copy to Bad) and end only this packet.
void handlePacket(RunContext& run, const char* path, uint64_t listedSize, RunMessages& known,
                  PacketBatch& batch);
// Puts every packet of the batch in its final form (see above).
void commitBatch(RunContext& run, PacketBatch& batch, RunMessages& known);
// A packet on its own, put in its final form at once.
void handlePacket(RunContext& run, const char* path, uint64_t listedSize);

// The packets made ready and not yet put in their final form.
class PacketBatch {
 public:
  // Packets made ready before their final forms are put in place together.
  static constexpr size_t kLimit = 256;

  struct Packet;
  PacketBatch();
  ~PacketBatch();
  PacketBatch(const PacketBatch&) = delete;
  PacketBatch& operator=(const PacketBatch&) = delete;

  bool empty() const;
  size_t size() const;
  // The batch holds a packet with this key.
  bool holds(const PData& key) const;

 private:
  friend void handlePacket(RunContext&, const char*, uint64_t, RunMessages&, PacketBatch&);
  friend void commitBatch(RunContext&, PacketBatch&, RunMessages&);
  std::vector<Packet> packets_;
};

}  // namespace GrandVarok

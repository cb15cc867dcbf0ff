#include "packet/PacketRun.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include "db/DData.h"
#include "db/PData.h"
#include "db/zoHashTable.h"
#include "driver/Log.h"
#include "driver/Parameters.h"
#include "driver/Varok.h"
#include "driver/zoConsole.h"
#include "lib/walkDir.h"
#include "lib/zoExcept.h"
#include "packet/DupeDisposal.h"
#include "packet/DupeKeys.h"
#include "packet/PacketHeader.h"
#include "packet/RunJournal.h"
#include "packet/pMsg.h"
#include "packet/pktFile.h"

namespace GrandVarok {

namespace {

constexpr char kPacketMask[] = "????????.[pP][kK][tT]";

constexpr uint8_t kHandleColour = 3;
constexpr uint8_t kDupeColour = 12;
constexpr uint8_t kOriginColour = 13;
constexpr uint8_t kErrorColour = 12;

struct DirectoryWalk {
  Varok& run;
  RunMessages known;
};

void handleFound(const char* path, const zoClass::FindRecord& found, void* user) {
  DirectoryWalk& walk = *static_cast<DirectoryWalk*>(user);
  handlePacket(walk.run, path, found.size, walk.known);
}

// Zone, net, node and point of the origin, as the console lines show them.
struct Origin {
  int zone, net, node, point;
};
Origin originOf(const PacketHeader& header) {
  zoClass::Addr a = originAddr(header);
  return Origin{a.zone, a.net, a.node, a.point};
}

// The message loop: every message is kept, or disposed of as a dupe.
void handleMessages(Varok& run, pktFile& packet, const PacketHeader& header, PacketRewrite& state,
                    RunMessages& known) {
  const Parameters& p = theParams;
  for (;;) {
    long start = packet.tell();
    pMsg msg(packet, header);
    if (msg.ended()) {
      if (msg.status == pMsg::Status::kBroken) {
        state.broken = true;
        state.brokenAt = start;
      }
      return;
    }
    ++run.messages;
    if (!msg.isEchomail()) {
      keepMessage(packet, msg, state);
      continue;
    }
    MessageKey key = makeMessageKey(msg);
    const DData* found = known.find(key.hashKey, key.checkKey);
    DData probe(key.hashKey, key.checkKey);
    DData stored(0, 0);
    if (!found && run.msgDb && run.msgDb->find(probe, stored) != 0) found = &stored;
    if (!found) {
      keepMessage(packet, msg, state);
      if (key.path) probe.path = zoClass::Str(std::move(*key.path));
      probe.source = msg.source;
      known.addPending(std::move(probe));
      continue;
    }
    if (p.showInfo()) zoClass::message(kDupeColour, "!  Dupe message found\n");
    bool samePath = p.killPath && key.path && found->path.str() == *key.path;
    handleDupeMessage(run, packet, msg, start, header, *found, samePath, state);
  }
}

// From the open packet to its end; throws what the class library throws. The pktFile is
// destroyed on the way out, uncommitted when an exception leaves before the commit.
void handleOpenPacket(Varok& run, const char* path, uint64_t listedSize, RunMessages& known) {
  const Parameters& p = theParams;
  pktFile packet(path);
  PacketHeader header = readPacketHeader(packet);
  checkHeader(header);
  checkDestination(header, p.addresses);

  std::optional<PData> packetRecord;
  if (run.pktDb) {
    PacketKey key = makePacketKey(listedSize, packet, header);
    PData probe(key.hashKey, key.checkKey);
    // The link's password has no business in the database.
    probe.header = withoutPassword(key.header);
    PData stored(0, 0);
    if (run.pktDb->find(probe, stored) != 0) {
      ++run.dupePackets;
      if (p.showNormal()) {
        Origin o = originOf(header);
        zoClass::message(kDupeColour, "  ! Dupe packet from %d:%d/%d.%d\n", o.zone, o.net, o.node,
                         o.point);
      }
      packet.close();  // unchanged: nothing is written
      disposeDupePacket(path);
      return;
    }
    packetRecord = std::move(probe);
  }

  if (p.showInfo()) {
    Origin o = originOf(header);
    zoClass::message(kOriginColour, "  %s Packet from %d:%d/%d.%d\n",
                     zoClass::glyphs("\xFE").c_str(), o.zone, o.net, o.node, o.point);
  }

  PacketRewrite state;
  try {
    handleMessages(run, packet, header, state, known);
    flushReports(run, state);
    // The journal holds what the packet taught the databases before its final form replaces
    // it.
    long originalSize = packet.inputSize();
    finishPacket(packet, state, [&](long finalSize, bool deleting) {
      RunJournal::Outcome outcome = deleting          ? RunJournal::Outcome::kDeleted
                                    : state.rewriting ? RunJournal::Outcome::kRewritten
                                                      : RunJournal::Outcome::kKept;
      run.journal.record(path, outcome, originalSize, finalSize,
                         packetRecord ? &*packetRecord : nullptr, known.pendingRecords());
    });
  } catch (...) {
    withdrawReports(run, state);
    known.dropPending();
    throw;
  }
  // Only now, with the packet in its final form, does the run remember what it saw in it.
  known.commit(run.msgDb.get());
  if (packetRecord) run.pktDb->insert(*packetRecord);
}

}  // namespace

// ---- RunMessages

const DData* RunMessages::find(uint32_t hashKey, uint32_t checkKey) const {
  if (slots_.empty()) return nullptr;
  uint64_t key = keyOf(hashKey, checkKey);
  for (size_t i = home(key);; i = (i + 1) & (slots_.size() - 1)) {
    const Slot& s = slots_[i];
    if (s.record == 0) return nullptr;
    if (s.key == key) return &records_[s.record - 1];
  }
}

void RunMessages::place(uint64_t key, uint32_t record) {
  size_t i = home(key);
  while (slots_[i].record != 0) i = (i + 1) & (slots_.size() - 1);
  slots_[i] = Slot{key, record};
}

void RunMessages::rebuild(size_t slots) {
  slots_.assign(slots, Slot());
  for (size_t i = 0; i < records_.size(); ++i)
    place(keyOf(records_[i].hashKey(), records_[i].checkKey()), static_cast<uint32_t>(i + 1));
}

void RunMessages::addPending(DData record) {
  records_.push_back(std::move(record));
  if (slots_.size() < 2 * records_.size()) {
    size_t slots = 1024;
    while (slots < 4 * records_.size()) slots *= 2;
    rebuild(slots);
  } else {
    const DData& r = records_.back();
    place(keyOf(r.hashKey(), r.checkKey()), static_cast<uint32_t>(records_.size()));
  }
}

void RunMessages::commit(MessageDb* db) {
  size_t from = pendingFrom_;
  pendingFrom_ = records_.size();
  if (db)
    for (size_t i = from; i < records_.size(); ++i) db->insert(records_[i]);
  if (records_.size() > kLimit) {
    records_.clear();
    slots_.clear();
    pendingFrom_ = 0;
  }
}

void RunMessages::dropPending() {
  if (pendingFrom_ == records_.size()) return;
  records_.resize(pendingFrom_, DData(0, 0));
  rebuild(slots_.size());
}

// ---- The run

void handlePacketDirectory(Varok& run, const char* dir) {
  closeDupePacket(run);  // a directory starts without one
  pktFile::removeTempLeftovers(dir);
  removeBrokenDupePackets(dir);
  DirectoryWalk walk{run, RunMessages()};
  zoClass::walkDir(kPacketMask, dir, handleFound, &walk);
}

void finishPacketDirectory(Varok& run, const char* dir) {
  closeDupePacket(run);
  renameFinishedDupePackets(dir);
}

void handlePacket(Varok& run, const char* path, uint64_t listedSize) {
  RunMessages known;
  handlePacket(run, path, listedSize, known);
}

void handlePacket(Varok& run, const char* path, uint64_t listedSize, RunMessages& known) {
  const Parameters& p = theParams;
  if (p.showNormal())
    zoClass::message(kHandleColour, "%s Handle packet %s\n", zoClass::glyphs("\xFB").c_str(), path);
  ++run.packets;
  try {
    run.totalBytes += static_cast<int64_t>(listedSize);
    // Left as a run that did not finish left it; the journal gave its keys back.
    if (run.journal.handledBefore(path)) return;
    handleOpenPacket(run, path, listedSize, known);
  } catch (const zoClass::zoExcept& e) {
    std::string text = e.what() ? e.what() : "";
    zoClass::message(kErrorColour, "Error while handle %s:\n    %s\n", path, text.c_str());
    logLine("! Error while handle %s:\n    %s\n", path, text.c_str());
    if (!p.badArea.absent()) copyToBad(path, text.c_str());
  }
}

}  // namespace GrandVarok

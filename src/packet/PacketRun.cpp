#include "packet/PacketRun.h"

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

void handleFound(const char* path, const zoClass::FindRecord& found, void* user) {
  handlePacket(*static_cast<Varok*>(user), path, found.size);
}

// Zone, net, node and point of the origin, as the console lines show them.
struct Origin {
  int zone, net, node, point;
};
Origin originOf(const PacketHeader& header) {
  zoClass::Addr a = originAddr(header);
  return Origin{a.zone, a.net, a.node, a.point};
}

// From the open packet to its end; throws what the class library throws. The pktFile is
// destroyed on the way out, uncommitted when an exception leaves.
void handleOpenPacket(Varok& run, const char* path, uint64_t listedSize) {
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
    zoClass::message(kOriginColour, "  %s Packet from %d:%d/%d.%d\n", zoClass::glyphs("\xFE").c_str(),
                     o.zone, o.net, o.node, o.point);
  }

  PacketRewrite state;
  PendingKeys pending;
  for (;;) {
    long start = packet.tell();
    pMsg msg(packet, header);
    if (msg.ended()) {
      if (msg.status == pMsg::Status::kBroken) {
        state.broken = true;
        state.brokenAt = start;
      }
      break;
    }
    ++run.messages;
    if (!msg.isEchomail()) {
      keepMessage(packet, msg, state);
      continue;
    }
    MessageKey key = makeMessageKey(msg);
    const DData* found = pending.find(key.hashKey, key.checkKey);
    DData probe(key.hashKey, key.checkKey);
    DData stored(0, 0);
    if (!found && run.msgDb && run.msgDb->find(probe, stored) != 0) found = &stored;
    if (!found) {
      keepMessage(packet, msg, state);
      if (key.path) probe.path = zoClass::Str(std::move(*key.path));
      probe.source = msg.source;
      pending.add(std::move(probe));
      continue;
    }
    if (p.showInfo()) zoClass::message(kDupeColour, "!  Dupe message found\n");
    bool samePath = p.killPath && key.path && found->path.str() == *key.path;
    handleDupeMessage(run, packet, msg, start, header, *found, samePath, state);
  }

  // The journal holds what the packet taught the databases before its final form replaces it.
  long originalSize = packet.inputSize();
  finishPacket(packet, state, [&](long finalSize, bool deleting) {
    RunJournal::Outcome outcome = deleting          ? RunJournal::Outcome::kDeleted
                                  : state.rewriting ? RunJournal::Outcome::kRewritten
                                                    : RunJournal::Outcome::kKept;
    run.journal.record(path, outcome, originalSize, finalSize,
                       packetRecord ? &*packetRecord : nullptr, pending.records());
  });
  // Only now, with the packet in its final form, does the run remember what it saw in it.
  if (run.msgDb)
    for (const DData& record : pending.records()) run.msgDb->insert(record);
  if (packetRecord) run.pktDb->insert(*packetRecord);
}

}  // namespace

// ---- PendingKeys

const DData* PendingKeys::find(uint32_t hashKey, uint32_t checkKey) const {
  auto it = index_.find(keyOf(hashKey, checkKey));
  return it == index_.end() ? nullptr : &records_[it->second];
}

void PendingKeys::add(DData record) {
  index_.emplace(keyOf(record.hashKey(), record.checkKey()), records_.size());
  records_.push_back(std::move(record));
}

void PendingKeys::clear() {
  records_.clear();
  index_.clear();
}

// ---- The run

void handlePacketDirectory(Varok& run, const char* dir) {
  pktFile::removeTempLeftovers(dir);
  removeBrokenDupePackets(dir);
  zoClass::walkDir(kPacketMask, dir, handleFound, &run);
}

void finishPacketDirectory(Varok& run, const char* dir) {
  closeDupePacket(run);
  renameFinishedDupePackets(dir);
}

void handlePacket(Varok& run, const char* path, uint64_t listedSize) {
  const Parameters& p = theParams;
  if (p.showNormal())
    zoClass::message(kHandleColour, "%s Handle packet %s\n", zoClass::glyphs("\xFB").c_str(), path);
  ++run.packets;
  try {
    run.totalBytes += static_cast<int64_t>(listedSize);
    // Left as a run that did not finish left it; the journal gave its keys back.
    if (run.journal.handledBefore(path)) return;
    handleOpenPacket(run, path, listedSize);
  } catch (const zoClass::zoExcept& e) {
    std::string text = e.what() ? e.what() : "";
    zoClass::message(kErrorColour, "Error while handle %s:\n    %s\n", path, text.c_str());
    logLine("! Error while handle %s:\n    %s\n", path, text.c_str());
    if (!p.badArea.absent()) copyToBad(path, text.c_str());
  }
}

}  // namespace GrandVarok

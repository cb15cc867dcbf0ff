#include "packet/DupePacket.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "db/PData.h"
#include "db/zoHashTable.h"
#include "lib/DateTime.h"
#include "lib/Str.h"
#include "lib/coding.h"
#include "lib/dupeEx.h"
#include "lib/walkDir.h"
#include "lib/zoExcept.h"
#include "packet/DupeKeys.h"
#include "packet/PacketRewrite.h"
#include "packet/RunContext.h"
#include "packet/RunJournal.h"
#include "packet/pMsg.h"
#include "packet/pktFile.h"
#include "platform/platform.h"

namespace GrandVarok {

namespace platform = zoClass::platform;
using zoClass::DosStr;
using zoClass::zoExcept;
using zoClass::zoFile;

namespace {

constexpr int kDupeNames = 4095;  // ABCDE000 to ABCDEFFE
// Reports are written out a quarter of a megabyte at a time (and at every batch of packets).
constexpr size_t kDupeBuffer = 262144;

struct FinishedDupePackets {
  std::vector<std::string> paths;
};

void noteDupePacket(const char* path, const zoClass::FindRecord&, void* user) {
  static_cast<FinishedDupePackets*>(user)->paths.push_back(path);
}

struct BrokenScan {
  int removed = 0;
};

void removeIfBroken(const char* path, const zoClass::FindRecord&, void* user) {
  bool finished = true;
  try {
    pktFile packet(path);  // fails while another process writes it
    finished = isFinishedDupePacket(packet);
  } catch (const zoExcept&) {
    return;
  }
  if (!finished && platform::removeFile(path) == 0) ++static_cast<BrokenScan*>(user)->removed;
}

}  // namespace

void DupePacket::adopt(zoClass::zoFile file, std::string path, long length) {
  file_ = std::move(file);
  path_ = std::move(path);
  length_ = length;
}

void DupePacket::cutBack(long length) {
  if (path_.empty()) {
    file_.truncate(length);
    file_.seek(length, SEEK_SET);
    length_ = length;
    return;
  }
  std::string path = path_;
  close();
  zoClass::zoFile again(path.c_str(), "r+b", "w");
  // Never extended: a file shorter than that lost bytes it was to hold (a write the disk
  // refused), and cannot be made a whole packet here.
  again.seek(0, SEEK_END);
  if (again.tell() < length) throw zoClass::zoExcStream(zoClass::zoExcStream::kWrite, EIO);
  again.truncate(length);
  again.seek(length, SEEK_SET);
  adopt(std::move(again), std::move(path), length);
}

void DupePacket::close() {
  file_ = zoClass::zoFile();
  path_.clear();
  length_ = 0;
}

void DupePacket::closeFinished() {
  zoClass::platform::FileIdentity id;
  unsigned mode = 0;
  finished_.reset();
  if (!path_.empty() && file_.identity(&id, &mode)) finished_ = id;
  close();
}

bool DupePacket::isFinishedHere(const std::string& path) const {
  zoClass::platform::FileIdentity now;
  return finished_ && zoClass::platform::fileIdentity(path.c_str(), &now) && now == *finished_ &&
         zoClass::platform::sameFile(*finished_, now) == zoClass::platform::Sameness::kSame;
}

void DupePacket::discard() {
  std::string made = path_;
  close();
  if (!made.empty()) zoClass::platform::removeFile(made.c_str());
}

// A dupe packet that a run finished: a valid header, whole messages, and an end mark that is
// the file's last two bytes.
bool isFinishedDupePacket(pktFile& packet) {
  if (packet.inputSize() < static_cast<long>(kPacketHeaderSize) + 2) return false;
  PacketHeader header = readPacketHeader(packet);
  try {
    checkHeader(header);
  } catch (const zoExcept&) {
    return false;
  }
  for (;;) {
    long start = packet.tell();
    pMsg msg(packet, header);
    if (msg.status == pMsg::Status::kMessage) continue;
    return msg.status == pMsg::Status::kEnd && start + 2 == packet.inputSize();
  }
}

PacketHeader dupePacketHeader(const zoClass::Addr& from, const zoClass::Addr& to,
                              const zoClass::DateTime& now) {
  PacketHeader h{};
  uint8_t* b = h.data();
  zoClass::putU16(b + hdr::kOrigNode, from.node);
  zoClass::putU16(b + hdr::kDestNode, to.node);
  zoClass::putU16(b + hdr::kYear, static_cast<uint16_t>(now.year()));
  zoClass::putU16(b + hdr::kMonth, static_cast<uint16_t>(now.month() - 1));
  zoClass::putU16(b + hdr::kDay, static_cast<uint16_t>(now.dayOfMonth()));
  zoClass::putU16(b + hdr::kHour, static_cast<uint16_t>(now.hour()));
  zoClass::putU16(b + hdr::kMinute, static_cast<uint16_t>(now.minute()));
  zoClass::putU16(b + hdr::kSecond, static_cast<uint16_t>(now.second()));
  zoClass::putU16(b + hdr::kVersion, kPacketVersion);
  zoClass::putU16(b + hdr::kOrigNet, from.net);
  zoClass::putU16(b + hdr::kDestNet, to.net);
  b[hdr::kProductLow] = 0x00;
  b[hdr::kRevisionMajor] = 0xFF;
  zoClass::putU16(b + hdr::kOrigZoneOld, from.zone);
  zoClass::putU16(b + hdr::kDestZoneOld, to.zone);
  zoClass::putU16(b + hdr::kCapWordCopy, 0x0100);
  b[hdr::kProductHigh] = 0xFF;
  b[hdr::kRevisionMinor] = 0xFF;
  zoClass::putU16(b + hdr::kCapWord, 0x0001);
  zoClass::putU16(b + hdr::kOrigZone, from.zone);
  zoClass::putU16(b + hdr::kDestZone, to.zone);
  zoClass::putU16(b + hdr::kOrigPoint, from.point);
  zoClass::putU16(b + hdr::kDestPoint, to.point);
  return h;
}

namespace {

// The numbers of the dupe packet names (ABCDEnnn.pkt, ABCDEnnn.dps) that the directory holds.
// The directory is listed once, and the names it holds are passed over without asking the
// system about each of them: with most names taken, thousands of probes are slow where every
// file system call is costly. Only the names are wanted: the status of the other files is never
// asked.
std::vector<char> takenDupeNames(const DosStr& dir) {
  std::vector<char> taken(kDupeNames, 0);
  std::vector<platform::DirEntry> entries;
  int listErr = 0;
  auto dupeName = [](const char* name, void*) {
    return std::strlen(name) == 12 && std::strncmp(name, "ABCDE", 5) == 0;
  };
  if (!platform::listDirectory(dir.c_str(), &entries, &listErr, dupeName, nullptr)) return taken;
  for (const auto& entry : entries) {
    const std::string& e = entry.name;  // 12 bytes from ABCDE on, as the filter kept it
    unsigned n = 0;
    for (size_t i = 5; i < 8; ++i) {
      char c = e[i];
      n = n * 16 + static_cast<unsigned>(c >= 'A' ? c - 'A' + 10 : c - '0');
    }
    if (n >= static_cast<unsigned>(kDupeNames)) continue;
    char pktName[16], dpsName[16];
    std::snprintf(pktName, sizeof pktName, "ABCDE%03X.pkt", n);
    std::snprintf(dpsName, sizeof dpsName, "ABCDE%03X.dps", n);
    if (e == pktName || e == dpsName) taken[n] = 1;
  }
  return taken;
}

// Makes the dps, empty and locked, as the run's dupe packet, and writes its header.
void startDupePacket(RunContext& run, const DosStr& dps) {
  zoFile made;
  try {
    made = zoFile(dps.c_str(), "wb", "w");
  } catch (const zoExcept&) {
    // Created, perhaps, but not made empty and locked: no dupe packet of this run.
    if (platform::exists(dps.c_str())) platform::removeFile(dps.c_str());
    throw;
  }
  made.setBuffer(kDupeBuffer);
  run.dupe.adopt(std::move(made), dps.str(), 0);
  PacketHeader header = dupePacketHeader(run.settings.pktFrom, run.settings.pktTo, run.clock.now);
  try {
    run.dupe.file().write(header.data(), header.size());
    run.dupe.file().flush();
    run.dupe.grew(static_cast<long>(header.size()));
  } catch (const zoExcept&) {
    run.dupe.discard();
    throw;
  }
}

}  // namespace

void createDupePacket(RunContext& run, const char* packetPath) {
  DosStr dir(packetPath);
  dir.dirPart();
  dir.addSeparator();
  // A free-looking name is still checked, which also catches a name that differs only in case
  // on a system that ignores case.
  std::vector<char> taken = takenDupeNames(dir);
  for (int n = 0; n < kDupeNames; ++n) {
    if (taken[static_cast<size_t>(n)]) continue;
    char name[16];
    std::snprintf(name, sizeof name, "ABCDE%03X.pkt", static_cast<unsigned>(n));
    DosStr pkt(dir.str() + name);
    DosStr dps(pkt);
    dps.changeExt("dps");
    // A dps of that name is a finished dupe packet of a killed run, still to be renamed: it
    // must not be overwritten.
    if (platform::exists(pkt.c_str()) || platform::exists(dps.c_str())) continue;
    startDupePacket(run, dps);
    return;
  }
  throw dupeEx("Error creating dupe .pkt-file");
}

void closeDupePacket(RunContext& run) {
  if (!run.dupe.isOpen()) {
    run.dupe.close();
    return;
  }
  try {
    run.dupe.file().write(kPacketEndMark, sizeof kPacketEndMark);
    run.dupe.file().sync();
  } catch (const zoExcept&) {
    // It holds the reports of packets already in their final form: kept without its end mark,
    // the journal of this failed run lets the next run finish it.
    run.dupe.close();
    throw;
  }
  run.dupe.closeFinished();
}

void renameFinishedDupePackets(RunContext& run, const char* dir) {
  FinishedDupePackets found;
  zoClass::walkDir(kDupePacketMask, dir, noteDupePacket, &found);
  if (found.paths.empty()) return;
  // Each one's key, recorded in the journal before it takes its packet name: a run killed
  // after the rename still knows it as its own.
  struct Ready {
    std::string from, to;
    std::optional<PData> key;
  };
  std::vector<Ready> ready;
  std::vector<RunJournal::Entry> entries;
  for (const std::string& path : found.paths) {
    DosStr target(path.c_str());
    target.changeExt("pkt");
    Ready r{path, target.str(), std::nullopt};
    try {
      // The one this run has just finished is known to be whole without reading it through.
      if (!run.dupe.isFinishedHere(path)) {
        pktFile whole(path.c_str());
        // Never finished (a write the disk refused): it holds only reports of packets that
        // stayed as they came, or none at all, and the next run removes it.
        if (!isFinishedDupePacket(whole)) continue;
      }
      pktFile packet(path.c_str());
      PacketHeader header = readPacketHeader(packet);
      PacketKey key = makePacketKey(static_cast<uint64_t>(packet.inputSize()), packet, header);
      PData record(key.hashKey, key.checkKey, run.clock.today);
      record.header = leftByRunHeader(key.header);
      RunJournal::Entry e;
      e.path = r.to;
      e.outcome = RunJournal::Outcome::kDupePacket;
      e.originalSize = e.finalSize = packet.inputSize();
      if (run.pktDb) e.finalPacket = record;
      entries.push_back(std::move(e));
      r.key = record;
    } catch (const zoExcept&) {
      // Held or unreadable: renamed all the same, as it always was.
    }
    ready.push_back(std::move(r));
  }
  try {
    run.journal.append(entries);
  } catch (const zoExcept&) {
    return;  // left as dps: the next run renames them
  }
  for (const Ready& r : ready) {
    if (DosStr::rename(r.from.c_str(), r.to.c_str()) != 0) continue;
    if (r.key && run.pktDb) run.pktDb->insert(*r.key);
    run.handled.keep(r.to, r.key ? std::optional<uint32_t>(r.key->hashKey()) : std::nullopt);
  }
  platform::syncDirectory(dir);
}

int removeBrokenDupePackets(const char* dir) {
  BrokenScan scan;
  zoClass::walkDir(kDupePacketMask, dir, removeIfBroken, &scan);
  return scan.removed;
}

}  // namespace GrandVarok

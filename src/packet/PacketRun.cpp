#include "packet/PacketRun.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "db/DData.h"
#include "db/PData.h"
#include "db/zoHashTable.h"
#include "lib/SafeFile.h"
#include "lib/dupeEx.h"
#include "lib/walkDir.h"
#include "lib/zoConsole.h"
#include "lib/zoExcept.h"
#include "packet/DryRun.h"
#include "packet/DupeDisposal.h"
#include "packet/DupeKeys.h"
#include "packet/DupePacket.h"
#include "packet/DupeReports.h"
#include "packet/PacketHeader.h"
#include "packet/PacketRewrite.h"
#include "packet/RunContext.h"
#include "packet/RunJournal.h"
#include "packet/pMsg.h"
#include "packet/pktFile.h"
#include "platform/platform.h"

namespace GrandVarok {

namespace platform = zoClass::platform;

// A packet made ready: what its journal entry says, and what is done when it is put in place.
struct PacketBatch::Packet {
  std::unique_ptr<pktFile> file;  // staged; null for a packet to be deleted
  bool deleting = false;
  RunJournal::Entry entry;
  PacketRewrite state;                    // its reports
  size_t recordsFrom = 0, recordsTo = 0;  // its message records among the known ones
  zoClass::Addr origin;                   // the link it came from
};

PacketBatch::PacketBatch() = default;
PacketBatch::~PacketBatch() = default;
bool PacketBatch::empty() const { return packets_.empty(); }
size_t PacketBatch::size() const { return packets_.size(); }
bool PacketBatch::holds(const PData& key) const {
  for (const Packet& p : packets_)
    if (p.entry.packet && *p.entry.packet == key) return true;
  return false;
}

namespace {

constexpr char kPacketMask[] = "????????.[pP][kK][tT]";

constexpr uint8_t kHandleColour = 3;
constexpr uint8_t kDupeColour = 12;
constexpr uint8_t kOriginColour = 13;
constexpr uint8_t kErrorColour = 12;

struct DirectoryWalk {
  RunContext& run;
  RunMessages known;
  PacketBatch batch;
};

void handleFound(const char* path, const zoClass::FindRecord& found, void* user) {
  DirectoryWalk& walk = *static_cast<DirectoryWalk*>(user);
  handlePacket(walk.run, path, found.size, walk.known, walk.batch);
  if (walk.batch.size() >= PacketBatch::kLimit) commitBatch(walk.run, walk.batch, walk.known);
}

// A packet whose handling failed: the error line, the log line, the copy to Bad.
void reportFailure(RunContext& run, const char* path, const zoClass::zoExcept& e) {
  std::string text = e.what() ? e.what() : "";
  // A packet that another program (a tosser, an editor) holds says so on a line of its own.
  const auto* stream = dynamic_cast<const zoClass::zoExcStream*>(&e);
  if (stream && platform::isHeldError(stream->errNum()))
    text += "\n    " + fileCause(path, stream->errNum());
  ++run.counts.failed;
  run.showError(kErrorColour, "Error while handle %s:\n    %s\n", path, text.c_str());
  run.log("! Error while handle %s:\n    %s\n", path, text.c_str());
  if (run.settings.badArea.absent()) return;
  if (run.settings.dryRun)
    tellDryRun(
        run, std::string("Would copy ") + path + " to " + run.settings.badArea.str() + ": " + text);
  else
    copyToBad(run.settings.badArea.c_str(), path, text.c_str());
}

// A dupe packet that stays under its name although it was to be renamed (or deleted): the
// tosser will take it, so the run says so and counts it.
void reportNotMoved(RunContext& run, const char* path, bool deleting, int err) {
  ++run.counts.notMoved;
  std::string why = !deleting && err == EEXIST
                        ? std::string("every name from .DUP to .d99 is taken")
                    : err ? std::string(std::strerror(err))
                          : std::string("it is still there");
  const char* what = deleting ? "deleted" : "renamed";
  run.showError(kErrorColour, "Dupe packet %s not %s:\n    %s; the tosser will take it\n", path,
                what, why.c_str());
  run.log("! Dupe packet %s not %s:\n    %s; the tosser will take it\n", path, what, why.c_str());
}

// A packet made ready that stays as it came, as the packet before it in the batch could not be
// put in place: the next run handles it again.
void reportNotPutInPlace(RunContext& run, const char* path, const char* before) {
  ++run.counts.failed;
  run.showError(kErrorColour,
                "Error while handle %s:\n    left as it came, as %s could not be put in place\n",
                path, before);
  run.log("! Error while handle %s:\n    left as it came, as %s could not be put in place\n", path,
          before);
}

// Packets made ready that stay as they came: their reports are taken back, the last one's
// first (the dupe packet is cut back to where the first of them began), their rewritten forms
// removed. Returns 0, or the errno of a dupe packet that could not be cut back.
int withdrawPackets(RunContext& run, std::vector<PacketBatch::Packet>& packets, size_t from) {
  int err = 0;
  for (size_t i = packets.size(); i-- > from;) {
    int e = withdrawReports(run, packets[i].state);
    if (e && !err) err = e;
    packets[i].file.reset();
  }
  return err;
}

// A failure of the storage while the packet at path was handled or put in place: nothing this
// run writes can be relied on any more, so the run ends here, as a kill would end it. What it
// put in place stays, with its journal (the run does not finish it), and every packet not yet
// in its final form stays as it came, for the next run. The tosser must wait for that run.
[[noreturn]] void stopOnStorageFailure(const char* path, const zoClass::zoExcept& e) {
  throw dupeEx("Error while handle %s: %s", path, e.what())
      .after(e)
      .withCause(
          fileCause(path, e.storageErrno()) +
          "; the run stops, and this packet and those not yet handled wait for the next run");
}

// A packet put in its final form: its dupes count in the run's, its messages and dupes in its
// link's.
void countLink(RunContext& run, const PacketBatch::Packet& ready) {
  run.counts.dupes += ready.state.dupes;
  LinkTotals& link = run.counts.links[ready.origin];
  link.messages += ready.state.messages;
  link.dupes += ready.state.dupes;
}

// A failure of a database (damaged, found cut short, without memory for its index, full) is
// none of the packet's: the error that ends the run, naming the database, or nothing when e is
// no such failure.
std::optional<dupeEx> databaseFailure(const RunContext& run, const zoClass::zoExcept& e) {
  auto ending = [&](const std::string& name, const char* detail) {
    return dupeEx("File %s error: %s", name.c_str(), e.what())
        .withCause(*detail ? name + ": " + detail : name);
  };
  if (const auto* m = dynamic_cast<const MessageDb::zoHTException*>(&e); m && run.msgDb)
    return ending(run.msgDb->fileName(), m->detail());
  if (const auto* p = dynamic_cast<const PacketDb::zoHTException*>(&e); p && run.pktDb)
    return ending(run.pktDb->fileName(), p->detail());
  return std::nullopt;
}

// The records of a packet in its final form go into the databases. A database that cannot
// take them (its file cannot be written) ends the run; the journal holds them for the next.
void rememberPacket(RunContext& run, const PacketBatch::Packet& ready, const RunMessages& known) {
  std::string name;
  try {
    if (run.msgDb) name = run.msgDb->fileName();
    known.insert(run.msgDb.get(), ready.recordsFrom, ready.recordsTo);
    if (!run.pktDb) return;
    name = run.pktDb->fileName();
    if (ready.entry.packet) run.pktDb->insert(*ready.entry.packet);
    if (ready.entry.finalPacket) run.pktDb->insert(*ready.entry.finalPacket);
  } catch (const zoClass::zoExcStream& e) {
    throw dupeEx("File %s error: %s", name.c_str(), e.what())
        .after(e)
        .withCause(fileCause(name, e.errNum()));
  } catch (const zoClass::zoExcept& e) {
    throw dupeEx("File %s error: %s", name.c_str(), e.what()).after(e);
  }
}

// Zone, net, node and point of the origin, as the console lines show them.
struct Origin {
  int zone, net, node, point;
};
Origin originOf(const PacketHeader& header) {
  zoClass::Addr a = originAddr(header);
  return Origin{a.zone, a.net, a.node, a.point};
}

// One message of the packet: kept, or disposed of as a dupe. key is its key when it is
// echomail.
void handleMessage(RunContext& run, pktFile& packet, const PacketHeader& header,
                   PacketRewrite& state, RunMessages& known, MessageView& msg, bool echomail,
                   MessageKey& key, std::string& report) {
  const PacketSettings& p = run.settings;
  ++run.counts.messages;
  ++state.messages;
  if (!echomail) {
    keepMessage(packet, msg, state);
    return;
  }
  const DData* found = known.find(key.hashKey, key.checkKey);
  DData stored(0, 0);
  if (!found) {
    DData probe(key.hashKey, key.checkKey, run.clock.today);
    if (run.msgDb && run.msgDb->find(probe, stored) != 0) {
      found = &stored;
    } else {
      keepMessage(packet, msg, state);
      if (key.path) probe.path = zoClass::Str(std::move(*key.path));
      probe.source = originAddr(header);
      known.addPending(std::move(probe));
      return;
    }
  }
  if (p.showInfo) run.show(kDupeColour, "!  Dupe message found\n");
  bool samePath = p.killPath && key.path && found->path.str() == *key.path;
  ++state.dupes;
  if (p.dryRun)
    tellDupeMessage(run, packet, msg, samePath, state);
  else
    handleDupeMessage(run, packet, msg, msg.offset, header, *found, samePath, state, report);
}

// A message read ahead of its handling, with its key when it is echomail.
struct ReadMessage {
  long start = 0;
  MessageView msg;
  bool echomail = false;
  MessageKey key;
};

// Messages a packet held in memory reads ahead of their lookups: a lookup in a large message
// database waits for memory (the slots its key hashes to, the body a hit reads), and the
// lookups of a group overlap those waits when the group's memory is asked for first.
constexpr size_t kReadAhead = 32;

// Reads up to kReadAhead messages of a packet held in memory into group, each echomail one with
// its key (its joined PATH lines, if any, in joined of the same index); stops after the end of
// the messages. Nothing of the packet is written here, and handling a message writes only over
// the bytes of that message and those before it, so the views of the ones read ahead stay valid.
size_t readAhead(pktFile& packet, std::vector<ReadMessage>& group,
                 std::vector<std::string>& joined) {
  size_t n = 0;
  while (n < kReadAhead) {
    ReadMessage& m = group[n++];
    m.start = packet.tell();
    readMessageView(packet, m.msg);
    m.echomail = !m.msg.ended() && m.msg.isEchomail();
    if (m.msg.ended()) break;
    m.key = m.echomail ? makeMessageKey(m.msg, joined[n - 1]) : MessageKey();
  }
  return n;
}

// Asks the message database for the memory the lookups of the group's keys will read: the
// slots of all of them first, then the bodies those slots point at. Only when it is asked
// for changes; the lookups themselves follow in packet order.
void prefetchKeys(const RunContext& run, const std::vector<ReadMessage>& group, size_t n) {
  if (!run.msgDb) return;
  for (size_t k = 0; k < n; ++k)
    if (group[k].echomail) run.msgDb->prefetch(group[k].key.hashKey);
  for (size_t k = 0; k < n; ++k)
    if (group[k].echomail) run.msgDb->prefetchBody(group[k].key.hashKey, group[k].key.checkKey);
}

// The end of the messages at start: a stream that broke off there keeps its rest.
void endMessages(PacketRewrite& state, const MessageView& msg, long start) {
  if (msg.status == pMsg::Status::kBroken) {
    state.broken = true;
    state.brokenAt = start;
  }
}

// The message loop of a packet held in memory: read in place, a group at a time, and handled
// in packet order.
void handleMessagesInMemory(RunContext& run, pktFile& packet, const PacketHeader& header,
                            PacketRewrite& state, RunMessages& known) {
  thread_local std::vector<ReadMessage> group(kReadAhead);
  thread_local std::vector<std::string> joined(kReadAhead);  // kept from one group to the next
  thread_local std::string report;
  for (;;) {
    size_t n = readAhead(packet, group, joined);
    prefetchKeys(run, group, n);
    for (size_t k = 0; k < n; ++k) {
      ReadMessage& m = group[k];
      if (m.msg.ended()) return endMessages(state, m.msg, m.start);
      handleMessage(run, packet, header, state, known, m.msg, m.echomail, m.key, report);
    }
  }
}

// The message loop: every message is kept, or disposed of as a dupe, in packet order. A packet
// held in memory is read in place; a streamed one through one reader for all its messages, so
// that its strings keep their room.
void handleMessages(RunContext& run, pktFile& packet, const PacketHeader& header,
                    PacketRewrite& state, RunMessages& known) {
  if (packet.memoryMode()) return handleMessagesInMemory(run, packet, header, state, known);
  thread_local std::string joined, report;  // kept from one message to the next
  pMsg streamed;
  for (;;) {
    long start = packet.tell();
    streamed.readNext(packet, header);
    MessageView msg = streamed.view();
    msg.offset = start;
    if (msg.ended()) return endMessages(state, msg, start);
    bool echomail = msg.isEchomail();
    MessageKey key;
    if (echomail) key = makeMessageKey(msg, joined);
    handleMessage(run, packet, header, state, known, msg, echomail, key, report);
  }
}

// Whether the packet is a dupe packet, from its key in the packet database (or the batch); its
// record, to be remembered once it is in its final form, goes to record. A packet a run wrote
// itself and left for the tosser is a dupe packet that is never deleted (mayDelete false).
bool isDupePacket(RunContext& run, pktFile& packet, const PacketHeader& header, uint64_t listedSize,
                  const PacketBatch& batch, bool& mayDelete, std::optional<PData>& record) {
  PacketKey key = makePacketKey(listedSize, packet, header);
  PData probe(key.hashKey, key.checkKey, run.clock.today);
  // The link's password has no business in the database.
  probe.header = withoutPassword(key.header);
  PData stored(0, 0);
  bool dupe = run.pktDb->find(probe, stored) != 0 || batch.holds(probe);
  if (!dupe) {
    PData own(key.hashKey, key.checkKey);
    own.header = leftByRunHeader(key.header);
    if (run.pktDb->find(own, stored) != 0) dupe = true, mayDelete = false;
  }
  record = std::move(probe);
  return dupe;
}

// A dupe packet, closed unchanged: renamed, deleted or left, told (or, in a dry run, what would
// become of it), logged with its link, and counted.
void disposeOfDupePacket(RunContext& run, pktFile& packet, const PacketHeader& header,
                         const char* path, bool mayDelete) {
  const PacketSettings& p = run.settings;
  ++run.counts.dupePackets;
  zoClass::Addr origin = originAddr(header);
  ++run.counts.links[origin].dupePackets;
  if (p.showNormal) {
    Origin o = originOf(header);
    run.show(kDupeColour, "  ! Dupe packet from %d:%d/%d.%d\n", o.zone, o.net, o.node, o.point);
  }
  packet.close();  // unchanged: nothing is written
  if (p.dryRun) {
    if (tellDupePacket(run, path, mayDelete)) run.handled.keep(path, packet.checksum());
    return;
  }
  bool deleting = p.killPkt && mayDelete;
  if (!p.badArea.absent()) run.staleDescriptions.packetHandled(p.badArea.c_str(), path);
  errno = 0;
  bool stays = disposeDupePacket(p, path, mayDelete);
  int err = errno;
  run.log("$ Dupe packet %s from %s: %s\n", path, origin.toText(),
          !stays                    ? (deleting ? "deleted" : "renamed")
          : p.noRename && !deleting ? "left under its name"
                                    : "left for the tosser");
  if (stays) {
    run.handled.keep(path, packet.checksum());
    if (deleting || !p.noRename) reportNotMoved(run, path, deleting, err);
  }
}

// The journal entry of a packet handled to its end, and its final form staged (or, when nothing
// is left in it, closed for deletion).
void stageFinalForm(RunContext& run, std::unique_ptr<pktFile>& packet, const char* path,
                    long originalSize, const RunMessages& known, PacketBatch::Packet& ready,
                    const std::optional<PData>& record, const platform::FileIdentity* original) {
  const PacketRewrite& state = ready.state;
  RunJournal::Entry& e = ready.entry;
  e.path = path;
  e.outcome = ready.deleting    ? RunJournal::Outcome::kDeleted
              : state.rewriting ? RunJournal::Outcome::kRewritten
                                : RunJournal::Outcome::kKept;
  e.originalSize = originalSize;
  e.finalSize = packet->size();
  e.packet = record;
  e.messages = known.pendingRecords();
  if (original) e.originalId = *original;
  if (state.reportsFrom >= 0) {
    e.dupePacket = run.dupe.path();
    e.dupePacketLength = run.dupe.length();
  }
  e.storedReports = state.storedReports;
  if (ready.deleting) {
    packet->close();
    return;
  }
  packet->stage();
  // The final form's identity: the staged file's, which its rename into place keeps.
  platform::FileIdentity left;
  if (!packet->modified())
    e.finalId = e.originalId;
  else if (packet->stagedIdentity())
    e.finalId = *packet->stagedIdentity();
  else if (platform::fileIdentity(packet->stagedPath().c_str(), &left))
    e.finalId = left;
  if (packet->modified() && record) {
    // The packet as it is left has a key of its own: a run that lost the list of handled
    // packets finds it as a dupe packet, and renames it, instead of cutting every message in it
    // as a dupe of itself.
    PData leftKey(packet->finalChecksum(), static_cast<uint32_t>(packet->size()), run.clock.today);
    leftKey.header = leftByRunHeader(record->header);
    e.finalPacket = std::move(leftKey);
  }
  ready.file = std::move(packet);
}

// The packet at path opened, or nothing with the error of its opening in error.
struct OpenedPacket {
  std::unique_ptr<pktFile> file;
  std::exception_ptr error;
};

OpenedPacket openPacket(const char* path) {
  OpenedPacket opened;
  try {
    opened.file = std::make_unique<pktFile>(path);
  } catch (const zoClass::zoExcept&) {
    opened.error = std::current_exception();
  }
  return opened;
}

// What the run knows of a packet before it handles it.
struct JudgedPacket {
  OpenedPacket opened;  // open, unless it was left alone
  platform::FileIdentity id;
  bool identified = false;
  bool leftAlone = false;  // left for the tosser by an earlier run, as it left it
  bool another = false;    // the bytes of a packet left for the tosser, in another file
};

// A packet the run left for the tosser before is told by its path, without opening it (the
// tosser may hold it, and its bytes are read only if it changed). Any other is opened first:
// the status call of its opening tells which file it is, and its checksum is at hand. One that
// another program holds is told by its path too.
JudgedPacket judgePacket(RunContext& run, const char* path) {
  JudgedPacket judged;
  OpenedPacket& opened = judged.opened;
  const bool journaled = run.journal.handledBefore(path);
  const bool leftBefore = journaled || run.handled.listed(path);
  if (!leftBefore) opened = openPacket(path);
  if (opened.file && opened.file->identity()) {
    judged.id = *opened.file->identity();
    judged.identified = true;
  } else {
    judged.identified = platform::fileIdentity(path, &judged.id);
  }
  HandledPackets::Match match =
      judged.identified ? run.handled.match(path, judged.id) : HandledPackets::Match::kNone;
  HandledPackets::Verdict verdict = HandledPackets::Verdict::kNew;
  if (match == HandledPackets::Match::kChanged)
    verdict = run.handled.verify(path, judged.id,
                                 opened.file ? std::optional<uint32_t>(opened.file->checksum())
                                             : pktFile::checksumOfFile(path));
  if (journaled || match == HandledPackets::Match::kSame ||
      verdict == HandledPackets::Verdict::kLeft) {
    opened.file.reset();
    judged.leftAlone = true;
    return judged;
  }
  if (leftBefore) opened = openPacket(path);  // listed, but not as the run left it
  judged.another = verdict == HandledPackets::Verdict::kOther;
  return judged;
}

// From the open packet to its end, which makes it ready in batch; throws what the class
// library throws, the error of its opening too. The pktFile is destroyed on the way out when an
// exception leaves. A doubtful packet (see HandledPackets.h) is disposed of as a dupe packet
// without being read; with mayDelete false no dupe packet is deleted. original is the identity
// of the file as the run found it, for the journal.
void handleOpenPacket(RunContext& run, const char* path, uint64_t listedSize, RunMessages& known,
                      const PacketBatch& batch, PacketBatch::Packet& ready, bool doubtful,
                      bool mayDelete, const platform::FileIdentity* original,
                      OpenedPacket& opened) {
  const PacketSettings& p = run.settings;
  if (!opened.file) std::rethrow_exception(opened.error);
  std::unique_ptr<pktFile> packet = std::move(opened.file);
  PacketHeader header = readPacketHeader(*packet);
  checkHeader(header);
  if (p.addresses) checkDestination(header, *p.addresses);

  std::optional<PData> record;
  bool dupe = doubtful;
  if (run.pktDb && !doubtful)
    dupe = isDupePacket(run, *packet, header, listedSize, batch, mayDelete, record);
  if (dupe) {
    disposeOfDupePacket(run, *packet, header, path, mayDelete && !doubtful);
    return;
  }

  if (p.showInfo) {
    Origin o = originOf(header);
    run.show(kOriginColour, "  %s Packet from %d:%d/%d.%d\n", zoClass::glyphs("\xFE").c_str(),
             o.zone, o.net, o.node, o.point);
  }
  PacketRewrite& state = ready.state;
  try {
    handleMessages(run, *packet, header, state, known);
    long originalSize = packet->inputSize();
    ready.deleting = endPacket(*packet, state);
    if (p.dryRun) tellPacketEnd(run, path, ready.deleting, state);
    ready.origin = originAddr(header);
    stageFinalForm(run, packet, path, originalSize, known, ready, record, original);
  } catch (...) {
    int err = withdrawReports(run, state);
    known.dropPending();
    // A dupe packet that could not be cut back holds reports of this packet: the run ends, and
    // the next one cuts it back from the journal.
    if (err) throw zoClass::zoExcStream(zoClass::zoExcStream::kWrite, err);
    throw;
  }
  ready.recordsTo = known.size();
  ready.recordsFrom = known.seal();
}

}  // namespace

// ---- RunMessages

const DData* RunMessages::find(uint32_t hashKey, uint32_t checkKey) const {
  if (tags_.empty()) return nullptr;
  uint64_t mixed = mix(keyOf(hashKey, checkKey));
  uint8_t tag = tagOf(mixed);
  size_t mask = tags_.size() - 1;
  for (size_t i = homeOf(mixed);; i = (i + 1) & mask) {
    uint8_t t = tags_[i];
    if (t == 0) return nullptr;
    if (t != tag) continue;
    const Slot& s = slots_[i];
    if (s.hashKey == hashKey && s.checkKey == checkKey) return &records_[s.record - 1];
  }
}

void RunMessages::place(const Slot& slot) {
  uint64_t mixed = mix(keyOf(slot.hashKey, slot.checkKey));
  size_t mask = tags_.size() - 1;
  size_t i = homeOf(mixed);
  while (tags_[i] != 0) i = (i + 1) & mask;
  tags_[i] = tagOf(mixed);
  slots_[i] = slot;
}

void RunMessages::rebuild(size_t slots) {
  tags_.assign(slots, 0);
  slots_.assign(slots, Slot());
  for (size_t i = 0; i < records_.size(); ++i) {
    const DData& r = records_[i];
    place(Slot{r.hashKey(), r.checkKey(), static_cast<uint32_t>(i + 1)});
  }
}

void RunMessages::addPending(DData&& record) {
  // A record copies its path; the text itself is handed over.
  zoClass::Str path = std::move(record.path);
  record.path = zoClass::Str();
  records_.push_back(record);
  records_.back().path = std::move(path);
  if (tags_.size() < 2 * records_.size()) {
    size_t slots = 1024;
    while (slots < 4 * records_.size()) slots *= 2;
    rebuild(slots);
  } else {
    const DData& r = records_.back();
    place(Slot{r.hashKey(), r.checkKey(), static_cast<uint32_t>(records_.size())});
  }
}

void RunMessages::commit(MessageDb* db) {
  insert(db, seal(), records_.size());
  trim();
}

size_t RunMessages::seal() {
  size_t from = pendingFrom_;
  pendingFrom_ = records_.size();
  return from;
}

void RunMessages::insert(MessageDb* db, size_t from, size_t to) const {
  if (!db) return;
  to = std::min(to, records_.size());
  // What the insertions a few records ahead look at is asked for while this one goes in.
  constexpr size_t kAhead = 8;
  for (size_t i = from; i < to; ++i) {
    if (i + kAhead < to) db->prefetchInsert(records_[i + kAhead].hashKey());
    db->insert(records_[i]);
  }
}

void RunMessages::trim() {
  if (records_.size() > kLimit && pendingFrom_ == records_.size()) {
    records_.clear();
    slots_.clear();
    tags_.clear();
    pendingFrom_ = 0;
  }
}

void RunMessages::dropPending() { dropFrom(pendingFrom_); }

void RunMessages::dropFrom(size_t from) {
  if (from >= records_.size()) return;
  records_.resize(from, DData(0, 0));
  pendingFrom_ = std::min(pendingFrom_, from);
  rebuild(tags_.size());
}

// ---- The run

void handlePacketDirectory(RunContext& run, const char* dir) {
  closeDupePacket(run);  // a directory starts without one
  if (!run.settings.dryRun) {
    pktFile::removeTempLeftovers(dir);
    removeBrokenDupePackets(dir);
  }
  DirectoryWalk walk{run, RunMessages(), PacketBatch()};
  // What was made ready is put in place even when an error ends the walk.
  struct Finish {
    DirectoryWalk& walk;
    ~Finish() {
      try {
        commitBatch(walk.run, walk.batch, walk.known);
      } catch (...) {
      }
    }
  } finish{walk};
  // Every packet is opened, and its opening tells its length: the listing asks nothing more.
  zoClass::walkFiles(kPacketMask, dir, handleFound, &walk);
  commitBatch(run, walk.batch, walk.known);
}

void finishPacketDirectory(RunContext& run, const char* dir) {
  closeDupePacket(run);
  if (run.settings.dryRun)
    tellFinishedDupePackets(run, dir);
  else
    renameFinishedDupePackets(run, dir);
}

void handlePacket(RunContext& run, const char* path, uint64_t listedSize) {
  RunMessages known;
  PacketBatch batch;
  handlePacket(run, path, listedSize, known, batch);
  commitBatch(run, batch, known);
}

void handlePacket(RunContext& run, const char* path, uint64_t listedSize, RunMessages& known,
                  PacketBatch& batch) {
  const PacketSettings& p = run.settings;
  JudgedPacket judged = judgePacket(run, path);
  if (judged.leftAlone) {
    // Left for the tosser by an earlier run, as it left it (touched, perhaps, or moved).
    ++run.counts.leftAlone;
    if (judged.identified) run.handled.keepListed(path, judged.id);
    return;
  }
  if (judged.identified) listedSize = judged.id.size;
  OpenedPacket& opened = judged.opened;
  platform::FileIdentity& id = judged.id;
  const bool identified = judged.identified;
  const bool another = judged.another;
  if (another)
    run.log(
        "$ Dupe packet %s: the bytes of a packet left for the tosser, in another file (sent "
        "again?); never deleted\n",
        path);
  if (p.showNormal)
    run.show(kHandleColour, "%s Handle packet %s\n", zoClass::glyphs("\xFB").c_str(), path);
  ++run.counts.packets;
  PacketBatch::Packet ready;
  try {
    run.counts.totalBytes += static_cast<int64_t>(listedSize);
    bool mayDelete = !run.inDoubt && !another;
    handleOpenPacket(run, path, listedSize, known, batch, ready, another, mayDelete,
                     identified ? &id : nullptr, opened);
  } catch (const zoClass::zoExcept& e) {
    std::optional<dupeEx> database = databaseFailure(run, e);
    if (zoClass::isStorageFailure(e) || database) {
      // The packets of the batch are not put in place either: what their reports were written
      // after may not be on the disk.
      std::vector<PacketBatch::Packet> packets = std::move(batch.packets_);
      batch.packets_.clear();
      withdrawPackets(run, packets, 0);
      if (database) throw *database;
      stopOnStorageFailure(path, e);
    }
    reportFailure(run, path, e);
    return;
  }
  if (!ready.entry.path.empty()) batch.packets_.push_back(std::move(ready));
}

namespace {

using ReadyPackets = std::vector<PacketBatch::Packet>;

// A dry run puts nothing in place; it only learns what the packets held, so that later copies
// are found as the real run would find them.
void learnWithoutChanging(RunContext& run, ReadyPackets& packets, RunMessages& known) {
  for (auto& ready : packets) {
    ready.file.reset();
    countLink(run, ready);
    known.insert(run.msgDb.get(), ready.recordsFrom, ready.recordsTo);
    if (run.pktDb && ready.entry.packet) run.pktDb->insert(*ready.entry.packet);
    if (ready.deleting)
      run.handled.forget(ready.entry.path);
    else
      run.handled.keep(ready.entry.path);
  }
  known.trim();
}

// What the batch puts on the disk before any packet of it changes: its journal entries, the
// stored reports they name, and the directories of both.
struct BatchEntries {
  std::set<std::string> dirs;
  std::vector<std::pair<std::string, std::string>> stored;
  std::vector<RunJournal::Entry> entries;
};

BatchEntries entriesOf(ReadyPackets& packets) {
  BatchEntries b;
  for (auto& ready : packets) {
    b.dirs.insert(zoClass::SafeFile::directoryOf(ready.entry.path));
    for (const auto& report : ready.state.storedReports) {
      b.stored.push_back(report);
      b.dirs.insert(zoClass::SafeFile::directoryOf(report.first));
    }
    // The entry's message records are needed only for the journal: handed over, not copied.
    std::vector<DData> messages = std::move(ready.entry.messages);
    ready.entry.messages.clear();
    b.entries.push_back(ready.entry);
    b.entries.back().messages = std::move(messages);
  }
  return b;
}

// Everything the entries name is on the disk before they are, and they are before any packet
// changes. False when that failed: every packet of the batch then stays as it came, its reports
// taken back (the dupe packet's from the first of them on, which are the batch's last).
bool putEntriesOnDisk(RunContext& run, const BatchEntries& b, ReadyPackets& packets,
                      RunMessages& known) {
  try {
    syncReports(run, b.stored);
    for (const std::string& dir : b.dirs)
      if (!platform::syncDirectory(dir.c_str()))
        throw zoClass::zoExcStream(zoClass::zoExcStream::kWrite, errno ? errno : EIO);
    run.journal.append(b.entries);
    return true;
  } catch (const zoClass::zoExcept& e) {
    int err = withdrawPackets(run, packets, 0);
    known.dropPending();
    known.dropFrom(packets.front().recordsFrom);
    if (err || zoClass::isStorageFailure(e))
      stopOnStorageFailure(packets.front().entry.path.c_str(), e);
    for (const auto& ready : packets) reportFailure(run, ready.entry.path.c_str(), e);
    return false;
  }
}

// Packet k takes its final form: renamed into place, or deleted. False when that failed: it is
// left as it came, and so are the packets after it, whose reports come after its own in the
// dupe packet; their records stay out of the databases, their reports are taken back.
bool putInPlace(RunContext& run, ReadyPackets& packets, size_t k, const BatchEntries& b,
                RunMessages& known) {
  PacketBatch::Packet& ready = packets[k];
  const char* path = ready.entry.path.c_str();
  try {
    if (ready.deleting) {
      if (platform::removeFile(path) != 0 && errno != ENOENT)
        throw zoClass::zoExcStream(zoClass::zoExcStream::kWrite, errno);
    } else if (ready.file) {
      ready.file->install();
    }
    return true;
  } catch (const zoClass::zoExcept& e) {
    int err = withdrawPackets(run, packets, k);
    known.dropFrom(ready.recordsFrom);
    for (const std::string& dir : b.dirs) platform::syncDirectory(dir.c_str());
    if (err || zoClass::isStorageFailure(e)) stopOnStorageFailure(path, e);
    reportFailure(run, path, e);
    for (size_t later = k + 1; later < packets.size(); ++later)
      reportNotPutInPlace(run, packets[later].entry.path.c_str(), path);
    known.trim();
    return false;
  }
}

// A packet in its final form: its reports take their places, and only now does the run remember
// what it saw in it.
void rememberFinalForm(RunContext& run, PacketBatch::Packet& ready, RunMessages& known) {
  const char* path = ready.entry.path.c_str();
  countLink(run, ready);
  std::optional<uint32_t> checksum;
  if (ready.file) checksum = ready.file->finalChecksum();
  ready.file.reset();
  installReports(ready.state);
  if (!run.settings.badArea.absent())
    run.staleDescriptions.packetHandled(run.settings.badArea.c_str(), ready.entry.path);
  rememberPacket(run, ready, known);
  if (ready.deleting)
    run.handled.forget(path);
  else
    run.handled.keep(path, checksum);
}

}  // namespace

void commitBatch(RunContext& run, PacketBatch& batch, RunMessages& known) {
  if (batch.empty()) return;
  ReadyPackets packets = std::move(batch.packets_);
  batch.packets_.clear();
  if (run.settings.dryRun) {
    learnWithoutChanging(run, packets, known);
    return;
  }
  BatchEntries b = entriesOf(packets);
  if (!putEntriesOnDisk(run, b, packets, known)) return;
  for (size_t k = 0; k < packets.size(); ++k) {
    if (!putInPlace(run, packets, k, b, known)) return;
    rememberFinalForm(run, packets[k], known);
  }
  for (const std::string& dir : b.dirs) platform::syncDirectory(dir.c_str());
  known.trim();
}

}  // namespace GrandVarok

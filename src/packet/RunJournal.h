// The run's journal: what each handled packet taught the databases, on disk before the packet
// takes its final form, until the databases themselves have been written back at the end of
// the run.
//
// The databases learn during the run only in memory and are written back once, at its end,
// while every packet is put in its final form (rewritten without its dupes, deleted, or left
// as it was) as soon as it has been handled. Without the journal, a run that is killed between
// the two, or whose write-back fails, leaves packets in their final form that the databases do
// not know of as handled, or (killed between the write-back of the two databases) a message
// database that knows every message of them while the packet database does not: the next run
// would then cut every message of those packets as a dupe of itself. With the journal the next
// run first puts the keys of every packet whose final form was reached back into the
// databases, and leaves those packets alone, as the run that handled them left them.
//
// The file is the message database's name with the extension "jnl". It is created for the
// first packet that a run handles and removed once both databases have been written back. It
// holds one entry per handled packet, appended and flushed right before the packet's final
// form replaces the original:
//
//   "VJNL", length of the body (u32), body, CRC-32 of the body (u32)
//   body: path length (u16), path; outcome (u8: 0 kept as it was, 1 rewritten, 2 deleted);
//         size of the original (u32); size of the final form (u32; for a deleted packet what
//         was left of it before the deletion);
//         packet record present (u8), then hashKey, checkKey (u32 each) and its 60-byte body;
//         number of message records (u32), each hashKey, checkKey (u32 each), day (u16),
//         source zone, net, node, point (u16 each), path present (u8), path length (u16), path
//
// Entries written by this build go on after the message records:
//
//         final packet record present (u8), then hashKey, checkKey (u32 each) and its 60-byte
//         body: the key of the packet as it was left (a rewritten packet, the program's own
//         dupe packet); dupe packet path (u16 length, path) and the length it had after this
//         packet's reports (u32); number of stored reports (u32), each the temporary and the
//         final name (u16 length and text each)
//
// and a fourth outcome (3) records the program's own dupe packet, about to be renamed from dps
// to pkt (path: the pkt name; both sizes: its length).
//
// An entry counts once the packet is found in the form it describes: a rewritten packet has
// the size of its final form (which is always smaller than the original: every cut message
// takes at least 19 bytes), a deleted one is gone (or holds only what was left after cutting,
// and is deleted then), one kept as it was counts as soon as its entry is whole, a dupe packet
// of the program's own is there under its pkt name with its length. A packet still of its
// original size was never finished and is handled afresh. A torn entry at the end (a kill
// while it was written) is dropped with everything after it.
//
// The reports follow their packet: those of a packet whose entry counts are kept (its stored
// reports are renamed into place when the run could not do it any more; the dupe packet is
// cut back behind the reports of the last such packet and given its end mark, so that it is
// finished), those of a packet that is handled afresh are taken back (its stored reports
// removed), so every dupe that was cut has exactly one report.
//
// Entries of this build end with the identity of the packet as it came and as it was left
// (flags (u8: 1 the original, 2 the final form), then for each the inode (u64), the
// status-change time seconds (u64) and nanoseconds (u32), birth time known (u8), seconds (u64)
// and nanoseconds (u32)). With them a file under an entry's name that is plainly another file
// (platform::sameFile) is told from the one the run left: a packet sent again after the toss
// is no unfinished packet (its entry counts, so it is a dupe packet) and no packet left for the
// tosser. Where that cannot be told, an entry whose packet still has its original size does not
// count: the packet is handled again rather than have its messages cut as dupes of themselves.
//
// A replay acts only where the run may act: an entry counts only when its packet lies in one
// of the run's packet directories under a packet's name (and its dupe packet likewise, its
// stored reports in the message area under a message's name). Any other entry is dropped with
// a warning, and nothing it names is touched; so is one whose directory is gone, and its
// records stay out of the databases. A journal begins with a head naming the directories of
// the run that wrote it ("VJNH", length of the body (u32), body, CRC-32 of the body (u32);
// body: number of packet directories (u16), each its path (u16 length, path) and identity as
// above, then the message area and the bad directory (u16 length, path each)). A journal whose
// head names other directories, or the same names for directories that are no longer those
// (another file system mounted there), was written under another configuration: it is set
// aside under its name with ".old" added, with a warning, and not replayed.
//
// Entries are appended for a batch of packets at a time, and their data is on the disk (as
// the reports they name are) before the first packet of the batch is changed.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "db/DData.h"
#include "db/DbForward.h"
#include "db/PData.h"
#include "lib/zoFile.h"
#include "platform/platform.h"

namespace GrandVarok {

class RunJournal {
 public:
  enum class Outcome : uint8_t { kKept = 0, kRewritten = 1, kDeleted = 2, kDupePacket = 3 };

  struct Entry {
    std::string path;
    Outcome outcome = Outcome::kKept;
    long originalSize = 0;
    long finalSize = 0;
    std::optional<PData> packet;       // the key of the packet as it came (not with --nopkt)
    std::optional<PData> finalPacket;  // the key of the packet as it is left, when it differs
    std::vector<DData> messages;       // the new echomail messages it held
    std::string dupePacket;            // where its reports went, and ...
    long dupePacketLength = 0;         // ... the dupe packet's length behind them
    std::vector<std::pair<std::string, std::string>> storedReports;  // temporary, final name
    std::optional<zoClass::platform::FileIdentity> originalId;       // the packet as it came
    std::optional<zoClass::platform::FileIdentity> finalId;          // and as it is left
  };

  // Where a replay may act, and what the head of a new journal names: the run's directories.
  struct Scope {
    std::vector<std::string> packetDirs;
    std::string msgArea;  // empty: none
    std::string badDir;   // empty: none
  };

  RunJournal() = default;
  RunJournal(const RunJournal&) = delete;
  RunJournal& operator=(const RunJournal&) = delete;

  // Starts journaling into fileName. A journal left there by a run that did not finish is
  // replayed first: the records of every entry that counts go into the databases (those not
  // yet there; packets is null with --nopkt), its packet is remembered as handled before, and
  // the reports are put right (see above). Throws zoExcStream when an existing journal cannot
  // be opened.
  // With scope null (tests) the replay acts on every entry and a new journal has no head.
  void open(const std::string& fileName, MessageDb* messages, PacketDb* packets,
            const Scope* scope = nullptr);
  // What the replay had to say: entries dropped, a journal set aside; one line each.
  const std::vector<std::string>& warnings() const { return warnings_; }
  bool active() const { return active_; }

  // The packet at path was handled to its end by a run that did not finish, and was found in
  // its final form: it is to be left as it is.
  bool handledBefore(const std::string& path) const { return handled_.count(path) != 0; }

  // Appends the entries of packets about to take their final form and puts them on the disk.
  // Nothing when not active. Throws zoExcStream when they cannot be written; the journal is
  // then cut back to its last whole entry, and the packets must be left as they were.
  void append(const std::vector<Entry>& entries);
  // One entry (tests, and the packet handled on its own).
  void record(const std::string& path, Outcome outcome, long originalSize, long finalSize,
              const PData* packet, const std::vector<DData>& messages);

  // Both databases are written back: the journal is closed and removed.
  void finish();

  // For tests: the bytes of one entry.
  static std::string encodeEntry(const Entry& entry);
  // The same, appended to out.
  static void appendEntry(std::string& out, const Entry& entry);
  static std::string encodeEntry(const std::string& path, Outcome outcome, long originalSize,
                                 long finalSize, const PData* packet,
                                 const std::vector<DData>& messages);

 private:
  void openForAppend();
  // The steps of open: the head of the journal read from bytes (pos behind it; false when the
  // journal was set aside), then the entries from pos on replayed (pos behind the last whole
  // one).
  bool readHead(const std::string& bytes, size_t& pos);
  void replayEntries(const std::string& bytes, size_t& pos, MessageDb* messages, PacketDb* packets);
  // Renames the journal beside itself (".old"), so that it is not replayed; throws zoExcStream.
  void setAside();
  static Entry makeEntry(const std::string& path, Outcome outcome, long originalSize,
                         long finalSize, const PData* packet, const std::vector<DData>& messages);

  std::string name_;
  zoClass::zoFile file_;
  bool active_ = false;
  long end_ = 0;  // the end of the last whole entry
  // The stream stands at end_: no seek before the next append (a seek of a stream open for
  // reading and writing reads its block back).
  bool atEnd_ = false;
  std::set<std::string> handled_;
  std::optional<Scope> scope_;
  std::vector<std::string> warnings_;
};

}  // namespace GrandVarok

// The packets that runs handled and left in their packet directories for the tosser.
//
// Varok runs before the tosser, and only the tosser empties the inbound. A packet that a run
// handled and left in place (kept as it came, rewritten without its dupes, a dupe packet left
// with --noren, or a dupe packet the program wrote) is therefore met again by every run until
// the tosser takes it. Such a packet is no dupe of itself: it must be left alone, not renamed,
// deleted or read again (its messages are in the message database by now, and would all be
// cut as dupes of themselves).
//
// So every run ends by writing down each packet it left behind, by name and identity (device,
// inode, size, modification and status-change time with nanoseconds, as the run left it), and
// the next run leaves a packet alone when it finds it under that name with that very
// identity. Telling a handled packet from a new one thus costs a file status, no read. A
// mailer keeps the sender's modification time, but a new file always gets a status-change
// time of its own, so a packet sent again after the toss, byte for byte under the same name,
// is a new file here and becomes a dupe packet as it should. A file that matches an entry in
// all but its status-change time (a change of mode, or a new file that took over the old
// one's inode) is in doubt: it is disposed of as a dupe packet is, but never deleted. Any other
// file under a listed name is handled as a new packet; if it is what a run wrote (a rewritten
// packet, a dupe packet of the program's own, touched since, say), the packet database knows
// it as such, and it is never deleted either.
//
// The list is the message database's name with the extension "hpl", replaced as a whole at
// the end of every run (new file, data on the disk, rename, directory flushed):
//
//   "VHPL", version (u32, 1), number of entries (u32), the entries, CRC-32 of all bytes
//   before it (u32)
//   entry: path length (u16), path, device, inode, size (u64 each), modification time
//          seconds (u64) and nanoseconds (u32), status-change time seconds (u64) and
//          nanoseconds (u32)
//
// Entries whose file is gone or has changed are dropped when the list is written. A list that
// cannot be read is taken as empty, and the run is then in doubt about every packet it meets:
// no dupe packet is deleted, whatever --killpkt says (see RunJournal.h for the run that did
// not finish).
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "platform/platform.h"

namespace GrandVarok {

class HandledPackets {
 public:
  enum class State { kMissing, kLoaded, kDamaged };
  // kSame: the very file a run left; kDoubtful: all but the status-change time as left;
  // kNone: not listed, or another file.
  enum class Match { kNone, kSame, kDoubtful };

  // Reads the list of fileName. Never throws: a list that cannot be read is empty (kDamaged).
  State load(const std::string& fileName);
  State state() const { return state_; }

  // How the file at path, of the given identity, stands to the list the run started with.
  Match match(const std::string& path, const zoClass::platform::FileIdentity& id) const;

  // The file at path is left in its directory by this run, as it is now. Nothing when it is
  // not there.
  void keep(const std::string& path);
  void keep(const std::string& path, const zoClass::platform::FileIdentity& id);
  // The file at path was handled by this run and is gone (or is no packet any more).
  void forget(const std::string& path);

  // Writes the list safely: the entries kept by this run, and those of the list the run started
  // with whose file is still there unchanged (a run that ended early did not meet them all).
  // Throws zoExcStream when it cannot be written; the old list then stays.
  void save() const;

  // For tests: the bytes save() writes for these entries.
  static std::string encode(const std::map<std::string, zoClass::platform::FileIdentity>& entries);

 private:
  std::string name_;
  State state_ = State::kMissing;
  std::map<std::string, zoClass::platform::FileIdentity> before_;
  std::map<std::string, zoClass::platform::FileIdentity> now_;
  std::map<std::string, bool> forgotten_;
};

}  // namespace GrandVarok

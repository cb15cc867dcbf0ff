// The packets that runs handled and left in their packet directories for the tosser.
//
// Varok runs before the tosser, and only the tosser empties the inbound. A packet that a run
// handled and left in place (kept as it came, rewritten without its dupes, a dupe packet left
// with --noren, or a dupe packet the program wrote) is therefore met again by every run until
// the tosser takes it. Such a packet is no dupe of itself: it must be left alone, not renamed,
// deleted or read again (its messages are in the message database by now, and would all be
// cut as dupes of themselves).
//
// So every run ends by writing down each packet it left behind, by name, identity (device,
// inode, size, modification and status-change time with nanoseconds, birth time where the
// file system keeps one, as the run left it) and packet checksum (pktFile), and the next run
// leaves a packet alone when it finds it under that name with that very identity. Telling a
// handled packet from a new one thus costs a file status, no read.
//
// A touch, a change of owner or mode, a move out and back or a remount changes that identity
// but not the file: where the cheap identity no longer matches but the size does, the bytes
// tell. A file whose checksum is not the listed one is handled as a new packet. One that holds
// the bytes the run left is left alone, and its entry refreshed, when it is that very file
// (platform::sameFile: the inode with the birth time; NT's file reference), or when that
// cannot be told (no birth time, the same inode): in doubt the mail is handed on, at worst a
// dupe the tosser sees. A file that holds those bytes but is plainly another (a packet sent
// again after the toss, byte for byte under the same name, or a copy restored by hand) is a
// dupe packet: renamed, and never deleted. Any other file under a listed name is handled as a
// new packet; if it is what a run wrote (a rewritten packet, a dupe packet of the program's
// own), the packet database knows it as such, and it is never deleted either.
//
// The list is the message database's name with the extension "hpl", replaced as a whole at
// the end of every run (new file, data on the disk, rename, directory flushed), and written by
// every run that found it missing or damaged, empty if need be:
//
//   "VHPL", version (u32, 2), number of entries (u32), the entries, CRC-32 of all bytes
//   before it (u32)
//   entry: path length (u16), path, device, inode, size (u64 each), modification time
//          seconds (u64) and nanoseconds (u32), status-change time seconds (u64) and
//          nanoseconds (u32), flags (u8: 1 birth time known, 2 checksum known), birth time
//          seconds (u64) and nanoseconds (u32), packet checksum (u32)
//
// A list of version 1 has entries up to the status-change time: without a checksum, such an
// entry whose file changed is left alone when its inode is the same, else handled as new.
// Entries whose file is gone or has changed are dropped when the list is written. A list that
// cannot be read is taken as empty, and the run is then in doubt about every packet it meets:
// no dupe packet is deleted, whatever --killpkt says (see RunJournal.h for the run that did
// not finish).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "platform/platform.h"

namespace GrandVarok {

class HandledPackets {
 public:
  enum class State { kMissing, kLoaded, kDamaged };
  // kSame: the very file a run left, as it left it; kChanged: listed, of the listed size, but
  // not as left (its bytes must tell, verify()); kNone: not listed, or of another size.
  enum class Match { kNone, kSame, kChanged };
  // What a kChanged file is: kNew, bytes other than those left (a new packet); kLeft, the file
  // a run left, or in doubt about it (left alone); kOther, those bytes in plainly another file
  // (a dupe packet, never deleted).
  enum class Verdict { kNew, kLeft, kOther };

  struct Entry {
    zoClass::platform::FileIdentity id;
    std::optional<uint32_t> checksum;  // the packet checksum (pktFile); none in a version 1 list
    bool operator==(const Entry& o) const { return id == o.id && checksum == o.checksum; }
  };
  using Entries = std::map<std::string, Entry>;

  // Reads the list of fileName. Never throws: a list that cannot be read is empty (kDamaged).
  State load(const std::string& fileName);
  State state() const { return state_; }

  // Whether the list the run started with names path.
  bool listed(const std::string& path) const { return before_.count(path) != 0; }
  // How the file at path, of the given identity, stands to the list the run started with.
  Match match(const std::string& path, const zoClass::platform::FileIdentity& id) const;
  // For a kChanged file: what it is, given the packet checksum of its bytes now.
  Verdict verify(const std::string& path, const zoClass::platform::FileIdentity& id,
                 std::optional<uint32_t> checksum) const;

  // The file at path is left in its directory by this run, as it is now, with the given packet
  // checksum (read from the file when not given). Nothing when it is not there.
  void keep(const std::string& path, std::optional<uint32_t> checksum = std::nullopt);
  // A file left alone by this run: its entry, with the identity it has now (the checksum read
  // from the file when it was not listed: a packet of a run that did not finish).
  void keepListed(const std::string& path, const zoClass::platform::FileIdentity& id);
  // The file at path was handled by this run and is gone (or is no packet any more).
  void forget(const std::string& path);

  // Writes the list safely: the entries kept by this run, and those of the list the run started
  // with whose file is still there unchanged (a run that ended early did not meet them all).
  // Throws zoExcStream when it cannot be written; the old list then stays.
  void save() const;

  // For tests: the bytes save() writes for these entries.
  static std::string encode(const Entries& entries);

 private:
  std::string name_;
  State state_ = State::kMissing;
  Entries before_;
  Entries now_;
  std::map<std::string, bool> forgotten_;
};

}  // namespace GrandVarok

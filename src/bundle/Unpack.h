// Bundles: the archives of packets (ARCmail) that mailers leave in the inbound, unpacked before
// the packet run so that their packets are checked like any other.
//
// A bundle is a plain file named by eight hexadecimal digits, a dot, a day of the week (mo, tu,
// we, th, fr, sa, su) and one digit or letter, in any case, whose first bytes are those of a
// known archive type; the name alone does not make one. An empty file under such a name (a
// handled bundle, truncated) is left alone. ZIP, 7z, RAR, LHA, CAB and tar are read
// in-process (where the build has the archive library); any type (ARC and ARJ above all) may be
// given an external unpacker instead.
//
// One bundle at a time: its members are unpacked into a private directory of the packet
// directory (same file system, a hidden name the packet walk never looks at), each put on the
// disk; only when every member is there and is a packet are they moved into the packet
// directory, under names that collide with no file there, the directory flushed, and then the
// bundle is removed. A kill at any moment therefore leaves the bundle, its packets, or both;
// both is harmless, as the packet database knows the second copy of every packet. What a
// killed run left of a private directory is removed by the next.
//
// A bundle that cannot be unpacked (damaged, not a known archive type, a member that is not a
// packet or whose name is not a plain file name, too many or too large members, an unpacker
// that fails) is moved to the bad directory with a description file saying why, and nothing of
// it enters the packet directory. Without a bad directory it stays where it is. A bundle that
// is not at fault (an archive type no unpacker is configured for, an unpacker that cannot be
// started, a packet directory that cannot be written) is left where it is for the tosser.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace GrandVarok {

enum class ArchiveType { kUnknown, kZip, kArc, kArj, kLha, kRar, k7z, kCab, kTar };

// "ZIP", "ARC", "ARJ", "LHA", "RAR", "7Z", "CAB", "TAR"; "" for kUnknown.
const char* archiveTypeName(ArchiveType type);
// The type named, case ignored ("LZH" is LHA); kUnknown for any other name.
ArchiveType archiveTypeNamed(const std::string& name);
// The archive type told by the first bytes of a file (at least 262 are looked at when there).
ArchiveType archiveTypeOf(const unsigned char* head, size_t length);
// The type is read by the program itself: ZIP, 7z, RAR, LHA, CAB and tar where the build has the
// archive library (varok-nt has none), never ARC or ARJ. Other bundles need an external unpacker.
bool readsInProcess(ArchiveType type);
// The name (without directory) is that of a bundle: 8 hex digits, ".", a day, a digit or letter.
bool isBundleName(const std::string& name);

// The words of an external unpacker's command line: split at blanks and tabs, a pair of double
// quotes keeps blanks in a word (the quotes go); in every word %a becomes the archive, %d the
// directory to unpack into and %% a percent sign. So a path with blanks stays one word, and no
// word is ever read by a shell.
std::vector<std::string> commandWords(const std::string& command, const std::string& archive,
                                      const std::string& dir);

struct ExternalUnpacker {
  ArchiveType type = ArchiveType::kUnknown;
  std::string command;  // run in the directory it unpacks into
};

struct UnpackSettings {
  std::vector<std::string> dirs;            // the packet directories
  std::string badDir;                       // empty: failed bundles stay where they are
  std::vector<ExternalUnpacker> unpackers;  // these win over the in-process reader
  // Beyond these a bundle counts as damaged (an archive that unpacks to far more than it holds).
  uint64_t maxMemberSize = uint64_t{256} << 20;
  uint64_t maxTotalSize = uint64_t{1} << 30;
  size_t maxMembers = 1000;
  int unpackerSeconds = 600;  // an external unpacker still running then is stopped
};

// What becomes of each bundle, as it happens.
class UnpackOutput {
 public:
  virtual ~UnpackOutput() = default;
  virtual void unpacking(const std::string& bundle) = 0;
  // packets: the paths the bundle's packets now have in the packet directory.
  virtual void unpacked(const std::string& bundle, const std::vector<std::string>& packets) = 0;
  // movedTo: the bundle's path in the bad directory, or empty when it stayed where it was.
  virtual void failed(const std::string& bundle, const std::string& reason,
                      const std::string& movedTo) = 0;
};

struct UnpackTotals {
  int bundles = 0;  // unpacked
  int packets = 0;  // that they gave
  int failed = 0;   // bundles that could not be unpacked
  // The first bundle that the storage refused to unpack (a full disk, an I/O error), and why;
  // empty when none.
  std::string storageFailure;
};

// Unpacks every bundle of every packet directory, in directory and name order. Never throws for
// a bundle: each one's trouble is reported to out, and the next one is taken.
UnpackTotals unpackBundles(const UnpackSettings& settings, UnpackOutput& out);

}  // namespace GrandVarok

// The parts of unpacking that the unpacker and the archive reader share: the trouble with a
// bundle, the checks of a member's name and sizes, the private directory a bundle is unpacked
// into. Only the bundle folder uses them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "bundle/Unpack.h"
#include "lib/printfFormat.h"
#include "lib/zoExcept.h"
#include "platform/platform.h"

namespace GrandVarok::bundleparts {

namespace platform = zoClass::platform;

constexpr char kPacketMask[] = "????????.[pP][kK][tT]";
// The private directories of unpacking: hidden, so that no walk of the packet directory sees
// them, and named so that a run can tell its own leftovers.
constexpr char kPrivatePrefix[] = ".varok-unpack-";
constexpr size_t kPacketHeaderSize = 58;  // a member shorter than a packet header is none
constexpr size_t kCopyBlock = 65536;

// The trouble with one bundle. A fault of the bundle sends it to the bad directory; any other
// trouble (the configuration, the packet directory) leaves it where it is.
class Trouble : public zoClass::zoExcept {
 public:
  Trouble(bool bundleAtFault, std::string text, int err = 0)
      : atFault_(bundleAtFault), text_(std::move(text)), err_(err) {}
  const char* what() const override { return text_.c_str(); }
  bool bundleAtFault() const { return atFault_; }
  // A call that failed for the storage (a full disk, an I/O error): see zoExcept.
  int storageErrno() const override { return zoClass::isStorageErrno(err_) ? err_ : 0; }

 private:
  bool atFault_;
  std::string text_;
  int err_;
};

Trouble fault(const char* fmt, ...) VAROK_PRINTF(1, 2);
Trouble notAtFault(const char* fmt, ...) VAROK_PRINTF(1, 2);
// A call of the system that failed with err: not the bundle's fault.
Trouble failedCall(int err, const char* fmt, ...) VAROK_PRINTF(2, 3);

std::string lowered(std::string s);

std::string nameOf(const std::string& path);

std::string withSeparator(const std::string& dir);

// A member's name as the messages, the log and the description file show it: its control
// characters as '?', so that a hostile name cannot hide in them.
std::string shown(const std::string& name);

// A member's name must be a packet's file name: no directory part, nothing that leaves the
// directory, no control character, and the packet mask.
void checkMemberName(const char* name);

// The private directory of one bundle, removed with whatever is left in it.
class PrivateDirectory {
 public:
  explicit PrivateDirectory(const std::string& parent) {
    int err = 0;
    path_ = platform::makePrivateDirectory(parent.c_str(), kPrivatePrefix, &err);
    if (path_.empty())
      throw failedCall(err, "Cannot create a directory in %s: %s", parent.c_str(),
                       std::strerror(err));
  }
  ~PrivateDirectory() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  PrivateDirectory(const PrivateDirectory&) = delete;
  PrivateDirectory& operator=(const PrivateDirectory&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + platform::separator() + name; }

 private:
  std::string path_;
};

// The running sizes of a bundle's members, checked against the limits.
struct Budget {
  const UnpackSettings& s;
  uint64_t total = 0;
  size_t members = 0;
  void member() {
    if (++members > s.maxMembers) throw fault("More than %zu members", s.maxMembers);
  }
  void bytes(const std::string& name, uint64_t memberSize, uint64_t added) {
    if (memberSize > s.maxMemberSize)
      throw fault("Member %s is larger than %llu bytes", name.c_str(),
                  static_cast<unsigned long long>(s.maxMemberSize));
    total += added;
    if (total > s.maxTotalSize)
      throw fault("Members larger than %llu bytes in all",
                  static_cast<unsigned long long>(s.maxTotalSize));
  }
};

// The members of bundle, unpacked by the program itself into dir (each on the disk before the
// next is read), in the order they come: a Trouble when that fails. The build's archive reader
// (libarchive) does it; a build without one has none and says so.
std::vector<std::string> unpackInProcess(const std::string& bundle, ArchiveType type,
                                         const PrivateDirectory& dir, const UnpackSettings& s);

}  // namespace GrandVarok::bundleparts

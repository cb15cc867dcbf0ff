// The archive reader of builds with libarchive: ZIP, 7z, RAR, LHA, CAB and tar bundles are read
// in-process.
#include <archive.h>
#include <archive_entry.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "bundle/Members.h"
#include "bundle/Unpack.h"

namespace GrandVarok {

namespace bundleparts {

namespace {

struct ArchiveFree {
  void operator()(archive* a) const { archive_read_free(a); }
};

// Reads the bundle with the archive library, which is told the one format its first bytes
// name, and writes each member into dir, on the disk before the next one is read.
// The archive reader knows the format of type; notAtFault when the build reads no such bundle.
void supportFormat(archive* a, ArchiveType type) {
  switch (type) {
    case ArchiveType::kZip:
      archive_read_support_format_zip(a);
      break;
    case ArchiveType::k7z:
      archive_read_support_format_7zip(a);
      break;
    case ArchiveType::kRar:
      archive_read_support_format_rar(a);
      archive_read_support_format_rar5(a);
      break;
    case ArchiveType::kLha:
      archive_read_support_format_lha(a);
      break;
    case ArchiveType::kCab:
      archive_read_support_format_cab(a);
      break;
    case ArchiveType::kTar:
      archive_read_support_format_tar(a);
      break;
    default:
      throw notAtFault("No unpacker for %s bundles", archiveTypeName(type));
  }
}

// How the archive library says that it has no decoder for the way a member is packed: ZIP's
// deflate64 anywhere, LZMA and bzip2 where it was built without them (varok-nt). Such a bundle
// is sound, and the tosser's, as a type that nothing here unpacks is.
constexpr const char* kNoDecoder[] = {
    "Unsupported ZIP compression method",  // the method's number and name follow
    "LZMA codec is unsupported",           // 7z
    "BZ2 codec is unsupported",            // 7z
    "DEFLATE codec is unsupported",        // 7z
    "Unsupported CAB compression",         // Quantum, or MSZIP without zlib
};

// The bundle cannot be read: damaged, or packed in a way the reader does not decode.
Trouble unreadable(archive* a, ArchiveType type) {
  const char* why = archive_error_string(a);
  std::string text = why && *why ? why : "cannot be read";
  for (const char* words : kNoDecoder)
    if (text.rfind(words, 0) == 0)
      return notAtFault(
          "No unpacker for this %s bundle: %s; an Unpacker %s line of the configuration names "
          "one",
          archiveTypeName(type), text.c_str(), archiveTypeName(type));
  return fault("Damaged bundle: %s", text.c_str());
}

// The data of the member at hand into target, on the disk; its size.
uint64_t copyMember(archive* a, ArchiveType type, const std::string& name,
                    const std::string& target, Budget& budget, std::vector<char>& block) {
  int err = 0;
  std::FILE* f = platform::openFile(target.c_str(), "wb", false, false, &err);
  if (!f) throw failedCall(err, "Cannot create %s: %s", target.c_str(), std::strerror(err));
  uint64_t size = 0;
  try {
    for (;;) {
      la_ssize_t got = archive_read_data(a, block.data(), block.size());
      if (got < 0) throw unreadable(a, type);
      if (got == 0) break;
      size += static_cast<uint64_t>(got);
      budget.bytes(name, size, static_cast<uint64_t>(got));
      if (std::fwrite(block.data(), 1, static_cast<size_t>(got), f) != static_cast<size_t>(got))
        throw failedCall(errno, "Cannot write %s: %s", target.c_str(), std::strerror(errno));
    }
    if (!platform::syncFile(f))
      throw failedCall(errno, "Cannot write %s: %s", target.c_str(), std::strerror(errno));
  } catch (...) {
    std::fclose(f);
    throw;
  }
  if (std::fclose(f) != 0)
    throw failedCall(errno, "Cannot write %s: %s", target.c_str(), std::strerror(errno));
  return size;
}

}  // namespace

std::vector<std::string> unpackInProcess(const std::string& bundle, ArchiveType type,
                                         const PrivateDirectory& dir, const UnpackSettings& s) {
  std::unique_ptr<archive, ArchiveFree> a(archive_read_new());
  if (!a) throw notAtFault("Not enough memory for the archive reader");
  supportFormat(a.get(), type);
  if (archive_read_open_filename(a.get(), bundle.c_str(), kCopyBlock) != ARCHIVE_OK)
    throw unreadable(a.get(), type);

  std::vector<std::string> members;
  std::set<std::string> seen;
  Budget budget{s};
  std::vector<char> block(kCopyBlock);
  for (;;) {
    archive_entry* entry = nullptr;
    int r = archive_read_next_header(a.get(), &entry);
    if (r == ARCHIVE_EOF) break;
    if (r != ARCHIVE_OK && r != ARCHIVE_WARN) throw unreadable(a.get(), type);
    const char* raw = archive_entry_pathname(entry);
    checkMemberName(raw);
    std::string name = raw;
    if (archive_entry_filetype(entry) != AE_IFREG)
      throw fault("Member %s is not a packet", name.c_str());
    // Names that differ only in the case of letters are the same packet name to a tosser.
    if (!seen.insert(lowered(name)).second) throw fault("Member %s twice", name.c_str());
    budget.member();
    if (archive_entry_size_is_set(entry) && archive_entry_size(entry) > 0)
      budget.bytes(name, static_cast<uint64_t>(archive_entry_size(entry)), 0);
    if (copyMember(a.get(), type, name, dir.file(name), budget, block) < kPacketHeaderSize)
      throw fault("Member %s is not a packet", name.c_str());
    members.push_back(name);
  }
  return members;
}

}  // namespace bundleparts

bool readsInProcess(ArchiveType type) {
  return type != ArchiveType::kUnknown && type != ArchiveType::kArc && type != ArchiveType::kArj;
}

}  // namespace GrandVarok

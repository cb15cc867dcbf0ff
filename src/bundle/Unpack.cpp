#include "bundle/Unpack.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "bundle/Members.h"
#include "lib/SafeFile.h"
#include "lib/Str.h"
#include "lib/printfFormat.h"
#include "lib/walkDir.h"
#include "lib/zoConsole.h"
#include "lib/zoExcept.h"
#include "platform/platform.h"

namespace GrandVarok {

namespace fs = std::filesystem;
namespace platform = zoClass::platform;

namespace {

using namespace bundleparts;

constexpr size_t kHeadSize = 512;

// Runs the configured unpacker in dir, then takes what it left there: nothing but packets.
std::vector<std::string> unpackExternal(const std::string& bundle, const std::string& command,
                                        const PrivateDirectory& dir, const UnpackSettings& s) {
  std::string archivePath = platform::fullPath(bundle.c_str());
  std::vector<std::string> words = commandWords(command, archivePath, dir.path());
  if (words.empty()) throw notAtFault("Empty unpacker command");
  platform::ProgramResult r = platform::runProgram(words, dir.path().c_str(), s.unpackerSeconds);
  const char* program = words[0].c_str();
  if (!r.started)
    throw failedCall(r.err, "Unpacker %s cannot be started: %s", program, std::strerror(r.err));
  if (r.timedOut) throw fault("Unpacker %s was stopped after %d s", program, s.unpackerSeconds);
  if (r.signal) throw fault("Unpacker %s ended by signal %d", program, r.signal);
  if (r.exitCode != 0) throw fault("Unpacker %s failed with exit status %d", program, r.exitCode);

  std::vector<platform::DirEntry> entries;
  int err = 0;
  if (!platform::listDirectory(dir.path().c_str(), &entries, &err))
    throw failedCall(err, "Cannot read %s: %s", dir.path().c_str(), std::strerror(err));
  std::vector<std::string> members;
  std::set<std::string> seen;
  Budget budget{s};
  for (const platform::DirEntry& e : entries) {
    checkMemberName(e.name.c_str());
    std::error_code ec;
    fs::file_status st = fs::symlink_status(dir.file(e.name), ec);
    if (ec || !fs::is_regular_file(st)) throw fault("Member %s is not a packet", e.name.c_str());
    if (!seen.insert(lowered(e.name)).second) throw fault("Member %s twice", e.name.c_str());
    budget.member();
    budget.bytes(e.name, e.size, e.size);
    if (e.size < kPacketHeaderSize) throw fault("Member %s is not a packet", e.name.c_str());
    if (!platform::syncPath(dir.file(e.name).c_str()))
      throw failedCall(errno, "Cannot write %s: %s", dir.file(e.name).c_str(),
                       std::strerror(errno));
    members.push_back(e.name);
  }
  return members;
}

const ExternalUnpacker* externalFor(const UnpackSettings& s, ArchiveType type) {
  for (const ExternalUnpacker& u : s.unpackers)
    if (u.type == type) return &u;
  return nullptr;
}

// The names of the packet directory, in lower case: a tosser may take two names that differ
// only in case for one.
std::set<std::string> namesIn(const std::string& dir) {
  std::vector<platform::DirEntry> entries;
  int err = 0;
  if (!platform::listDirectory(dir.c_str(), &entries, &err))
    throw failedCall(err, "Cannot read %s: %s", dir.c_str(), std::strerror(err));
  std::set<std::string> names;
  for (const auto& e : entries) names.insert(lowered(e.name));
  return names;
}

// A name for a packet of the bundle that no file of the packet directory has: its own, in
// lower case, when free; else the next free eight hex digits counted on from it.
std::string freeName(const std::string& member, const std::set<std::string>& taken) {
  std::string own = lowered(member);
  if (!taken.count(own)) return own;
  std::string stem = own.substr(0, 8);
  unsigned long n = std::strtoul(stem.c_str(), nullptr, 16);
  for (unsigned long i = 1; i <= 0x10000; ++i) {
    std::string name = zoClass::formatText(16, "%08lx.pkt", (n + i) & 0xFFFFFFFFul);
    if (!taken.count(name)) return name;
  }
  throw notAtFault("No free packet name for %s", member.c_str());
}

// The packets go into the packet directory, which is flushed; then the bundle goes. A packet
// keeps its own name when it is free, so that a renamed one takes no name that another packet
// of the bundle has.
std::vector<std::string> moveIn(const std::string& bundle, const std::string& dirPath,
                                const PrivateDirectory& priv,
                                const std::vector<std::string>& members) {
  std::set<std::string> inDir = namesIn(dirPath);
  std::set<std::string> taken = inDir;
  for (const std::string& member : members) taken.insert(lowered(member));
  std::vector<std::string> placed;
  std::string dir = withSeparator(dirPath);
  for (const std::string& member : members) {
    std::string own = lowered(member);
    bool first = !inDir.count(own);
    for (;;) {
      std::string name = first ? own : freeName(member, taken);
      first = false;
      taken.insert(name);
      std::string target = dir + name;
      if (platform::renameNoReplace(priv.file(member).c_str(), target.c_str()) == 0) {
        placed.push_back(target);
        break;
      }
      if (errno != EEXIST)  // a name taken since the directory was read: the next one
        throw failedCall(errno, "Cannot move %s into %s: %s", member.c_str(), dirPath.c_str(),
                         std::strerror(errno));
    }
  }
  if (!platform::syncDirectory(dirPath.c_str()))
    throw failedCall(errno, "Cannot flush %s: %s", dirPath.c_str(), std::strerror(errno));
  if (platform::removeFile(bundle.c_str()) != 0)
    throw failedCall(errno, "Unpacked, but the bundle cannot be removed: %s", std::strerror(errno));
  platform::syncDirectory(dirPath.c_str());
  return placed;
}

// The name a bundle takes in the bad directory: its own, else its own with ".1", ".2" and so
// on, so that a bundle of the same name that failed before (names come back week after week)
// is never replaced. Its description file is that name with ".dsc" added: bundles of one link
// differ only in their extensions.
std::string badTarget(const std::string& badDir, const std::string& name) {
  std::string base = withSeparator(badDir) + name;
  for (int n = 0; n < 1000; ++n) {
    std::string target = n ? zoClass::formatText(4096, "%s.%d", base.c_str(), n) : base;
    if (!platform::exists(target.c_str()) && !platform::exists((target + ".dsc").c_str()))
      return target;
  }
  return std::string();
}

// The bundle into the bad directory, after its description file. Empty when it could not go.
std::string moveToBad(const std::string& bundle, const std::string& badDir,
                      const std::string& reason) {
  if (badDir.empty()) return std::string();
  std::string target = badTarget(badDir, nameOf(bundle));
  if (target.empty()) return std::string();
  try {
    zoClass::SafeFile dsc(target + ".dsc");
    dsc.file().print("%s\n", reason.c_str());
    dsc.commit(false);
  } catch (const zoClass::zoExcept&) {
    // The bundle still goes: what it is matters more than why.
  }
  bool moved = platform::renameNoReplace(bundle.c_str(), target.c_str()) == 0;
  if (!moved && errno == EXDEV) {
    // Another file system: copied safely, then the original goes.
    try {
      zoClass::zoFile in(bundle.c_str(), "rb");
      zoClass::SafeFile out(target);
      std::vector<char> block(kCopyBlock);
      for (;;) {
        size_t got = in.read(block.data(), block.size());
        if (got) out.file().write(block.data(), got);
        if (got < block.size()) break;
      }
      out.commit(false);
      moved = platform::removeFile(bundle.c_str()) == 0;
    } catch (const zoClass::zoExcept&) {
    }
  }
  platform::syncDirectory(badDir.c_str());
  if (!moved) return std::string();
  platform::syncDirectory(zoClass::SafeFile::directoryOf(bundle).c_str());
  return target;
}

// What a killed run left of its private directories: copies of members of bundles that are
// still there, or of packets that are in the packet directory already.
void removeLeftovers(const std::string& dir) {
  std::vector<platform::DirEntry> entries;
  int err = 0;
  if (!platform::listDirectory(dir.c_str(), &entries, &err)) return;
  for (const auto& e : entries) {
    if (e.name.rfind(kPrivatePrefix, 0) != 0) continue;
    std::string path = withSeparator(dir) + e.name;
    std::error_code ec;
    if (fs::is_directory(fs::symlink_status(path, ec))) fs::remove_all(path, ec);
  }
}

void unpackBundle(const std::string& bundle, const std::string& dir, const UnpackSettings& s,
                  UnpackOutput& out, UnpackTotals& totals) {
  out.unpacking(bundle);
  try {
    unsigned char head[kHeadSize] = {};
    size_t length = 0;
    {
      int err = 0;
      std::FILE* f = platform::openFile(bundle.c_str(), "rb", false, false, &err);
      if (!f) throw failedCall(err, "Cannot open the bundle: %s", std::strerror(err));
      length = std::fread(head, 1, sizeof head, f);
      std::fclose(f);
    }
    ArchiveType type = archiveTypeOf(head, length);
    if (type == ArchiveType::kUnknown) throw fault("Not a bundle of a known archive type");
    const ExternalUnpacker* external = externalFor(s, type);
    // A type nothing here unpacks is the tosser's; the bundle is not at fault. A build without
    // the archive library says so, as its sysop may expect ZIP bundles to be read.
    if (!external && !readsInProcess(type)) {
      if (type == ArchiveType::kArc || type == ArchiveType::kArj)
        throw notAtFault("No unpacker for %s bundles", archiveTypeName(type));
      throw notAtFault(
          "No unpacker for %s bundles (this build has no archive reader of its own; an "
          "Unpacker %s line of the configuration names one)",
          archiveTypeName(type), archiveTypeName(type));
    }
    PrivateDirectory priv(dir);
    std::vector<std::string> members = external ? unpackExternal(bundle, external->command, priv, s)
                                                : unpackInProcess(bundle, type, priv, s);
    if (members.empty()) throw fault("No packet in the bundle");
    // In name order, as the packet run will take them.
    std::sort(members.begin(), members.end());
    std::vector<std::string> placed = moveIn(bundle, dir, priv, members);
    ++totals.bundles;
    totals.packets += static_cast<int>(placed.size());
    out.unpacked(bundle, placed);
  } catch (const Trouble& t) {
    ++totals.failed;
    std::string movedTo = t.bundleAtFault() ? moveToBad(bundle, s.badDir, t.what()) : "";
    out.failed(bundle, t.what(), movedTo);
    if (t.storageErrno() && totals.storageFailure.empty())
      totals.storageFailure = bundle + ": " + t.what();
  } catch (const zoClass::zoExcept& e) {
    ++totals.failed;
    out.failed(bundle, e.what() ? e.what() : "", "");
  }
}

}  // namespace

const char* archiveTypeName(ArchiveType type) {
  switch (type) {
    case ArchiveType::kZip:
      return "ZIP";
    case ArchiveType::kArc:
      return "ARC";
    case ArchiveType::kArj:
      return "ARJ";
    case ArchiveType::kLha:
      return "LHA";
    case ArchiveType::kRar:
      return "RAR";
    case ArchiveType::k7z:
      return "7Z";
    case ArchiveType::kCab:
      return "CAB";
    case ArchiveType::kTar:
      return "TAR";
    case ArchiveType::kUnknown:
      break;
  }
  return "";
}

ArchiveType archiveTypeNamed(const std::string& name) {
  std::string n = name;
  for (char& c : n)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  if (n == "LZH") return ArchiveType::kLha;
  for (ArchiveType t : {ArchiveType::kZip, ArchiveType::kArc, ArchiveType::kArj, ArchiveType::kLha,
                        ArchiveType::kRar, ArchiveType::k7z, ArchiveType::kCab, ArchiveType::kTar})
    if (n == archiveTypeName(t)) return t;
  return ArchiveType::kUnknown;
}

ArchiveType archiveTypeOf(const unsigned char* h, size_t n) {
  auto at = [&](size_t offset, const char* bytes, size_t count) {
    return n >= offset + count && std::memcmp(h + offset, bytes, count) == 0;
  };
  if (at(0, "PK\x03\x04", 4) || at(0, "PK\x05\x06", 4) || at(0, "PK\x07\x08", 4))
    return ArchiveType::kZip;
  if (at(0, "Rar!\x1A\x07", 6)) return ArchiveType::kRar;
  if (at(0, "7z\xBC\xAF\x27\x1C", 6)) return ArchiveType::k7z;
  if (at(0, "MSCF\0\0\0\0", 8)) return ArchiveType::kCab;
  if (at(0, "\x60\xEA", 2)) return ArchiveType::kArj;
  // "-lh5-", "-lz4-" and the like after the header's size and checksum.
  if (n >= 7 && h[2] == '-' && h[3] == 'l' && (h[4] == 'h' || h[4] == 'z') && h[6] == '-')
    return ArchiveType::kLha;
  if (at(257, "ustar", 5)) return ArchiveType::kTar;
  // A marker byte and a method; method 0 is the end of an (empty) archive.
  if (n >= 2 && h[0] == 0x1A && h[1] >= 1 && h[1] <= 0x1F) return ArchiveType::kArc;
  return ArchiveType::kUnknown;
}

bool isBundleName(const std::string& name) {
  if (name.size() != 12 || name[8] != '.') return false;
  for (size_t i = 0; i < 8; ++i)
    if (!std::isxdigit(static_cast<unsigned char>(name[i]))) return false;
  std::string day = lowered(name.substr(9, 2));
  static const char* const kDays[] = {"mo", "tu", "we", "th", "fr", "sa", "su"};
  if (std::find_if(std::begin(kDays), std::end(kDays), [&](const char* d) { return day == d; }) ==
      std::end(kDays))
    return false;
  return std::isalnum(static_cast<unsigned char>(name[11])) != 0;
}

std::vector<std::string> commandWords(const std::string& command, const std::string& archive,
                                      const std::string& dir) {
  std::vector<std::string> words;
  std::string word;
  bool inWord = false, quoted = false;
  for (size_t i = 0; i < command.size(); ++i) {
    char c = command[i];
    if (c == '"') {
      quoted = !quoted;
      inWord = true;
    } else if (!quoted && (c == ' ' || c == '\t')) {
      if (inWord) words.push_back(word);
      word.clear();
      inWord = false;
    } else if (c == '%' && i + 1 < command.size() &&
               (command[i + 1] == 'a' || command[i + 1] == 'd' || command[i + 1] == '%')) {
      char what = command[++i];
      word += what == 'a' ? archive : what == 'd' ? dir : "%";
      inWord = true;
    } else {
      word += c;
      inWord = true;
    }
  }
  if (inWord) words.push_back(word);
  return words;
}

UnpackTotals unpackBundles(const UnpackSettings& settings, UnpackOutput& out) {
  UnpackTotals totals;
  for (const std::string& dir : settings.dirs) {
    removeLeftovers(dir);
    std::vector<platform::DirEntry> entries;
    int err = 0;
    if (!platform::listDirectory(dir.c_str(), &entries, &err)) continue;
    // Absolute, as the unpacker runs in another directory.
    std::string absolute = platform::fullPath(dir.c_str());
    if (absolute.empty()) continue;
    for (const auto& e : entries) {
      if (!e.regular || (e.attrib & platform::kAttrHidden)) continue;
      // An empty file under a bundle's name is what an ARCmail bundle becomes once handled
      // (truncated, so that its name is not used again soon): nothing to unpack.
      if (!isBundleName(e.name) || e.size == 0) continue;
      unpackBundle(withSeparator(absolute) + e.name, absolute, settings, out, totals);
    }
  }
  return totals;
}

}  // namespace GrandVarok

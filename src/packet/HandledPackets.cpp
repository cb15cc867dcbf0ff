/*
 * Keeps the list that one run hands to the next, in memory as three maps and on disk as one
 * checksummed binary file. load() fills the map of the earlier list and starts the other two
 * empty; match() and verify() judge a file against that earlier list alone, so what the run
 * records meanwhile does not alter their answers. keep(), keepListed() and forget() collect what
 * the run did, and save() merges the three into a new file. load() has to come first, since it
 * also sets the name save() writes to.
 */
#include "packet/HandledPackets.h"

#include <cstring>
#include <vector>

#include "db/crc32.h"
#include "lib/SafeFile.h"
#include "lib/coding.h"
#include "lib/dupeEx.h"
#include "lib/zoExcept.h"
#include "lib/zoFile.h"
#include "packet/pktFile.h"

namespace GrandVarok {

namespace platform = zoClass::platform;
using platform::FileIdentity;

namespace {

constexpr char kMagic[4] = {'V', 'H', 'P', 'L'};
constexpr uint32_t kVersion = 2;
constexpr size_t kHead = 12;  // magic, version, count
constexpr size_t kTail = 4;   // CRC-32
// The fixed part counts the path length field but not the path: 2 + 40 + 8 = 50 bytes in version
// 1, and 50 + 1 + 8 + 4 + 4 = 67 in version 2.
constexpr size_t kEntryFixedV1 = 2 + 5 * 8 + 2 * 4;
constexpr size_t kEntryFixed = kEntryFixedV1 + 1 + 8 + 4 + 4;
constexpr uint8_t kBirthKnown = 1, kChecksumKnown = 2;
// A list never holds more than a few thousand entries; anything far beyond is damage.
constexpr long kMaxFile = 64L * 1024 * 1024;

// On false, out may already hold the entries read before the fault, so the caller has to clear it.
bool decode(const std::string& bytes, HandledPackets::Entries& out) {
  const uint8_t* p = reinterpret_cast<const uint8_t*>(bytes.data());
  size_t n = bytes.size();
  // The length test comes first: it keeps memcmp inside the buffer and n - kTail from wrapping
  // below zero.
  if (n < kHead + kTail || std::memcmp(p, kMagic, sizeof kMagic) != 0) return false;
  uint32_t version = zoClass::getU32(p + 4);
  if (version != 1 && version != kVersion) return false;
  if (zoClass::getU32(p + n - kTail) != zoClass::crc32(p, static_cast<long>(n - kTail), 0xFFFFFFFF))
    return false;
  const size_t fixed = version == 1 ? kEntryFixedV1 : kEntryFixed;
  uint32_t count = zoClass::getU32(p + 8);
  size_t pos = kHead, end = n - kTail;
  for (uint32_t i = 0; i < count; ++i) {
    // pos never passes end, so the unsigned difference cannot wrap. The fixed part is checked
    // before the path length is read from it, then again with that length added.
    if (end - pos < fixed) return false;
    size_t length = zoClass::getU16(p + pos);
    if (end - pos < fixed + length) return false;
    std::string path(reinterpret_cast<const char*>(p + pos + 2), length);
    // Offsets from here on count from the end of the path: the version 1 fields fill bytes 0 to
    // 47, the flags are byte 48, the birth time starts at 49 and the checksum at 61, ending at 65.
    const uint8_t* f = p + pos + 2 + length;
    HandledPackets::Entry e;
    FileIdentity& id = e.id;
    id.device = zoClass::getU64(f);
    id.inode = zoClass::getU64(f + 8);
    id.size = zoClass::getU64(f + 16);
    id.mtimeSec = static_cast<int64_t>(zoClass::getU64(f + 24));
    id.mtimeNsec = zoClass::getU32(f + 32);
    id.ctimeSec = static_cast<int64_t>(zoClass::getU64(f + 36));
    id.ctimeNsec = zoClass::getU32(f + 44);
    if (version != 1) {
      uint8_t flags = f[48];
      if (flags & ~(kBirthKnown | kChecksumKnown)) return false;
      id.birthKnown = (flags & kBirthKnown) != 0;
      if (id.birthKnown) {
        id.birthSec = static_cast<int64_t>(zoClass::getU64(f + 49));
        id.birthNsec = zoClass::getU32(f + 57);
      }
      if (flags & kChecksumKnown) e.checksum = zoClass::getU32(f + 61);
    }
    out[path] = e;
    pos += fixed + length;
  }
  // Bytes left over after the counted entries make the list damaged, just as missing ones do.
  return pos == end;
}

}  // namespace

std::string HandledPackets::encode(const Entries& entries) {
  std::string out(kMagic, sizeof kMagic);
  zoClass::appendU32(out, kVersion);
  // The entries are built apart from the head because the count precedes them and is known only
  // once overlong paths have been skipped.
  std::string body;
  uint32_t count = 0;
  for (const auto& [path, e] : entries) {
    if (path.size() > 0xFFFF) continue;  // no packet path is that long
    const FileIdentity& id = e.id;
    zoClass::appendU16(body, static_cast<uint16_t>(path.size()));
    body += path;
    zoClass::appendU64(body, id.device);
    zoClass::appendU64(body, id.inode);
    zoClass::appendU64(body, id.size);
    zoClass::appendU64(body, static_cast<uint64_t>(id.mtimeSec));
    zoClass::appendU32(body, id.mtimeNsec);
    zoClass::appendU64(body, static_cast<uint64_t>(id.ctimeSec));
    zoClass::appendU32(body, id.ctimeNsec);
    body +=
        static_cast<char>((id.birthKnown ? kBirthKnown : 0) | (e.checksum ? kChecksumKnown : 0));
    // Unknown values are written as zeros to keep the entry's size fixed; the flags tell decode()
    // to ignore them.
    zoClass::appendU64(body, id.birthKnown ? static_cast<uint64_t>(id.birthSec) : 0);
    zoClass::appendU32(body, id.birthKnown ? id.birthNsec : 0);
    zoClass::appendU32(body, e.checksum.value_or(0));
    ++count;
  }
  zoClass::appendU32(out, count);
  out += body;
  zoClass::appendU32(out, zoClass::crc32(out.data(), static_cast<long>(out.size()), 0xFFFFFFFF));
  return out;
}

HandledPackets::State HandledPackets::load(const std::string& fileName) {
  name_ = fileName;
  before_.clear();
  now_.clear();
  forgotten_.clear();
  if (!platform::exists(name_.c_str())) return state_ = State::kMissing;
  std::string bytes;
  try {
    zoClass::zoFile file(name_.c_str(), "rb");
    file.seek(0, SEEK_END);
    long size = file.tell();
    // Checked before the resize, so that a damaged, huge file does not cost its size in memory.
    if (size < 0 || size > kMaxFile) return state_ = State::kDamaged;
    file.seek(0, SEEK_SET);
    bytes.resize(static_cast<size_t>(size));
    if (size > 0 && file.read(bytes.data(), bytes.size()) != bytes.size())
      return state_ = State::kDamaged;
  } catch (const zoClass::zoExcept&) {
    return state_ = State::kDamaged;
  }
  if (!decode(bytes, before_)) {
    before_.clear();
    return state_ = State::kDamaged;
  }
  return state_ = State::kLoaded;
}

HandledPackets::Match HandledPackets::match(const std::string& path, const FileIdentity& id) const {
  auto it = before_.find(path);
  if (it == before_.end()) return Match::kNone;
  if (it->second.id == id) return Match::kSame;
  // With 1000 bytes listed, a file of 1000 bytes and a new modification time is kChanged, while
  // one of 1200 bytes is kNone and needs no checksum.
  if (it->second.id.size == id.size) return Match::kChanged;
  return Match::kNone;
}

HandledPackets::Verdict HandledPackets::verify(const std::string& path, const FileIdentity& id,
                                               std::optional<uint32_t> checksum) const {
  auto it = before_.find(path);
  if (it == before_.end() || it->second.id.size != id.size) return Verdict::kNew;
  const Entry& listed = it->second;
  if (!listed.checksum) {
    // A list of version 1: the bytes cannot tell. The same inode is in doubt, so it stays for
    // the tosser; another inode is another file, which the packet database judges.
    return listed.id.inode == id.inode ? Verdict::kLeft : Verdict::kNew;
  }
  // Without a checksum of the present bytes nothing shows they are the listed ones, so the file
  // counts as new.
  if (!checksum || *checksum != *listed.checksum) return Verdict::kNew;
  return platform::sameFile(listed.id, id) == platform::Sameness::kOther ? Verdict::kOther
                                                                         : Verdict::kLeft;
}

void HandledPackets::keep(const std::string& path, std::optional<uint32_t> checksum) {
  Entry e;
  if (!platform::fileIdentity(path.c_str(), &e.id)) {
    // A file whose identity cannot be had also loses any entry made earlier in this run.
    forget(path);
    return;
  }
  e.checksum = checksum ? checksum : pktFile::checksumOfFile(path.c_str());
  now_[path] = e;
  forgotten_.erase(path);
}

void HandledPackets::keepListed(const std::string& path, const FileIdentity& id) {
  Entry e;
  auto it = before_.find(path);
  if (it != before_.end())
    e = it->second;
  else
    e.checksum = pktFile::checksumOfFile(path.c_str());  // left by a run that did not finish
  // Only the identity is refreshed, so the next run can match the file without reading it; a
  // listed entry keeps its old checksum, or its lack of one.
  e.id = id;
  now_[path] = e;
  forgotten_.erase(path);
}

void HandledPackets::forget(const std::string& path) {
  now_.erase(path);
  // Erasing from now_ is not enough: save() would otherwise carry over the entry of the earlier
  // list if its file were still there unchanged.
  forgotten_[path] = true;
}

void HandledPackets::save() const {
  if (name_.empty()) return;
  Entries entries = now_;
  for (const auto& [path, e] : before_) {
    // What this run recorded takes precedence over the earlier list, whether the path was kept or
    // forgotten.
    if (entries.count(path) || forgotten_.count(path)) continue;
    FileIdentity current;
    if (platform::fileIdentity(path.c_str(), &current) && current == e.id) entries[path] = e;
  }
  // A list found missing or damaged is written all the same, empty if need be, so that the
  // next run is no longer in doubt.
  try {
    zoClass::SafeFile::write(name_, encode(entries));
  } catch (const zoClass::zoExcStream& e) {
    throw dupeEx("File %s error: %s", name_.c_str(), e.what())
        .after(e)
        .withCause(fileCause(name_, e.errNum()));
  }
}

}  // namespace GrandVarok

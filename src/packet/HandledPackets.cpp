/*
 * Loads, queries and rewrites the list of packets that earlier runs left in place. load fills
 * before_, which match compares against and which stays as it is until the next load; keep and
 * forget record this run's outcome in now_ and forgotten_, so that a path is in at most one of
 * those two. save joins what this run kept with the old entries it did not settle, and writes them
 * through encode, whose byte layout decode must mirror.
 */
#include "packet/HandledPackets.h"

#include <cstring>
#include <vector>

#include "db/crc32.h"
#include "lib/SafeFile.h"
#include "lib/coding.h"
#include "lib/zoExcept.h"
#include "lib/zoFile.h"

namespace GrandVarok {

namespace platform = zoClass::platform;
using platform::FileIdentity;

namespace {

constexpr char kMagic[4] = {'V', 'H', 'P', 'L'};
constexpr uint32_t kVersion = 1;
constexpr size_t kHead = 12;  // magic, version, count
constexpr size_t kTail = 4;   // CRC-32
// The bytes of an entry besides its path, 50 in all: a path of 20 characters makes an entry of 70
// bytes.
constexpr size_t kEntryFixed = 2 + 5 * 8 + 2 * 4;
// A list never holds more than a few thousand entries; anything far beyond is damage.
constexpr long kMaxFile = 64L * 1024 * 1024;

bool decode(const std::string& bytes, std::map<std::string, FileIdentity>& out) {
  const uint8_t* p = reinterpret_cast<const uint8_t*>(bytes.data());
  size_t n = bytes.size();
  // The size test comes first: with fewer than 16 bytes, the subtraction and the fixed offsets
  // below would leave the buffer.
  if (n < kHead + kTail || std::memcmp(p, kMagic, sizeof kMagic) != 0) return false;
  if (zoClass::getU32(p + 4) != kVersion) return false;
  if (zoClass::getU32(p + n - kTail) != zoClass::crc32(p, static_cast<long>(n - kTail), 0xFFFFFFFF))
    return false;
  uint32_t count = zoClass::getU32(p + 8);
  size_t pos = kHead, end = n - kTail;
  for (uint32_t i = 0; i < count; ++i) {
    // The fixed bytes must be there before the length can be read, and the length known before the
    // whole entry can be checked. pos never passes end, so the unsigned difference cannot wrap.
    if (end - pos < kEntryFixed) return false;
    size_t length = zoClass::getU16(p + pos);
    if (end - pos < kEntryFixed + length) return false;
    std::string path(reinterpret_cast<const char*>(p + pos + 2), length);
    const uint8_t* f = p + pos + 2 + length;
    FileIdentity id;
    id.device = zoClass::getU64(f);
    id.inode = zoClass::getU64(f + 8);
    id.size = zoClass::getU64(f + 16);
    id.mtimeSec = static_cast<int64_t>(zoClass::getU64(f + 24));
    id.mtimeNsec = zoClass::getU32(f + 32);
    id.ctimeSec = static_cast<int64_t>(zoClass::getU64(f + 36));
    id.ctimeNsec = zoClass::getU32(f + 44);
    out[path] = id;
    pos += kEntryFixed + length;
  }
  return pos == end;
}

}  // namespace

std::string HandledPackets::encode(const std::map<std::string, FileIdentity>& entries) {
  std::string out(kMagic, sizeof kMagic);
  zoClass::appendU32(out, kVersion);
  // The entries get a buffer of their own because the count stands before them and is known only
  // once overlong paths are skipped.
  std::string body;
  uint32_t count = 0;
  for (const auto& [path, id] : entries) {
    if (path.size() > 0xFFFF) continue;  // no packet path is that long
    zoClass::appendU16(body, static_cast<uint16_t>(path.size()));
    body += path;
    zoClass::appendU64(body, id.device);
    zoClass::appendU64(body, id.inode);
    zoClass::appendU64(body, id.size);
    zoClass::appendU64(body, static_cast<uint64_t>(id.mtimeSec));
    zoClass::appendU32(body, id.mtimeNsec);
    zoClass::appendU64(body, static_cast<uint64_t>(id.ctimeSec));
    zoClass::appendU32(body, id.ctimeNsec);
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
    if (size < 0 || size > kMaxFile) return state_ = State::kDamaged;
    file.seek(0, SEEK_SET);
    bytes.resize(static_cast<size_t>(size));
    // An empty file skips the read and is then refused by decode as too short.
    if (size > 0 && file.read(bytes.data(), bytes.size()) != bytes.size())
      return state_ = State::kDamaged;
  } catch (const zoClass::zoExcept&) {
    return state_ = State::kDamaged;
  }
  if (!decode(bytes, before_)) {
    // decode may have stored some entries before it failed; none of them may count.
    before_.clear();
    return state_ = State::kDamaged;
  }
  return state_ = State::kLoaded;
}

HandledPackets::Match HandledPackets::match(const std::string& path,
                                            const FileIdentity& id) const {
  auto it = before_.find(path);
  if (it == before_.end()) return Match::kNone;
  if (it->second == id) return Match::kSame;
  if (it->second.sameButStatus(id)) return Match::kDoubtful;
  return Match::kNone;
}

void HandledPackets::keep(const std::string& path) {
  FileIdentity id;
  // Forgetting a file whose identity cannot be read also stops save from carrying over its old
  // entry.
  if (platform::fileIdentity(path.c_str(), &id))
    keep(path, id);
  else
    forget(path);
}

void HandledPackets::keep(const std::string& path, const FileIdentity& id) {
  now_[path] = id;
  forgotten_.erase(path);
}

void HandledPackets::forget(const std::string& path) {
  now_.erase(path);
  forgotten_[path] = true;
}

void HandledPackets::save() const {
  if (name_.empty()) return;
  std::map<std::string, FileIdentity> entries = now_;
  for (const auto& [path, id] : before_) {
    // What this run recorded wins: a kept path already has its newer identity, and a forgotten one
    // must not return.
    if (entries.count(path) || forgotten_.count(path)) continue;
    FileIdentity current;
    if (platform::fileIdentity(path.c_str(), &current) && current == id) entries[path] = id;
  }
  // With nothing to list no file is created, but an existing one is still overwritten, so that its
  // old entries go.
  if (entries.empty() && !platform::exists(name_.c_str())) return;
  zoClass::SafeFile::write(name_, encode(entries));
}

}  // namespace GrandVarok

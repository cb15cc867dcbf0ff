#include "packet/RunJournal.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>

#include "db/DData.h"
#include "db/DbFormat.h"
#include "db/PData.h"
#include "db/crc32.h"
#include "db/zoHashTable.h"
#include "lib/Message.h"
#include "lib/SafeFile.h"
#include "lib/Str.h"
#include "lib/coding.h"
#include "lib/walkDir.h"
#include "lib/zoExcept.h"
#include "platform/platform.h"

namespace GrandVarok {

namespace platform = zoClass::platform;
using zoClass::zoExcStream;
using zoClass::zoFile;

namespace {

constexpr char kEntryMagic[4] = {'V', 'J', 'N', 'L'};
constexpr char kHeadMagic[4] = {'V', 'J', 'N', 'H'};
constexpr char kPacketMask[] = "????????.[pP][kK][tT]";
constexpr char kDupePacketMask[] = "????????.[dDpP][pPkK][sStT]";
constexpr char kReportMask[] = "*.[mM][sS][gG]";
constexpr uint8_t kOriginalKnown = 1, kFinalKnown = 2;
constexpr size_t kEntryHead = 8;  // magic and body length
constexpr size_t kEntryTail = 4;  // CRC-32 of the body
constexpr size_t kReadBlock = 65536;

void put8(std::string& out, uint8_t v) { out += static_cast<char>(v); }
// The length goes in front as 16 bits, so longer text is cut to 65535 bytes to keep the prefix
// equal to what follows it.
void putText(std::string& out, const std::string& text) {
  size_t n = std::min(text.size(), static_cast<size_t>(0xFFFF));
  zoClass::appendU16(out, static_cast<uint16_t>(n));
  out.append(text, 0, n);
}

// Reads the fields of one body; any field that would run past its end makes it invalid.
class Reader {
 public:
  Reader(const uint8_t* p, size_t n) : p_(p), end_(p + n) {}
  bool ok() const { return ok_; }
  bool atEnd() const { return p_ == end_; }
  uint8_t u8() { return take(1) ? p_[-1] : 0; }
  uint16_t u16() { return take(2) ? zoClass::getU16(p_ - 2) : 0; }
  uint32_t u32() { return take(4) ? zoClass::getU32(p_ - 4) : 0; }
  uint64_t u64() { return take(8) ? zoClass::getU64(p_ - 8) : 0; }
  std::string text() {
    size_t n = u16();
    if (!take(n)) return std::string();
    return std::string(reinterpret_cast<const char*>(p_ - n), n);
  }
  bool bytes(uint8_t* out, size_t n) {
    if (!take(n)) return false;
    std::memcpy(out, p_ - n, n);
    return true;
  }

 private:
  bool take(size_t n) {
    // Compares with the bytes left instead of forming p_ + n, which could point beyond the buffer
    // for a damaged length. The failure is sticky: ok_ never becomes true again.
    if (!ok_ || static_cast<size_t>(end_ - p_) < n) {
      ok_ = false;
      return false;
    }
    p_ += n;
    return true;
  }
  const uint8_t* p_;
  const uint8_t* end_;
  bool ok_ = true;
};

using Entry = RunJournal::Entry;

void putPacket(std::string& out, const PData& p) {
  zoClass::appendU32(out, p.hashKey());
  zoClass::appendU32(out, p.checkKey());
  zoClass::appendU16(out, p.seenDay);
  out.append(reinterpret_cast<const char*>(p.header.data()), p.header.size());
}

// Gives a record even when the body ran out; the caller has to test r.ok() before using it. The
// order of fields must match putPacket().
std::optional<PData> readPacket(Reader& r) {
  uint32_t hashKey = r.u32(), checkKey = r.u32();
  PData p(hashKey, checkKey);
  p.seenDay = r.u16();
  r.bytes(p.header.data(), p.header.size());
  return p;
}

void putIdentity(std::string& out, const platform::FileIdentity& id) {
  zoClass::appendU64(out, id.inode);
  zoClass::appendU64(out, static_cast<uint64_t>(id.ctimeSec));
  zoClass::appendU32(out, id.ctimeNsec);
  put8(out, id.birthKnown ? 1 : 0);
  zoClass::appendU64(out, id.birthKnown ? static_cast<uint64_t>(id.birthSec) : 0);
  zoClass::appendU32(out, id.birthKnown ? id.birthNsec : 0);
}

platform::FileIdentity readIdentity(Reader& r) {
  platform::FileIdentity id;
  id.inode = r.u64();
  id.ctimeSec = static_cast<int64_t>(r.u64());
  id.ctimeNsec = r.u32();
  id.birthKnown = r.u8() != 0;
  id.birthSec = static_cast<int64_t>(r.u64());
  id.birthNsec = r.u32();
  return id;
}

bool decodeBody(const uint8_t* body, size_t n, Entry& e) {
  Reader r(body, n);
  e.path = r.text();
  uint8_t outcome = r.u8();
  if (outcome > 3) return false;
  e.outcome = static_cast<RunJournal::Outcome>(outcome);
  e.originalSize = static_cast<long>(r.u32());
  e.finalSize = static_cast<long>(r.u32());
  if (r.u8() != 0) e.packet = readPacket(r);
  uint32_t count = r.u32();
  // Each record takes at least 21 bytes: a count the body cannot hold is damage.
  if (!r.ok() || count > n / 21) return false;
  e.messages.reserve(count);
  for (uint32_t i = 0; i < count && r.ok(); ++i) {
    uint32_t hashKey = r.u32(), checkKey = r.u32();
    DData d(hashKey, checkKey);
    d.seenDay = r.u16();
    d.source.zone = r.u16();
    d.source.net = r.u16();
    d.source.node = r.u16();
    d.source.point = r.u16();
    bool hasPath = r.u8() != 0;
    std::string path = r.text();
    if (hasPath) d.path = zoClass::Str(std::move(path));
    e.messages.push_back(std::move(d));
  }
  if (r.ok() && !r.atEnd()) {
    // What this build adds: the final key, the reports.
    if (r.u8() != 0) e.finalPacket = readPacket(r);
    e.dupePacket = r.text();
    e.dupePacketLength = static_cast<long>(r.u32());
    uint32_t reports = r.u32();
    if (!r.ok() || reports > n / 4) return false;
    for (uint32_t i = 0; i < reports && r.ok(); ++i) {
      std::string temp = r.text();
      std::string final = r.text();
      e.storedReports.emplace_back(std::move(temp), std::move(final));
    }
  }
  if (r.ok() && !r.atEnd()) {
    uint8_t known = r.u8();
    if (known & kOriginalKnown) e.originalId = readIdentity(r);
    if (known & kFinalKnown) e.finalId = readIdentity(r);
  }
  return r.ok() && r.atEnd() && !e.path.empty();
}

// The size of the regular file at path, or -1 when there is none.
long sizeOf(const std::string& path) {
  if (!platform::isRegularFile(path.c_str())) return -1;
  try {
    zoFile f(path.c_str(), "rb");
    f.seek(0, SEEK_END);
    return f.tell();
  } catch (const zoClass::zoExcept&) {
    return -1;
  }
}

// Looks the record up first, so replaying an entry whose records had already reached the database
// adds no second copy. A null database is skipped.
template <class T>
void insertMissing(zoClass::zoHashTable<uint32_t, T>* db, const T& record) {
  if (!db) return;
  T found(0, 0);
  if (db->find(record, found) == 0) db->insert(record);
}

// The dupe packet of a run that did not finish, holding the reports of packets that reached
// their final form up to length: what follows (reports of packets handled afresh, or half a
// report) is cut off and the end mark written, unless it is finished already.
void cutBackDupePacket(const std::string& path, long length) {
  long size = sizeOf(path);
  if (size < length || length <= 0) return;  // gone, or not what the entry describes
  try {
    zoFile f(path.c_str(), "r+b", "w");
    // With length 1000, a file of 1002 bytes ending in two zeros is left as it is. One of 1500
    // bytes, or of 1002 with another ending, is cut to 1000 and gets the two zeros.
    if (size == length + 2) {
      char tail[2] = {1, 1};
      f.seek(length, SEEK_SET);
      if (f.read(tail, 2) == 2 && tail[0] == 0 && tail[1] == 0) return;  // finished
    }
    f.truncate(length);
    f.seek(length, SEEK_SET);
    const char endMark[2] = {0, 0};
    f.write(endMark, sizeof endMark);
    f.sync();
  } catch (const zoClass::zoExcept&) {
    // Held by another process, or unwritable: the directory's run removes it if unfinished.
  }
}

// The head of a new journal: the directories of the run that writes it.
std::string encodeHead(const RunJournal::Scope& scope) {
  std::string body;
  zoClass::appendU16(body,
                     static_cast<uint16_t>(std::min<size_t>(scope.packetDirs.size(), 0xFFFF)));
  for (size_t i = 0; i < scope.packetDirs.size() && i < 0xFFFF; ++i) {
    putText(body, scope.packetDirs[i]);
    platform::FileIdentity id;
    if (!platform::directoryIdentity(scope.packetDirs[i].c_str(), &id))
      id = platform::FileIdentity();
    putIdentity(body, id);
  }
  putText(body, scope.msgArea);
  putText(body, scope.badDir);
  std::string head(kHeadMagic, sizeof kHeadMagic);
  zoClass::appendU32(head, static_cast<uint32_t>(body.size()));
  head += body;
  zoClass::appendU32(head, zoClass::crc32(body.data(), static_cast<long>(body.size()), 0xFFFFFFFF));
  return head;
}

// Whether a head names the directories of scope, each still the directory it was. False also
// for a head that cannot be read.
bool headMatches(const uint8_t* body, size_t n, const RunJournal::Scope& scope) {
  Reader r(body, n);
  size_t dirs = r.u16();
  if (!r.ok() || dirs != scope.packetDirs.size()) return false;
  for (size_t i = 0; i < dirs; ++i) {
    std::string path = r.text();
    platform::FileIdentity was = readIdentity(r), now;
    if (!r.ok() || path != scope.packetDirs[i]) return false;
    if (!platform::directoryIdentity(path.c_str(), &now)) return false;
    // A directory's status-change time moves with every file in it: only the inode and the
    // birth time tell.
    was.ctimeSec = now.ctimeSec;
    was.ctimeNsec = now.ctimeNsec;
    if (platform::sameFile(was, now) == platform::Sameness::kOther) return false;
  }
  std::string msgArea = r.text(), badDir = r.text();
  return r.ok() && r.atEnd() && msgArea == scope.msgArea && badDir == scope.badDir;
}

// The directory at path is the one of a directory identity (device and inode) in dirs.
bool inOneOf(const std::string& path, const std::vector<std::pair<uint64_t, uint64_t>>& dirs) {
  platform::FileIdentity id;
  if (!platform::directoryIdentity(zoClass::SafeFile::directoryOf(path).c_str(), &id)) return false;
  for (const auto& d : dirs)
    if (d.first == id.device && d.second == id.inode) return true;
  return false;
}

std::string nameOf(const std::string& path) {
  size_t at = path.find_last_of("/\\");
  return at == std::string::npos ? path : path.substr(at + 1);
}

// Where a packet was, as the run that did not finish left it: the very file (or it cannot be
// told otherwise), or plainly another one.
bool anotherFile(const std::optional<platform::FileIdentity>& was, const std::string& path) {
  platform::FileIdentity now;
  if (!was || !platform::fileIdentity(path.c_str(), &now)) return false;
  return platform::sameFile(*was, now) == platform::Sameness::kOther;
}

// Each message record: its keys, its day, its source and its path.
void putMessage(std::string& out, const DData& d) {
  std::array<uint8_t, 18> fixed;
  zoClass::putU32(fixed.data(), d.hashKey());
  zoClass::putU32(fixed.data() + 4, d.checkKey());
  zoClass::putU16(fixed.data() + 8, d.seenDay);
  zoClass::putU16(fixed.data() + 10, static_cast<uint16_t>(d.source.zone));
  zoClass::putU16(fixed.data() + 12, static_cast<uint16_t>(d.source.net));
  zoClass::putU16(fixed.data() + 14, static_cast<uint16_t>(d.source.node));
  zoClass::putU16(fixed.data() + 16, static_cast<uint16_t>(d.source.point));
  out.append(reinterpret_cast<const char*>(fixed.data()), fixed.size());
  put8(out, d.path.absent() ? 0 : 1);
  putText(out, d.path.str());  // empty when absent
}

}  // namespace

std::string RunJournal::encodeEntry(const Entry& e) {
  std::string entry;
  appendEntry(entry, e);
  return entry;
}

void RunJournal::appendEntry(std::string& out, const Entry& e) {
  // The entry is built where it goes: its length is filled in once the body is there.
  const size_t head = out.size();
  out.append(kEntryMagic, sizeof kEntryMagic);
  zoClass::appendU32(out, 0);
  const size_t bodyAt = out.size();
  // Room for the fixed fields of every message and a path of common length.
  out.reserve(bodyAt + 256 + e.path.size() + 64 * e.messages.size());
  putText(out, e.path);
  put8(out, static_cast<uint8_t>(e.outcome));
  zoClass::appendU32(out, static_cast<uint32_t>(e.originalSize));
  zoClass::appendU32(out, static_cast<uint32_t>(e.finalSize));
  put8(out, e.packet ? 1 : 0);
  if (e.packet) putPacket(out, *e.packet);
  zoClass::appendU32(out, static_cast<uint32_t>(e.messages.size()));
  for (const DData& d : e.messages) putMessage(out, d);
  put8(out, e.finalPacket ? 1 : 0);
  if (e.finalPacket) putPacket(out, *e.finalPacket);
  putText(out, e.dupePacket);
  zoClass::appendU32(out, static_cast<uint32_t>(e.dupePacketLength));
  zoClass::appendU32(out, static_cast<uint32_t>(e.storedReports.size()));
  for (const auto& [temp, final] : e.storedReports) {
    putText(out, temp);
    putText(out, final);
  }
  put8(out,
       static_cast<uint8_t>((e.originalId ? kOriginalKnown : 0) | (e.finalId ? kFinalKnown : 0)));
  if (e.originalId) putIdentity(out, *e.originalId);
  if (e.finalId) putIdentity(out, *e.finalId);
  const size_t bodySize = out.size() - bodyAt;
  uint8_t length[4];
  zoClass::putU32(length, static_cast<uint32_t>(bodySize));
  out.replace(head + sizeof kEntryMagic, sizeof length, reinterpret_cast<const char*>(length),
              sizeof length);
  zoClass::appendU32(out,
                     zoClass::crc32(out.data() + bodyAt, static_cast<long>(bodySize), 0xFFFFFFFF));
}

// A null packet leaves the key out. The final key, the dupe packet and the stored reports are not
// set here; a caller that has them fills them in afterwards.
RunJournal::Entry RunJournal::makeEntry(const std::string& path, Outcome outcome, long originalSize,
                                        long finalSize, const PData* packet,
                                        const std::vector<DData>& messages) {
  Entry e;
  e.path = path;
  e.outcome = outcome;
  e.originalSize = originalSize;
  e.finalSize = finalSize;
  if (packet) e.packet = *packet;
  e.messages = messages;
  return e;
}

std::string RunJournal::encodeEntry(const std::string& path, Outcome outcome, long originalSize,
                                    long finalSize, const PData* packet,
                                    const std::vector<DData>& messages) {
  return encodeEntry(makeEntry(path, outcome, originalSize, finalSize, packet, messages));
}

namespace {

// Where a replay may act: the run's packet directories and message area, by what they are, and
// only on the names the program makes there. Without a scope (tests) everywhere.
class ReplayScope {
 public:
  explicit ReplayScope(const std::optional<RunJournal::Scope>& scope) : scoped_(scope) {
    if (!scope) return;
    for (const std::string& dir : scope->packetDirs) {
      platform::FileIdentity id;
      if (platform::directoryIdentity(dir.c_str(), &id))
        packetDirs_.emplace_back(id.device, id.inode);
    }
    platform::FileIdentity id;
    if (!scope->msgArea.empty() && platform::directoryIdentity(scope->msgArea.c_str(), &id))
      areaDirs_.emplace_back(id.device, id.inode);
  }

  bool mayAct(const RunJournal::Entry& e) const {
    if (!scoped_) return true;
    if (!inOneOf(e.path, packetDirs_) || !zoClass::maskMatch(kPacketMask, nameOf(e.path).c_str()))
      return false;
    if (!e.dupePacket.empty() &&
        (!inOneOf(e.dupePacket, packetDirs_) ||
         !zoClass::maskMatch(kDupePacketMask, nameOf(e.dupePacket).c_str())))
      return false;
    for (const auto& [temp, final] : e.storedReports)
      if (!inOneOf(final, areaDirs_) || !zoClass::maskMatch(kReportMask, nameOf(final).c_str()) ||
          temp != zoClass::SafeFile::tempPathFor(final))
        return false;
    return true;
  }

 private:
  bool scoped_;
  std::vector<std::pair<uint64_t, uint64_t>> packetDirs_, areaDirs_;
};

// Whether the entry counts (its packet reached the form it describes, or was tossed), and
// whether its packet is to be left as it is (leave).
bool entryCounts(const RunJournal::Entry& e, bool& leave) {
  using Outcome = RunJournal::Outcome;
  long now = sizeOf(e.path);
  leave = false;
  switch (e.outcome) {
    case Outcome::kKept:
      // Another file of the same size is the packet sent again after the toss.
      leave = now == e.originalSize && !anotherFile(e.originalId, e.path);
      return true;
    case Outcome::kRewritten:
      if (now < 0) return true;  // tossed
      if (now == e.finalSize && !anotherFile(e.finalId, e.path)) return leave = true;
      // The original still there (or in doubt): never finished, handled again. A file that is
      // neither the original nor the final form came after the toss.
      return e.originalId && e.finalId && anotherFile(e.originalId, e.path) &&
             anotherFile(e.finalId, e.path);
    case Outcome::kDeleted: {
      // Another file under its name came after the deletion.
      bool other = now >= 0 && anotherFile(e.originalId, e.path);
      // Cut to nothing but not yet deleted when the run ended (a journal of an earlier build).
      bool cutOnly = now >= 0 && now == e.finalSize && now != e.originalSize && !other;
      if (cutOnly) platform::removeFile(e.path.c_str());
      return now < 0 || cutOnly || other;
    }
    case Outcome::kDupePacket:
      return leave = now >= 0 && now == e.finalSize;
  }
  return false;
}

}  // namespace

void RunJournal::open(const std::string& fileName, zoClass::zoHashTable<uint32_t, DData>* messages,
                      zoClass::zoHashTable<uint32_t, PData>* packets, const Scope* scope) {
  name_ = fileName;
  active_ = true;
  end_ = 0;
  handled_.clear();
  warnings_.clear();
  scope_.reset();
  if (scope) scope_ = *scope;
  if (!platform::exists(name_.c_str())) return;

  file_ = zoFile(name_.c_str(), "r+b", "w");
  atEnd_ = false;
  std::string bytes;
  std::vector<char> block(kReadBlock);
  for (size_t got; (got = file_.read(block.data(), block.size())) > 0;)
    bytes.append(block.data(), got);
  size_t pos = 0;
  if (!readHead(bytes, pos)) return;
  replayEntries(bytes, pos, messages, packets);
  end_ = static_cast<long>(pos);
  // A torn or damaged tail goes, so that the next entry follows the last whole one.
  if (end_ < static_cast<long>(bytes.size())) file_.truncate(end_);
  file_.seek(end_, SEEK_SET);
  atEnd_ = true;
}

bool RunJournal::readHead(const std::string& bytes, size_t& pos) {
  const uint8_t* data = reinterpret_cast<const uint8_t*>(bytes.data());
  if (bytes.size() < kEntryHead + kEntryTail ||
      std::memcmp(data, kHeadMagic, sizeof kHeadMagic) != 0)
    return true;
  size_t n = zoClass::getU32(data + 4);
  bool whole = n <= bytes.size() - kEntryHead - kEntryTail &&
               zoClass::getU32(data + kEntryHead + n) ==
                   zoClass::crc32(data + kEntryHead, static_cast<long>(n), 0xFFFFFFFF);
  if (scope_ && (!whole || !headMatches(data + kEntryHead, n, *scope_))) {
    setAside();
    return false;
  }
  if (whole) pos = kEntryHead + n + kEntryTail;
  return true;
}

void RunJournal::replayEntries(const std::string& bytes, size_t& pos,
                               zoClass::zoHashTable<uint32_t, DData>* messages,
                               zoClass::zoHashTable<uint32_t, PData>* packets) {
  const uint8_t* data = reinterpret_cast<const uint8_t*>(bytes.data());
  const ReplayScope where(scope_);
  std::map<std::string, long> reportsUpTo;  // dupe packet: the end of the reports that stay
  std::set<std::string> touched;            // directories whose entries changed
  while (bytes.size() - pos >= kEntryHead + kEntryTail) {
    if (std::memcmp(data + pos, kEntryMagic, sizeof kEntryMagic) != 0) break;
    size_t n = zoClass::getU32(data + pos + 4);
    if (n > bytes.size() - pos - kEntryHead - kEntryTail) break;
    const uint8_t* body = data + pos + kEntryHead;
    if (zoClass::getU32(body + n) != zoClass::crc32(body, static_cast<long>(n), 0xFFFFFFFF)) break;
    Entry e;
    if (!decodeBody(body, n, e)) break;
    pos += kEntryHead + n + kEntryTail;

    if (!where.mayAct(e)) {
      // Not the run's to touch, or its directory is gone: in doubt the packet is checked again
      // where it is now, never taken as tossed.
      warnings_.push_back("Run journal entry for " + e.path +
                          " lies outside the directories of this configuration: dropped");
      continue;
    }
    bool leave = false;
    if (!entryCounts(e, leave)) {
      for (const auto& report : e.storedReports) platform::removeFile(report.first.c_str());
      continue;
    }
    if (e.packet) insertMissing(packets, *e.packet);
    if (e.finalPacket) insertMissing(packets, *e.finalPacket);
    for (const DData& d : e.messages) insertMissing(messages, d);
    for (const auto& [temp, final] : e.storedReports) {
      zoClass::oMessage::placeWritten(temp, final);
      touched.insert(zoClass::SafeFile::directoryOf(final));
    }
    if (!e.dupePacket.empty()) reportsUpTo[e.dupePacket] = e.dupePacketLength;
    if (leave) handled_.insert(e.path);
  }
  for (const auto& [dupePacket, length] : reportsUpTo) {
    cutBackDupePacket(dupePacket, length);
    touched.insert(zoClass::SafeFile::directoryOf(dupePacket));
  }
  for (const std::string& dir : touched) platform::syncDirectory(dir.c_str());
}

void RunJournal::setAside() {
  file_.close();
  file_ = zoFile();
  std::string aside = name_ + ".old";
  platform::removeFile(aside.c_str());
  if (zoClass::DosStr::rename(name_.c_str(), aside.c_str()) != 0)
    throw zoExcStream(zoExcStream::kWrite, errno ? errno : EIO);
  platform::syncDirectory(zoClass::SafeFile::directoryOf(name_).c_str());
  warnings_.push_back("Run journal " + name_ +
                      " was written under another configuration: set aside as " + aside +
                      ", not replayed");
}

void RunJournal::openForAppend() {
  file_ = zoFile(name_.c_str(), "w+b", "w");
  end_ = 0;
  atEnd_ = true;  // a new, empty file
  if (scope_) {
    std::string head = encodeHead(*scope_);
    errno = 0;
    if (file_.write(head.data(), head.size()) != head.size())
      throw zoExcStream(zoExcStream::kWrite, errno ? errno : EIO);
    end_ = static_cast<long>(head.size());
  }
  // The journal's own name must survive a power cut as well as what it says.
  if (!platform::syncDirectory(zoClass::SafeFile::directoryOf(name_).c_str()))
    throw zoExcStream(zoExcStream::kWrite, errno ? errno : EIO);
}

void RunJournal::append(const std::vector<Entry>& entries) {
  if (!active_ || entries.empty()) return;
  std::string bytes;
  for (const Entry& e : entries) appendEntry(bytes, e);
  if (!file_.isOpen()) openForAppend();
  try {
    if (!atEnd_) file_.seek(end_, SEEK_SET);
    atEnd_ = false;
    errno = 0;
    if (file_.write(bytes.data(), bytes.size()) != bytes.size())
      throw zoExcStream(zoExcStream::kWrite, errno ? errno : EIO);
    file_.sync();
  } catch (const zoExcStream&) {
    try {
      file_.truncate(end_);
    } catch (const zoExcStream&) {
      // The torn entry is dropped by the next replay all the same.
    }
    throw;
  }
  end_ += static_cast<long>(bytes.size());
  atEnd_ = true;
}

void RunJournal::record(const std::string& path, Outcome outcome, long originalSize, long finalSize,
                        const PData* packet, const std::vector<DData>& messages) {
  append({makeEntry(path, outcome, originalSize, finalSize, packet, messages)});
}

// Removes the journal, and with it the means to replay, so both databases must have been written
// back before. The file is closed first because some platforms refuse to delete an open one.
void RunJournal::finish() {
  if (!active_) return;
  if (file_.isOpen()) {
    file_.close();
    platform::removeFile(name_.c_str());
  }
  file_ = zoFile();
  atEnd_ = false;
  active_ = false;
  handled_.clear();
}

}  // namespace GrandVarok

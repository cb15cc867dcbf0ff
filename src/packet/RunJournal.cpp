/*
 * Turns each packet's outcome into a checksummed binary entry, appends entries to a journal file
 * with one sync per call, and replays a journal left behind when the next run opens it. The replay
 * compares every entry with the size its packet has on disk now and applies those that count to
 * the databases, the stored reports and the dupe packets. open() must come first, since append()
 * and finish() do nothing while the journal is inactive. end_ marks the end of the last whole
 * entry, where appending goes on.
 */
#include "packet/RunJournal.h"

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
#include "lib/coding.h"
#include "lib/zoExcept.h"
#include "platform/platform.h"

namespace GrandVarok {

namespace platform = zoClass::platform;
using zoClass::zoExcStream;
using zoClass::zoFile;

namespace {

constexpr char kEntryMagic[4] = {'V', 'J', 'N', 'L'};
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
  // take() has already moved p_ past the field, so the getters read backwards from it. After a
  // failed take every getter gives 0 or empty text, which lets callers read several fields and
  // test ok() once.
  uint8_t u8() { return take(1) ? p_[-1] : 0; }
  uint16_t u16() { return take(2) ? zoClass::getU16(p_ - 2) : 0; }
  uint32_t u32() { return take(4) ? zoClass::getU32(p_ - 4) : 0; }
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

// Reads the fields in exactly the order encodeEntry() writes them, so the two change together. On
// false, e may be half filled and must not be used.
bool decodeBody(const uint8_t* body, size_t n, Entry& e) {
  Reader r(body, n);
  e.path = r.text();
  uint8_t outcome = r.u8();
  // Tested before the cast, so that no value outside the four outcomes gets into the entry.
  if (outcome > 3) return false;
  e.outcome = static_cast<RunJournal::Outcome>(outcome);
  e.originalSize = static_cast<long>(r.u32());
  e.finalSize = static_cast<long>(r.u32());
  if (r.u8() != 0) e.packet = readPacket(r);
  uint32_t count = r.u32();
  // Each record takes at least 21 bytes: a count the body cannot hold is damage.
  if (!r.ok() || count > n / 21) return false;
  // The 21 bytes are two keys (8), the day (2), the address (8), the path flag (1) and the path's
  // length (2). A body of 210 bytes therefore admits at most 10 records, which bounds this
  // reservation.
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
    // The text is stored even for an absent path, as an empty one, so it is read either way; the
    // flag alone tells absent from empty.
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
    // A report is two texts, each with a 2-byte length, so it takes at least 4 bytes.
    if (!r.ok() || reports > n / 4) return false;
    for (uint32_t i = 0; i < reports && r.ok(); ++i) {
      std::string temp = r.text();
      std::string final = r.text();
      e.storedReports.emplace_back(std::move(temp), std::move(final));
    }
  }
  // Bytes left over make the body as invalid as missing ones.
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

}  // namespace

std::string RunJournal::encodeEntry(const Entry& e) {
  std::string body;
  putText(body, e.path);
  put8(body, static_cast<uint8_t>(e.outcome));
  zoClass::appendU32(body, static_cast<uint32_t>(e.originalSize));
  zoClass::appendU32(body, static_cast<uint32_t>(e.finalSize));
  put8(body, e.packet ? 1 : 0);
  if (e.packet) putPacket(body, *e.packet);
  zoClass::appendU32(body, static_cast<uint32_t>(e.messages.size()));
  for (const DData& d : e.messages) {
    zoClass::appendU32(body, d.hashKey());
    zoClass::appendU32(body, d.checkKey());
    zoClass::appendU16(body, d.seenDay);
    zoClass::appendU16(body, d.source.zone);
    zoClass::appendU16(body, d.source.net);
    zoClass::appendU16(body, d.source.node);
    zoClass::appendU16(body, d.source.point);
    put8(body, d.path.absent() ? 0 : 1);
    putText(body, d.path.absent() ? std::string() : d.path.str());
  }
  put8(body, e.finalPacket ? 1 : 0);
  if (e.finalPacket) putPacket(body, *e.finalPacket);
  putText(body, e.dupePacket);
  zoClass::appendU32(body, static_cast<uint32_t>(e.dupePacketLength));
  zoClass::appendU32(body, static_cast<uint32_t>(e.storedReports.size()));
  for (const auto& [temp, final] : e.storedReports) {
    putText(body, temp);
    putText(body, final);
  }
  // The checksum covers the body only; a body of 100 bytes gives an entry of 112.
  std::string entry(kEntryMagic, sizeof kEntryMagic);
  zoClass::appendU32(entry, static_cast<uint32_t>(body.size()));
  entry += body;
  zoClass::appendU32(entry,
                     zoClass::crc32(body.data(), static_cast<long>(body.size()), 0xFFFFFFFF));
  return entry;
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

void RunJournal::open(const std::string& fileName, zoClass::zoHashTable<uint32_t, DData>* messages,
                      zoClass::zoHashTable<uint32_t, PData>* packets) {
  name_ = fileName;
  active_ = true;
  end_ = 0;
  handled_.clear();
  // Nothing to replay; the file is created by the first append() instead.
  if (!platform::exists(name_.c_str())) return;

  file_ = zoFile(name_.c_str(), "r+b", "w");
  atEnd_ = false;
  std::string bytes;
  std::vector<char> block(kReadBlock);
  for (size_t got; (got = file_.read(block.data(), block.size())) > 0;)
    bytes.append(block.data(), got);

  const uint8_t* data = reinterpret_cast<const uint8_t*>(bytes.data());
  size_t pos = 0;
  std::map<std::string, long> reportsUpTo;  // dupe packet: the end of the reports that stay
  std::set<std::string> touched;            // directories whose entries changed
  while (bytes.size() - pos >= kEntryHead + kEntryTail) {
    if (std::memcmp(data + pos, kEntryMagic, sizeof kEntryMagic) != 0) break;
    size_t n = zoClass::getU32(data + pos + 4);
    // The length is checked against the bytes left before the checksum reads that far. The first
    // bad entry ends the replay, as the start of the next one can't be relied on.
    if (n > bytes.size() - pos - kEntryHead - kEntryTail) break;
    const uint8_t* body = data + pos + kEntryHead;
    if (zoClass::getU32(body + n) != zoClass::crc32(body, static_cast<long>(n), 0xFFFFFFFF)) break;
    Entry e;
    if (!decodeBody(body, n, e)) break;
    // Moved on only once the entry has proved whole, and also for entries that do not count below,
    // so pos ends behind the last whole entry.
    pos += kEntryHead + n + kEntryTail;

    long now = sizeOf(e.path);
    bool counts = false, leave = false;
    // The size on disk tells whether the packet reached its final form. For a packet rewritten
    // from 5000 to 4200 bytes, 4200 or no file counts, while 5000 means the rename never happened.
    // leave marks a packet still lying there in its final form, to be passed over by this run.
    switch (e.outcome) {
      case Outcome::kKept:
        counts = true;
        leave = now == e.originalSize;
        break;
      case Outcome::kRewritten:
        counts = now < 0 || now == e.finalSize;
        leave = now == e.finalSize;
        break;
      case Outcome::kDeleted:
        counts = now < 0 || (now == e.finalSize && now != e.originalSize);
        // Cut to nothing but not yet deleted when the run ended (a journal of an earlier
        // build).
        if (counts && now >= 0) platform::removeFile(e.path.c_str());
        break;
      case Outcome::kDupePacket:
        counts = leave = now >= 0 && now == e.finalSize;
        break;
    }
    if (!counts) {
      // The packet will be handled afresh and write its reports again, so the temporary ones go,
      // and the databases learn nothing from this entry.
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
    // Later entries overwrite earlier ones: after lengths 300 and 700 for one dupe packet, it is
    // cut at 700. The cutting waits until all entries have been read, when the last length is
    // known.
    if (!e.dupePacket.empty()) reportsUpTo[e.dupePacket] = e.dupePacketLength;
    if (leave) handled_.insert(e.path);
  }
  for (const auto& [dupePacket, length] : reportsUpTo) {
    cutBackDupePacket(dupePacket, length);
    touched.insert(zoClass::SafeFile::directoryOf(dupePacket));
  }
  for (const std::string& dir : touched) platform::syncDirectory(dir.c_str());
  end_ = static_cast<long>(pos);
  // A torn or damaged tail goes, so that the next entry follows the last whole one.
  if (end_ < static_cast<long>(bytes.size())) file_.truncate(end_);
  file_.seek(end_, SEEK_SET);
  atEnd_ = true;
}

// Mode w+b empties an existing file, so this is called only while no journal is open.
void RunJournal::openForAppend() {
  file_ = zoFile(name_.c_str(), "w+b", "w");
  end_ = 0;
  atEnd_ = true;  // a new, empty file
  // The journal's own name must survive a power cut as well as what it says.
  if (!platform::syncDirectory(zoClass::SafeFile::directoryOf(name_).c_str()))
    throw zoExcStream(zoExcStream::kWrite, errno ? errno : EIO);
}

// All entries go out in one write and one sync, so a whole batch costs a single barrier. On an
// exception the caller must take none of them as recorded.
void RunJournal::append(const std::vector<Entry>& entries) {
  if (!active_ || entries.empty()) return;
  std::string bytes;
  for (const Entry& e : entries) bytes += encodeEntry(e);
  if (!file_.isOpen()) openForAppend();
  try {
    if (!atEnd_) file_.seek(end_, SEEK_SET);
    // Stays false until the write and the sync have succeeded, so that after a failure the next
    // append seeks back to end_ first.
    atEnd_ = false;
    // Cleared so that a stale code is not reported; EIO stands in when the write sets none.
    errno = 0;
    if (file_.write(bytes.data(), bytes.size()) != bytes.size())
      throw zoExcStream(zoExcStream::kWrite, errno ? errno : EIO);
    file_.sync();
  } catch (const zoExcStream&) {
    try {
      // Cuts off what was partly written; end_ has not moved yet, so it still names the last whole
      // entry.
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

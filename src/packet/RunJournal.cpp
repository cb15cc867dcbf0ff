#include "packet/RunJournal.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "db/DData.h"
#include "db/DbFormat.h"
#include "db/PData.h"
#include "db/crc32.h"
#include "db/zoHashTable.h"
#include "lib/coding.h"
#include "lib/zoExcept.h"
#include "platform/platform.h"

namespace GrandVarok {

namespace platform = zoClass::platform;
using zoClass::zoExcStream;
using zoClass::zoFile;

namespace {

constexpr char kEntryMagic[4] = {'V', 'J', 'N', 'L'};
constexpr size_t kEntryHead = 8;   // magic and body length
constexpr size_t kEntryTail = 4;   // CRC-32 of the body
constexpr size_t kReadBlock = 65536;

void put8(std::string& out, uint8_t v) { out += static_cast<char>(v); }
void put16(std::string& out, uint16_t v) {
  uint8_t b[2];
  zoClass::putU16(b, v);
  out.append(reinterpret_cast<const char*>(b), 2);
}
void put32(std::string& out, uint32_t v) {
  uint8_t b[4];
  zoClass::putU32(b, v);
  out.append(reinterpret_cast<const char*>(b), 4);
}
void putText(std::string& out, const std::string& text) {
  size_t n = std::min(text.size(), static_cast<size_t>(0xFFFF));
  put16(out, static_cast<uint16_t>(n));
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

struct Entry {
  std::string path;
  RunJournal::Outcome outcome = RunJournal::Outcome::kKept;
  long originalSize = 0;
  long finalSize = 0;
  bool hasPacket = false;
  PData packet{0, 0};
  std::vector<DData> messages;
};

bool decodeBody(const uint8_t* body, size_t n, Entry& e) {
  Reader r(body, n);
  e.path = r.text();
  uint8_t outcome = r.u8();
  if (outcome > 2) return false;
  e.outcome = static_cast<RunJournal::Outcome>(outcome);
  e.originalSize = static_cast<long>(r.u32());
  e.finalSize = static_cast<long>(r.u32());
  e.hasPacket = r.u8() != 0;
  if (e.hasPacket) {
    uint32_t hashKey = r.u32(), checkKey = r.u32();
    e.packet = PData(hashKey, checkKey);
    e.packet.seenDay = r.u16();
    r.bytes(e.packet.header.data(), e.packet.header.size());
  }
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

template <class T>
void insertMissing(zoClass::zoHashTable<uint32_t, T>* db, const T& record) {
  if (!db) return;
  T found(0, 0);
  if (db->find(record, found) == 0) db->insert(record);
}

}  // namespace

std::string RunJournal::encodeEntry(const std::string& path, Outcome outcome, long originalSize,
                                    long finalSize, const PData* packet,
                                    const std::vector<DData>& messages) {
  std::string body;
  putText(body, path);
  put8(body, static_cast<uint8_t>(outcome));
  put32(body, static_cast<uint32_t>(originalSize));
  put32(body, static_cast<uint32_t>(finalSize));
  put8(body, packet ? 1 : 0);
  if (packet) {
    put32(body, packet->hashKey());
    put32(body, packet->checkKey());
    put16(body, packet->seenDay);
    body.append(reinterpret_cast<const char*>(packet->header.data()), packet->header.size());
  }
  put32(body, static_cast<uint32_t>(messages.size()));
  for (const DData& d : messages) {
    put32(body, d.hashKey());
    put32(body, d.checkKey());
    put16(body, d.seenDay);
    put16(body, d.source.zone);
    put16(body, d.source.net);
    put16(body, d.source.node);
    put16(body, d.source.point);
    put8(body, d.path.absent() ? 0 : 1);
    putText(body, d.path.absent() ? std::string() : d.path.str());
  }
  std::string entry(kEntryMagic, sizeof kEntryMagic);
  put32(entry, static_cast<uint32_t>(body.size()));
  entry += body;
  put32(entry, zoClass::crc32(body.data(), static_cast<long>(body.size()), 0xFFFFFFFF));
  return entry;
}

void RunJournal::open(const std::string& fileName, zoClass::zoHashTable<uint32_t, DData>* messages,
                      zoClass::zoHashTable<uint32_t, PData>* packets) {
  name_ = fileName;
  active_ = true;
  end_ = 0;
  handled_.clear();
  if (!platform::exists(name_.c_str())) return;

  file_ = zoFile(name_.c_str(), "r+b", "w");
  std::string bytes;
  std::vector<char> block(kReadBlock);
  for (size_t got; (got = file_.read(block.data(), block.size())) > 0;) bytes.append(block.data(), got);

  const uint8_t* data = reinterpret_cast<const uint8_t*>(bytes.data());
  size_t pos = 0;
  while (bytes.size() - pos >= kEntryHead + kEntryTail) {
    if (std::memcmp(data + pos, kEntryMagic, sizeof kEntryMagic) != 0) break;
    size_t n = zoClass::getU32(data + pos + 4);
    if (n > bytes.size() - pos - kEntryHead - kEntryTail) break;
    const uint8_t* body = data + pos + kEntryHead;
    if (zoClass::getU32(body + n) != zoClass::crc32(body, static_cast<long>(n), 0xFFFFFFFF)) break;
    Entry e;
    if (!decodeBody(body, n, e)) break;
    pos += kEntryHead + n + kEntryTail;

    long now = sizeOf(e.path);
    bool counts = false, leave = false;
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
        // Cut to nothing but not yet deleted when the run ended.
        if (counts && now >= 0) platform::removeFile(e.path.c_str());
        break;
    }
    if (!counts) continue;
    if (e.hasPacket) insertMissing(packets, e.packet);
    for (const DData& d : e.messages) insertMissing(messages, d);
    if (leave) handled_.insert(e.path);
  }
  end_ = static_cast<long>(pos);
  // A torn or damaged tail goes, so that the next entry follows the last whole one.
  if (end_ < static_cast<long>(bytes.size())) file_.truncate(end_);
  file_.seek(end_, SEEK_SET);
}

void RunJournal::openForAppend() {
  file_ = zoFile(name_.c_str(), "w+b", "w");
  end_ = 0;
}

void RunJournal::record(const std::string& path, Outcome outcome, long originalSize,
                        long finalSize, const PData* packet, const std::vector<DData>& messages) {
  if (!active_) return;
  std::string entry = encodeEntry(path, outcome, originalSize, finalSize, packet, messages);
  if (!file_.isOpen()) openForAppend();
  try {
    file_.seek(end_, SEEK_SET);
    file_.write(entry.data(), entry.size());
    file_.flush();
  } catch (const zoExcStream&) {
    try {
      file_.truncate(end_);
    } catch (const zoExcStream&) {
      // The torn entry is dropped by the next replay all the same.
    }
    throw;
  }
  end_ += static_cast<long>(entry.size());
}

void RunJournal::finish() {
  if (!active_) return;
  if (file_.isOpen()) {
    file_.close();
    platform::removeFile(name_.c_str());
  }
  file_ = zoFile();
  active_ = false;
  handled_.clear();
}

}  // namespace GrandVarok

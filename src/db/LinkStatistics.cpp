// The links file and its lines in the report of -S.
#include "db/LinkStatistics.h"

#include <cstdio>

#include "db/Statistics.h"
#include "lib/SafeFile.h"
#include "lib/coding.h"
#include "lib/zoExcept.h"
#include "lib/zoFile.h"
#include "platform/platform.h"

namespace GrandVarok {

namespace {

constexpr char kMark[] = "VLK1";
// Mark 4, day 2, month 2, year 4 and count 4 bytes.
constexpr size_t kHeadSize = 16;
// Four address fields of 2 bytes and three totals of 8.
constexpr size_t kEntrySize = 32;
// A file larger than this is no links file of ours (two million links).
constexpr long kSizeLimit = static_cast<long>(kHeadSize + kEntrySize * 2000000);

// The noun is passed in the singular: 1 gives "1 message", while 0 and 2 give "0 messages" and "2
// messages".
std::string counted(int64_t n, const char* what) {
  return std::to_string(n) + " " + what + (n == 1 ? "" : "s");
}

// The bytes of linksFile; nothing when it is missing, unreadable or too large.
std::optional<std::string> readLinksFile(const char* linksFile) {
  if (!zoClass::platform::exists(linksFile)) return std::nullopt;
  zoClass::zoFile file(linksFile, "rb");
  file.seek(0, SEEK_END);
  // The size is checked before the buffer is made, so an oversized file costs no memory.
  long size = file.tell();
  if (size < 0 || size > kSizeLimit) return std::nullopt;
  file.seek(0, SEEK_SET);
  std::string bytes(static_cast<size_t>(size), '\0');
  // A short read counts as no file at all, so that totals are not taken from half of the bytes.
  if (file.read(bytes.data(), bytes.size()) != bytes.size()) return std::nullopt;
  return bytes;
}

void writeLinksFile(const char* linksFile, const LinkRecord& record) {
  // Replaced as a whole: a kill or a power cut leaves the old totals or the new ones.
  zoClass::SafeFile::write(linksFile, record.encode());
}

}  // namespace

std::optional<LinkRecord> LinkRecord::decode(const std::string& bytes) {
  // The length is tested first, as the fixed fields up to byte 15 are read without further checks.
  if (bytes.size() < kHeadSize || bytes.compare(0, 4, kMark) != 0) return std::nullopt;
  const auto* b = reinterpret_cast<const uint8_t*>(bytes.data());
  uint32_t count = zoClass::getU32(b + 12);
  // Dividing the real length avoids multiplying a count that comes from the file. A file of 80
  // bytes has 64 after the head, so the count must be 2 with no remainder; 81 bytes are refused
  // whatever the count says.
  if ((bytes.size() - kHeadSize) / kEntrySize != count ||
      (bytes.size() - kHeadSize) % kEntrySize != 0)
    return std::nullopt;
  LinkRecord r;
  r.startDay = zoClass::getU16(b + 4);
  r.startMonth = zoClass::getU16(b + 6);
  r.startYear = static_cast<int32_t>(zoClass::getU32(b + 8));
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* e = b + kHeadSize + i * kEntrySize;
    zoClass::Addr addr(zoClass::getU16(e), zoClass::getU16(e + 2), zoClass::getU16(e + 4),
                       zoClass::getU16(e + 6));
    // Creates the link's entry; should an address occur twice in the file, the later totals
    // replace the earlier ones.
    LinkTotals& t = r.links[addr];
    t.messages = static_cast<int64_t>(zoClass::getU64(e + 8));
    t.dupes = static_cast<int64_t>(zoClass::getU64(e + 16));
    t.dupePackets = static_cast<int64_t>(zoClass::getU64(e + 24));
  }
  return r;
}

// Gives the layout that decode reads. The map supplies each address once and in order, so equal
// records give equal bytes.
std::string LinkRecord::encode() const {
  std::string bytes(kHeadSize + kEntrySize * links.size(), '\0');
  auto* b = reinterpret_cast<uint8_t*>(bytes.data());
  bytes.replace(0, 4, kMark);
  zoClass::putU16(b + 4, startDay);
  zoClass::putU16(b + 6, startMonth);
  zoClass::putU32(b + 8, static_cast<uint32_t>(startYear));
  zoClass::putU32(b + 12, static_cast<uint32_t>(links.size()));
  uint8_t* e = b + kHeadSize;
  for (const auto& [addr, t] : links) {
    zoClass::putU16(e, addr.zone);
    zoClass::putU16(e + 2, addr.net);
    zoClass::putU16(e + 4, addr.node);
    zoClass::putU16(e + 6, addr.point);
    zoClass::putU64(e + 8, static_cast<uint64_t>(t.messages));
    zoClass::putU64(e + 16, static_cast<uint64_t>(t.dupes));
    zoClass::putU64(e + 24, static_cast<uint64_t>(t.dupePackets));
    e += kEntrySize;
  }
  return bytes;
}

void LinkRecord::setStart(const zoClass::DateTime& date) {
  startDay = static_cast<uint16_t>(date.dayOfMonth());
  startMonth = static_cast<uint16_t>(date.month());
  startYear = date.year();
}

// A link not seen before enters the map with zero totals, so the same addition serves new and
// known links. The start date is left alone.
void LinkRecord::add(const std::map<zoClass::Addr, LinkTotals>& run) {
  for (const auto& [addr, got] : run) {
    LinkTotals& t = links[addr];
    t.messages = saturatedAdd64(t.messages, got.messages);
    t.dupes = saturatedAdd64(t.dupes, got.dupes);
    t.dupePackets = saturatedAdd64(t.dupePackets, got.dupePackets);
  }
}

std::string linksReport(const LinkRecord& r, const zoClass::DateTime& today) {
  // Without links not even the heading is made.
  if (r.links.empty()) return std::string();
  std::string text = zoClass::formatText(
      256, "Links from %d %s %d to %d %s %d:\n", r.startDay, zoClass::monthName(r.startMonth),
      r.startYear, today.dayOfMonth(), zoClass::monthName(today.month()), today.year());
  for (const auto& [addr, t] : r.links) {
    zoClass::Addr shown = addr;
    // Totals of 10, 1 and 0 read "10 messages, 1 dupe cut, 0 dupe packets".
    text += std::string("  Link ") + shown.toText() + ": " + counted(t.messages, "message") + ", " +
            counted(t.dupes, "dupe") + " cut, " + counted(t.dupePackets, "dupe packet") + "\n";
  }
  return text;
}

void addToLinksFile(const char* linksFile, const std::map<zoClass::Addr, LinkTotals>& run,
                    const zoClass::DateTime& today) {
  try {
    std::optional<std::string> bytes = readLinksFile(linksFile);
    std::optional<LinkRecord> record = bytes ? LinkRecord::decode(*bytes) : std::nullopt;
    // Bytes that are missing or do not decode start an empty record, and the write below then puts
    // this run's totals alone in the file.
    if (!record) record = LinkRecord();
    // Only a record without a date gets today's; otherwise the old start stays, so that the totals
    // keep covering the whole time since then.
    if (record->startDay == 0 || record->startMonth == 0) record->setStart(today);
    record->add(run);
    writeLinksFile(linksFile, *record);
  } catch (const zoClass::zoExcept&) {
  } catch (const std::exception&) {
  }
}

// The report comes before the reset, so the old totals are shown before they go. If print throws
// one of the exceptions caught below, the file is not emptied.
void reportLinksFile(const char* linksFile, bool reset, const zoClass::DateTime& today,
                     const std::function<void(const std::string&)>& print) {
  try {
    std::optional<std::string> bytes = readLinksFile(linksFile);
    // A missing file is not created, even with reset.
    if (!bytes) return;
    std::optional<LinkRecord> record = LinkRecord::decode(*bytes);
    // A record without links still reaches print, as an empty string. Bytes that do not decode
    // print nothing, but a reset replaces them all the same.
    if (record) print(linksReport(*record, today));
    if (!reset) return;
    LinkRecord empty;
    // Dated now, so that the new period starts with the reset and not with the next run that adds
    // links.
    empty.setStart(today);
    writeLinksFile(linksFile, empty);
  } catch (const zoClass::zoExcept&) {
  } catch (const std::exception&) {
  }
}

}  // namespace GrandVarok

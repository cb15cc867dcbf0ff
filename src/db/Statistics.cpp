// The run totals in the log and the statistics file, and the report of -S.
#include "db/Statistics.h"

#include <cstdio>
#include <ctime>
#include <limits>

#include "lib/SafeFile.h"
#include "lib/coding.h"
#include "lib/zoExcept.h"
#include "lib/zoFile.h"
#include "platform/platform.h"

namespace GrandVarok {

namespace {

using zoClass::formatText;

constexpr size_t kTextLimit = 4096;

// Adds a 64-bit count to a 32-bit total and clamps the result to the 32-bit range: 2147483000 plus
// 1000 gives 2147483647. The sum is formed in 64 bits, and should even that overflow, the sign of
// add tells which limit was passed.
int32_t saturatedAdd32(int32_t total, int64_t add) {
  int64_t sum;
  if (__builtin_add_overflow(static_cast<int64_t>(total), add, &sum))
    return add > 0 ? std::numeric_limits<int32_t>::max() : std::numeric_limits<int32_t>::min();
  if (sum > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (sum < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(sum);
}

// The %lld conversion takes a long long, while int64_t is plain long on some platforms.
long long ll(int64_t v) { return static_cast<long long>(v); }

}  // namespace

int64_t saturatedAdd64(int64_t total, int64_t add) {
  int64_t sum;
  // Two numbers can only overflow when they have the same sign, so the sign of add alone picks the
  // limit.
  if (__builtin_add_overflow(total, add, &sum))
    return add > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
  return sum;
}

// Copies at most kSize bytes into a zeroed buffer, so a short input is not read past its end and
// surplus bytes are ignored. The offsets must stay the same as in encode, or files already written
// would be misread.
StatRecord StatRecord::decode(const uint8_t* data, size_t length) {
  std::array<uint8_t, kSize> b{};
  for (size_t i = 0; i < length && i < kSize; ++i) b[i] = data[i];
  StatRecord r;
  r.startDay = zoClass::getU16(&b[0]);
  r.startMonth = zoClass::getU16(&b[2]);
  r.startYear = static_cast<int32_t>(zoClass::getU32(&b[4]));
  r.packets = static_cast<int32_t>(zoClass::getU32(&b[8]));
  r.messages = static_cast<int32_t>(zoClass::getU32(&b[12]));
  r.dupes = static_cast<int32_t>(zoClass::getU32(&b[16]));
  r.dupePackets = static_cast<int32_t>(zoClass::getU32(&b[20]));
  r.seconds = static_cast<int32_t>(zoClass::getU32(&b[24]));
  r.bytes = static_cast<int64_t>(zoClass::getU64(&b[28]));
  return r;
}

// The casts to unsigned keep the bit pattern, so a negative value comes back from decode
// unchanged.
std::array<uint8_t, StatRecord::kSize> StatRecord::encode() const {
  std::array<uint8_t, kSize> b{};
  zoClass::putU16(&b[0], startDay);
  zoClass::putU16(&b[2], startMonth);
  zoClass::putU32(&b[4], static_cast<uint32_t>(startYear));
  zoClass::putU32(&b[8], static_cast<uint32_t>(packets));
  zoClass::putU32(&b[12], static_cast<uint32_t>(messages));
  zoClass::putU32(&b[16], static_cast<uint32_t>(dupes));
  zoClass::putU32(&b[20], static_cast<uint32_t>(dupePackets));
  zoClass::putU32(&b[24], static_cast<uint32_t>(seconds));
  zoClass::putU64(&b[28], static_cast<uint64_t>(bytes));
  return b;
}

void StatRecord::setStart(const zoClass::DateTime& date) {
  startDay = static_cast<uint16_t>(date.dayOfMonth());
  startMonth = static_cast<uint16_t>(date.month());
  startYear = date.year();
}

// Leaves the start date alone; a caller with a fresh record sets it separately.
void addRunTotals(StatRecord& record, const RunTotals& run) {
  record.packets = saturatedAdd32(record.packets, run.packets);
  record.messages = saturatedAdd32(record.messages, run.messages);
  record.dupes = saturatedAdd32(record.dupes, run.dupes);
  record.dupePackets = saturatedAdd32(record.dupePackets, run.dupePackets);
  record.seconds = saturatedAdd32(record.seconds, run.seconds);
  record.bytes = saturatedAdd64(record.bytes, run.bytes);
}

std::string summaryText(const RunTotals& run) {
  // Replaces only the divisor; the time printed is still run.seconds. Being 64 bits wide, it also
  // keeps the product with 1024 below in 64 bits.
  int64_t e = run.seconds != 0 ? run.seconds : 1;
  return formatText(
      kTextLimit,
      "$ Total packets   %5lld\n  Total messages  %5lld\n  Total dupes     %5lld\n"
      "  Total dupe pkts %5lld\n  Total time      %5lld s\n  Total size      %5lld K\n"
      "  Average speed   %5lld K/s\n",
      ll(run.packets), ll(run.messages), ll(run.dupes), ll(run.dupePackets), ll(run.seconds),
      ll(run.bytes / 1024), ll(run.bytes / (e * 1024)));
}

std::string tableLine(const TableFill& table) {
  uint64_t size = table.size, used = table.used;
  // A slot takes 12 bytes, and adding 512 rounds to the nearest Kb: 1000 slots are 12000 bytes, or
  // 11.7 Kb, shown as 12.
  uint64_t kb = (size * 12 + 512) / 1024;
  uint64_t percent = size ? used * 100 / size : 0;
  // The two digits after the point, cut off and not rounded. For 2 used of 3, percent is 66 and
  // this is 6666 - 6600 = 66, giving 66.66%. The 64-bit operands keep used * 10000 from wrapping,
  // and an empty table shows 0.00%.
  uint64_t hundredths = size ? used * 10000 / size - percent * 100 : 0;
  return formatText(kTextLimit, "  Table size %6llu (%5llu Kb, filling %2llu.%02llu%%)\n",
                    static_cast<unsigned long long>(size), static_cast<unsigned long long>(kb),
                    static_cast<unsigned long long>(percent),
                    static_cast<unsigned long long>(hundredths));
}

std::string statisticsReport(const StatRecord& r, const zoClass::DateTime& today,
                             const TableFill* messageDb, const TableFill* packetDb) {
  // Guards the division only; the report prints the stored seconds, even when they are 0.
  int32_t t = r.seconds != 0 ? r.seconds : 1;
  int64_t speed = (r.bytes / 1024) / t;
  std::string text =
      formatText(kTextLimit,
                 "Varok statistics from %d %s %d to %d %s %d:\n  Total packets:       %9d\n"
                 "  Total messages:      %9d\n  Total dupes: messages:  %6d\n"
                 "               packets:   %6d\n  Total size:         %10lld bytes\n"
                 "  Total time:         %10d s\n  Average speed:      %10d Kb/s\n",
                 r.startDay, zoClass::monthName(r.startMonth), r.startYear, today.dayOfMonth(),
                 zoClass::monthName(today.month()), today.year(), r.packets, r.messages, r.dupes,
                 r.dupePackets, ll(r.bytes), r.seconds, static_cast<int32_t>(speed));
  if (messageDb) {
    text += formatText(kTextLimit, "Message db contains %6llu messages\n",
                       static_cast<unsigned long long>(messageDb->used));
    text += tableLine(*messageDb);
  }
  if (packetDb) {
    text += formatText(kTextLimit, "Packets db contains %6llu packets\n",
                       static_cast<unsigned long long>(packetDb->used));
    text += tableLine(*packetDb);
  }
  return text;
}

void addToStatisticsFile(const char* statFile, const RunTotals& run,
                         const zoClass::DateTime& today) {
  try {
    std::array<uint8_t, StatRecord::kSize> bytes{};
    // A missing file and an unreadable one are told apart here. The first goes on with zeros and
    // is created below; an exception from opening the second skips the write, so its totals are
    // not replaced by those of a single run.
    if (zoClass::platform::exists(statFile)) {
      zoClass::zoFile file(statFile, "rb");  // a file that cannot be read is left alone
      file.seek(0, SEEK_END);
      if (file.tell() >= static_cast<long>(StatRecord::kSize)) {
        file.seek(0, SEEK_SET);
        // A read that stops early may have filled part of the buffer, so it is cleared to avoid
        // adding to half a record.
        if (file.read(bytes.data(), bytes.size()) < bytes.size()) bytes.fill(0);
      }
    }
    StatRecord record = StatRecord::decode(bytes.data(), bytes.size());
    // Zeros from a new or short file have day 0 and so get today's date here; a record with a date
    // keeps it, and its totals go on counting from there.
    if (record.startDay == 0 || record.startMonth == 0) record.setStart(today);
    addRunTotals(record, run);
    bytes = record.encode();
    // Replaced as a whole: a kill or a power cut leaves the old totals or the new ones.
    zoClass::SafeFile::write(statFile, std::string(bytes.begin(), bytes.end()));
  } catch (const zoClass::zoExcept&) {
  } catch (const std::exception&) {
  }
}

bool reportStatisticsFile(const char* statFile, bool reset, const zoClass::DateTime& today,
                          const TableFill* messageDb, const TableFill* packetDb,
                          const std::function<void(const std::string&)>& print) {
  try {
    zoClass::zoFile file(statFile, "rb");
    std::array<uint8_t, StatRecord::kSize> bytes{};
    // Unlike addToStatisticsFile, this keeps what a short file holds. From 10 bytes come the whole
    // start date and the low two bytes of packets, with the rest zero.
    size_t got = file.read(bytes.data(), bytes.size());
    StatRecord record = StatRecord::decode(bytes.data(), got);
    print(statisticsReport(record, today, messageDb, packetDb));
    // Done after printing, so the report still shows the totals that the reset clears.
    if (reset) {
      record = StatRecord();
      record.setStart(today);
    }
    // The record is already in memory, so the file is closed before the write below replaces it
    // under the same name.
    file.close();
    // Written back whole (a short file comes out as a whole record), replaced safely.
    bytes = record.encode();
    zoClass::SafeFile::write(statFile, std::string(bytes.begin(), bytes.end()));
    return true;
  } catch (const zoClass::zoExcept&) {
    // A failed write also ends here, after the report was printed. An exception of an unrelated
    // type, such as one thrown by print, passes on to the caller.
    return false;
  }
}

}  // namespace GrandVarok

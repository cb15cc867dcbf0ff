// The statistics file, its record and texts: the run totals and the report of -S.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "lib/DateTime.h"

namespace GrandVarok {

// The one 36-byte record of the statistics file (little-endian, no padding): start date (day
// u16, month u16, year i32; day or month 0 = not set), totals of packets, messages, dupe
// messages, dupe packets and seconds (i32 each) and of bytes (i64).
struct StatRecord {
  static constexpr size_t kSize = 36;

  uint16_t startDay = 0;
  uint16_t startMonth = 0;
  int32_t startYear = 0;
  int32_t packets = 0;
  int32_t messages = 0;
  int32_t dupes = 0;
  int32_t dupePackets = 0;
  int32_t seconds = 0;
  int64_t bytes = 0;

  // From the first length bytes of a record; the bytes it lacks count as zero.
  static StatRecord decode(const uint8_t* data, size_t length);
  std::array<uint8_t, kSize> encode() const;
  void setStart(const zoClass::DateTime& date);
};

// What one run did, with 64-bit counters.
struct RunTotals {
  int64_t packets = 0;
  int64_t messages = 0;
  int64_t dupes = 0;
  int64_t dupePackets = 0;
  int64_t seconds = 0;  // elapsed time of the run
  int64_t bytes = 0;
};

// The fill of one database table.
struct TableFill {
  uint32_t size = 0;
  uint32_t used = 0;
};

// total + add, stopping at the limits of 64 bits instead of wrapping.
int64_t saturatedAdd64(int64_t total, int64_t add);
// Adds a run to the totals. Each total stops at the limit of its field instead of wrapping.
void addRunTotals(StatRecord& record, const RunTotals& run);

// The summary block of the log, beginning "$ Total packets". A run of 0 seconds is taken as
// one second for the speed.
std::string summaryText(const RunTotals& run);
// "  Table size ..." for one table.
std::string tableLine(const TableFill& table);
// The report of -S: the totals since the start date up to today, then the lines of each
// database that is open (null when not).
std::string statisticsReport(const StatRecord& record, const zoClass::DateTime& today,
                             const TableFill* messageDb, const TableFill* packetDb);

// Adds the run to the statistics file statFile, creating it; a file shorter than one record
// counts as zeros, a record without start date gets today. Every failure is swallowed.
void addToStatisticsFile(const char* statFile, const RunTotals& run,
                         const zoClass::DateTime& today);
// Reads the existing file statFile, hands the report to print, and with reset writes zeros
// and today as the start date. Returns false, having printed nothing or only what came
// before the failure, when the file cannot be opened, read or written.
bool reportStatisticsFile(const char* statFile, bool reset, const zoClass::DateTime& today,
                          const TableFill* messageDb, const TableFill* packetDb,
                          const std::function<void(const std::string&)>& print);

}  // namespace GrandVarok

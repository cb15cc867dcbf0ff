// The links file beside the statistics file: what each sending link (the origin address of
// its packets) gave the runs since the file's start date, added by every run and shown by -S
// after the totals, so that a sysop hunting a dupe loop sees over the days which link sends
// the dupes. The statistics file keeps its one record; this file is the program's own.
//
// Layout (little-endian): "VLK1", the start date (day u16, month u16, year i32), the number of
// links (u32); then one 32-byte entry a link in address order: zone, net, node and point (u16
// each), messages read, dupes cut and dupe packets (i64 each). A file of any other length or
// mark counts as empty, and is started anew by the next run.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "lib/Addr.h"
#include "lib/DateTime.h"

namespace GrandVarok {

// What one link gave.
struct LinkTotals {
  int64_t messages = 0;
  int64_t dupes = 0;
  int64_t dupePackets = 0;
};

struct LinkRecord {
  uint16_t startDay = 0;  // 0: not set
  uint16_t startMonth = 0;
  int32_t startYear = 0;
  std::map<zoClass::Addr, LinkTotals> links;

  // The record of a file's bytes; nothing when they are not a links file.
  static std::optional<LinkRecord> decode(const std::string& bytes);
  std::string encode() const;
  void setStart(const zoClass::DateTime& date);
  // Adds what a run's links gave; each total stops at its limit instead of wrapping.
  void add(const std::map<zoClass::Addr, LinkTotals>& run);
};

// The lines of -S for the record: "Links from ... to ...:" and a line a link; nothing when no
// link is known.
std::string linksReport(const LinkRecord& record, const zoClass::DateTime& today);

// Adds a run's links to linksFile, creating it with today as start date. Every failure is
// swallowed, as for the statistics file.
void addToLinksFile(const char* linksFile, const std::map<zoClass::Addr, LinkTotals>& run,
                    const zoClass::DateTime& today);
// The report of an existing linksFile handed to print; with reset the file is emptied and
// starts today. A missing or unreadable file prints nothing.
void reportLinksFile(const char* linksFile, bool reset, const zoClass::DateTime& today,
                     const std::function<void(const std::string&)>& print);

}  // namespace GrandVarok

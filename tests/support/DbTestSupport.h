// Helpers of the database tests: a fixed "today", small tables and records, and the kind of
// the exception an open throws.
#pragma once

#include <cstdint>
#include <string>

#include "db/DData.h"
#include "db/PData.h"
#include "db/zoHashTable.h"
#include "driver/Varok.h"

namespace dbtest {

using GrandVarok::DData;
using GrandVarok::MessageDb;
using GrandVarok::PacketDb;
using GrandVarok::PData;

// Fixes today's day number for every table while it lives; then the day before it counts
// again.
class FixedDay {
 public:
  explicit FixedDay(int32_t day) : before_(zoClass::dbclock::testDay.load()) {
    zoClass::setDayNumberForTesting(day);
  }
  ~FixedDay() { zoClass::setDayNumberForTesting(before_); }
  FixedDay(const FixedDay&) = delete;
  FixedDay& operator=(const FixedDay&) = delete;

 private:
  int32_t before_;
};

inline DData message(uint32_t hashKey, uint32_t checkKey, const char* path = nullptr) {
  DData d(hashKey, checkKey);
  if (path) d.path = path;
  return d;
}

inline PData packet(uint32_t hashKey, uint32_t checkKey, uint8_t firstHeaderByte = 0) {
  PData p(hashKey, checkKey);
  p.header[0] = firstHeaderByte;
  return p;
}

// -1 when the message database opens, else the kind it throws (-2 for another exception).
inline int openKind(const std::string& name, int32_t size = 5, int32_t growBy = 5) {
  try {
    MessageDb db(name.c_str(), size, growBy);
    return -1;
  } catch (const MessageDb::zoHTException& e) {
    return e.kind();
  } catch (...) {
    return -2;
  }
}

// The path text of the record stored under the keys, or "<none>" when find misses.
inline std::string foundPath(MessageDb& db, uint32_t hashKey, uint32_t checkKey) {
  DData out(0, 0);
  if (db.find(DData(hashKey, checkKey), out) == 0) return "<none>";
  return out.path.absent() ? "<absent>" : out.path.str();
}

}  // namespace dbtest

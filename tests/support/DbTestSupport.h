// Helpers of the database tests: the run's day, small tables and records, and the kind of the
// exception an open throws.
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

// The run's day of the tests: 26 March 2002.
constexpr uint16_t kToday = 14191;

// A record first seen on day.
inline DData message(uint32_t hashKey, uint32_t checkKey, const char* path = nullptr,
                     uint16_t day = kToday) {
  DData d(hashKey, checkKey, day);
  if (path) d.path = path;
  return d;
}

inline PData packet(uint32_t hashKey, uint32_t checkKey, uint8_t firstHeaderByte = 0,
                    uint16_t day = kToday) {
  PData p(hashKey, checkKey, day);
  p.header[0] = firstHeaderByte;
  return p;
}

// -1 when the message database opens, else the kind it throws (-2 for another exception).
inline int openKind(const std::string& name, int32_t size = 5, int32_t growBy = 5) {
  try {
    MessageDb db(name.c_str(), size, growBy, kToday);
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

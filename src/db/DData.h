// One remembered echomail message: the record of the message database.
#pragma once

#include <cstddef>
#include <cstdint>

#include "lib/Addr.h"
#include "lib/Str.h"
#include "lib/zoFile.h"

namespace GrandVarok {

class DData {
 public:
  // A record first seen on day seenDay with the two keys, no path and source 0:0/0.0.
  DData(uint32_t hashKey, uint32_t checkKey, uint16_t seenDay = 0);
  DData(const DData&) = default;
  DData(DData&&) noexcept = default;
  DData& operator=(const DData&) = default;
  DData& operator=(DData&&) noexcept = default;
  virtual ~DData() = default;

  virtual uint32_t checkKey() const { return checkKey_; }
  virtual uint32_t hashKey() const { return hashKey_; }
  // Older than days: today (a day number) minus seenDay (a signed difference, so a record of a
  // later day is never expired) is greater than days.
  virtual bool expired(int32_t days, uint16_t today) const;

  // The body at the file's current position: day, source address, path. A body cut short by
  // the end of the file reads its missing bytes as zero and its path up to the end; a record
  // read back always has a path, empty when none was stored. Throws dupeEx without a file.
  void read(zoClass::zoFile& file);
  // The body at bytes, as read(file) takes it, when the length bytes there hold all of it; false,
  // with nothing changed, when it runs past them.
  bool read(const uint8_t* bytes, size_t length);
  // Writes the body at the file's current position and returns its length. An absent path is
  // stored with length 0; a path too long for its 16-bit length is cut to 65534 bytes. Throws
  // dupeEx without a file.
  size_t write(zoClass::zoFile& file) const;

  // Records are equal when both keys are.
  bool operator==(const DData& other) const {
    return checkKey_ == other.checkKey_ && hashKey_ == other.hashKey_;
  }

 private:
  uint32_t checkKey_;
  uint32_t hashKey_;

 public:
  uint16_t seenDay;      // day number of the first sighting
  zoClass::Str path;     // the PATH kludge text; absent when the message had none
  zoClass::Addr source;  // where the packet with the first copy came from
};

}  // namespace GrandVarok

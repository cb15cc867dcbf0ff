// One remembered packet: the record of the packet database.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

#include "db/DbFormat.h"
#include "lib/zoFile.h"

namespace GrandVarok {

class PData {
 public:
  using Header = std::array<uint8_t, zoClass::dbformat::kPktHeaderSize>;

  // A record first seen on day seenDay with the two keys and a zero header.
  PData(uint32_t hashKey, uint32_t checkKey, uint16_t seenDay = 0);
  PData(const PData&) = default;
  PData& operator=(const PData&) = default;
  virtual ~PData() = default;

  virtual uint32_t checkKey() const { return checkKey_; }  // size of the packet file
  virtual uint32_t hashKey() const { return hashKey_; }    // CRC-32 of its contents
  // Older than days, as for messages.
  virtual bool expired(int32_t days, uint16_t today) const;

  // The 60-byte body at the file's current position; missing bytes read as zero. Both throw
  // dupeEx without a file; write returns the length of the body.
  void read(zoClass::zoFile& file);
  // The body at bytes, when the length bytes there hold all of it; false, with nothing changed,
  // when they do not.
  bool read(const uint8_t* bytes, size_t length);
  size_t write(zoClass::zoFile& file) const;

  // Equal keys, the same mark of a packet left by a run (or none), and equal header bytes but
  // the password's, which a database of another program may hold; the day does not count.
  bool operator==(const PData& other) const {
    using zoClass::dbformat::kPktPasswordAt;
    using zoClass::dbformat::kPktPasswordSize;
    return checkKey_ == other.checkKey_ && hashKey_ == other.hashKey_ &&
           leftByRun() == other.leftByRun() &&
           std::equal(header.begin(), header.begin() + kPktPasswordAt, other.header.begin()) &&
           std::equal(header.begin() + kPktPasswordAt + kPktPasswordSize, header.end(),
                      other.header.begin() + kPktPasswordAt + kPktPasswordSize);
  }
  // The header carries the mark of a packet that a run left for the tosser.
  bool leftByRun() const {
    using namespace zoClass::dbformat;
    return header[kPktPasswordAt] == kPktLeftByRunMark &&
           std::all_of(header.begin() + kPktPasswordAt + 1,
                       header.begin() + kPktPasswordAt + kPktPasswordSize,
                       [](uint8_t b) { return b == 0; });
  }

 private:
  uint32_t checkKey_;
  uint32_t hashKey_;

 public:
  uint16_t seenDay;  // day number of the first sighting
  Header header{};   // the packet header as normalised by the packet reader
};

}  // namespace GrandVarok

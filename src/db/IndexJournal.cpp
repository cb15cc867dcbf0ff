/*
 * Packs a Journal into one block of bytes closed by a checksum, and unpacks such a block again.
 * Nothing here touches a file: writing, flushing and replaying are the caller's part. Decoding
 * checks magic, exact length and checksum before it takes any field.
 */
#include "db/IndexJournal.h"

#include <cstring>
#include <utility>

#include "db/DbFormat.h"
#include "db/crc32.h"
#include "lib/coding.h"

namespace zoClass::indexjournal {

std::string nameFor(const std::string& databaseName) { return databaseName + kSuffix; }

std::vector<uint8_t> encode(const Journal& journal) {
  size_t count = journal.slots.size();
  std::vector<uint8_t> out(kHeadSize + kEntrySize * count + kTailSize);
  uint8_t* p = out.data();
  std::memcpy(p, kMagic, sizeof kMagic);
  putU32(p + 4, journal.indexPos);
  putU32(p + 8, journal.size);
  putU32(p + 12, journal.used);
  putU16(p + 16, journal.day);
  putU32(p + 18, static_cast<uint32_t>(count));
  p += kHeadSize;
  for (size_t k = 0; k < count; ++k, p += kEntrySize) {
    putU32(p, journal.slots[k]);
    // The journal must bring 12 bytes for each slot number, as the copy does not check the length
    // of bytes.
    std::memcpy(p + 4, journal.bytes.data() + dbformat::kSlotSize * k, dbformat::kSlotSize);
  }
  putU32(p, crc32(out.data(), static_cast<long>(p - out.data()), 0xFFFFFFFF));
  return out;
}

bool decode(const uint8_t* data, size_t length, Journal* out) {
  if (length < kHeadSize + kTailSize || std::memcmp(data, kMagic, sizeof kMagic) != 0) return false;
  // Held in 64 bits so that the product below cannot wrap: 0x10000000 entries of 16 bytes would
  // come to 0 in 32 bits.
  uint64_t count = getU32(data + 18);
  if (length != kHeadSize + kEntrySize * count + kTailSize) return false;
  size_t body = length - kTailSize;
  if (crc32(data, static_cast<long>(body), 0xFFFFFFFF) != getU32(data + body)) return false;
  // Filled apart from out, which stays untouched whenever false is returned.
  Journal j;
  j.indexPos = getU32(data + 4);
  j.size = getU32(data + 8);
  j.used = getU32(data + 12);
  j.day = getU16(data + 16);
  j.slots.resize(count);
  j.bytes.resize(dbformat::kSlotSize * count);
  const uint8_t* p = data + kHeadSize;
  for (size_t k = 0; k < count; ++k, p += kEntrySize) {
    j.slots[k] = getU32(p);
    std::memcpy(j.bytes.data() + dbformat::kSlotSize * k, p + 4, dbformat::kSlotSize);
  }
  *out = std::move(j);
  return true;
}

}  // namespace zoClass::indexjournal

/*
 * Moves a packet record's day and header between memory and the fixed-size body stored in the
 * packet database; the two keys are not in that body, so they come from the constructor and
 * neither read changes them.
 */
#include "db/PData.h"

#include <algorithm>

#include "db/DbForward.h"
#include "db/zoHashTable.h"
#include "lib/coding.h"
#include "lib/dupeEx.h"

namespace GrandVarok {

namespace f = zoClass::dbformat;

PData::PData(uint32_t hashKey, uint32_t checkKey, uint16_t seenDay)
    : checkKey_(checkKey), hashKey_(hashKey), seenDay(seenDay) {}

bool PData::expired(int32_t days, uint16_t today) const {
  // Signed arithmetic gives a record dated after today a negative age instead of a huge one. With
  // days 30, a record of day 100 is kept on day 130 and expired on day 131.
  int32_t age = static_cast<int32_t>(today) - static_cast<int32_t>(seenDay);
  return age > days;
}

void PData::read(zoClass::zoFile& file) {
  if (!file.isOpen()) throw dupeEx("FILE == 0 in PData::read");
  // Zeroed first because the count returned by file.read is not looked at.
  std::array<uint8_t, f::kPDataSize> body{};
  file.read(body.data(), body.size());
  seenDay = zoClass::getU16(&body[f::kPDataDayAt]);
  std::copy_n(&body[f::kPDataHeaderAt], header.size(), header.begin());
}

bool PData::read(const uint8_t* bytes, size_t length) {
  if (length < f::kPDataSize) return false;
  seenDay = zoClass::getU16(bytes + f::kPDataDayAt);
  std::copy_n(bytes + f::kPDataHeaderAt, header.size(), header.begin());
  return true;
}

size_t PData::write(zoClass::zoFile& file) const {
  if (!file.isOpen()) throw dupeEx("FILE == 0 in PData::write");
  std::array<uint8_t, f::kPDataSize> body{};
  zoClass::putU16(&body[f::kPDataDayAt], seenDay);
  std::copy(header.begin(), header.end(), &body[f::kPDataHeaderAt]);
  file.write(body.data(), body.size());
  return body.size();
}

void PacketDbDeleter::operator()(PacketDb* db) const { delete db; }

}  // namespace GrandVarok

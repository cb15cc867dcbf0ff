/*
 * Turns the body of one message record into fields and back. The two keys are not part of the
 * body, so a record is constructed with its keys first, and reading then replaces only its day,
 * source and path. Reading from a file takes a short body as far as it goes, while reading from
 * memory refuses it whole.
 */
#include "db/DData.h"

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "db/DbFormat.h"
#include "db/DbForward.h"
#include "db/zoHashTable.h"
#include "lib/coding.h"
#include "lib/dupeEx.h"

namespace GrandVarok {

namespace f = zoClass::dbformat;

DData::DData(uint32_t hashKey, uint32_t checkKey, uint16_t seenDay)
    : checkKey_(checkKey), hashKey_(hashKey), seenDay(seenDay) {}

// Both days are widened to signed 32 bits, so a later seenDay gives a negative age. With seenDay
// 70 and today 100 the age is 30: expired for 29 days, kept for 30.
bool DData::expired(int32_t days, uint16_t today) const {
  int32_t age = static_cast<int32_t>(today) - static_cast<int32_t>(seenDay);
  return age > days;
}

void DData::read(zoClass::zoFile& file) {
  if (!file.isOpen()) throw dupeEx("FILE == 0 in DData::read");
  std::array<uint8_t, f::kDDataFixedSize> fixed{};
  file.read(fixed.data(), fixed.size());
  seenDay = zoClass::getU16(&fixed[f::kDDataDayAt]);
  source.zone = zoClass::getU16(&fixed[f::kDDataZoneAt]);
  source.net = zoClass::getU16(&fixed[f::kDDataNetAt]);
  source.node = zoClass::getU16(&fixed[f::kDDataNodeAt]);
  source.point = zoClass::getU16(&fixed[f::kDDataPointAt]);
  size_t n = zoClass::getU16(&fixed[f::kDDataPathLengthAt]);
  std::string text;
  if (n > 0) {
    // At most 65535 bytes, whatever the file says; a text cut by the end of the file is kept
    // as far as it goes.
    text.assign(n, '\0');
    size_t got = file.read(text.data(), n);
    // Drops the stored zero byte: the path 1/2 is stored with n 4 and comes back as three
    // characters.
    text.resize(strnlen(text.data(), got));
  }
  path = zoClass::Str(std::move(text));
}

bool DData::read(const uint8_t* bytes, size_t length) {
  if (length < f::kDDataFixedSize) return false;
  size_t n = zoClass::getU16(bytes + f::kDDataPathLengthAt);
  // The check above keeps this subtraction from wrapping. With 20 bytes there, n may be at most 8.
  if (n > length - f::kDDataFixedSize) return false;
  seenDay = zoClass::getU16(bytes + f::kDDataDayAt);
  source.zone = zoClass::getU16(bytes + f::kDDataZoneAt);
  source.net = zoClass::getU16(bytes + f::kDDataNetAt);
  source.node = zoClass::getU16(bytes + f::kDDataNodeAt);
  source.point = zoClass::getU16(bytes + f::kDDataPointAt);
  const char* text = reinterpret_cast<const char*>(bytes + f::kDDataFixedSize);
  path = zoClass::Str(text, strnlen(text, n));
  return true;
}

size_t DData::write(zoClass::zoFile& file) const {
  if (!file.isOpen()) throw dupeEx("FILE == 0 in DData::write");
  size_t textLength = 0;
  if (!path.absent()) {
    textLength = strnlen(path.c_str(), path.str().size());
    if (textLength > f::kMaxPathText) textLength = f::kMaxPathText;
  }
  // An empty path still takes its zero byte and gives n 1; only an absent one gives 0.
  size_t n = path.absent() ? 0 : textLength + 1;
  // A buffer kept from one record to the next.
  thread_local std::vector<uint8_t> body;
  // Clearing the kept buffer also sets the zero byte after the text, which the copy below leaves
  // out.
  body.assign(f::kDDataFixedSize + n, 0);
  zoClass::putU16(&body[f::kDDataDayAt], seenDay);
  zoClass::putU16(&body[f::kDDataZoneAt], source.zone);
  zoClass::putU16(&body[f::kDDataNetAt], source.net);
  zoClass::putU16(&body[f::kDDataNodeAt], source.node);
  zoClass::putU16(&body[f::kDDataPointAt], source.point);
  zoClass::putU16(&body[f::kDDataPathLengthAt], static_cast<uint16_t>(n));
  if (textLength > 0) std::memcpy(&body[f::kDDataFixedSize], path.c_str(), textLength);
  file.write(body.data(), body.size());
  return body.size();
}

void MessageDbDeleter::operator()(MessageDb* db) const { delete db; }

}  // namespace GrandVarok

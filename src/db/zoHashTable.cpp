// The persistent hash table of both dupe databases; see db/zoHashTable.h.
#include "db/zoHashTable.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "db/DData.h"
#include "db/PData.h"

namespace zoClass {

template <class K, class T>
SlotArray zoHashTable<K, T>::newSlots(uint64_t count, bool uninitialised) {
  if (count == 0 || count > kMaxSlots) throw zoHTException(kHtNoMemory);
  SlotArray slots = SlotArray::make(static_cast<uint32_t>(count), uninitialised);
  if (!slots.valid()) throw zoHTException(kHtNoMemory);
  return slots;
}

template <class K, class T>
void zoHashTable<K, T>::writeHeader(zoFile& file, uint16_t day, uint32_t indexPos) {
  // Day stamp and index position in one write, so that the index position on disk is always
  // either the old or the new one.
  uint8_t bytes[dbformat::kHeaderSize - dbformat::kDayStampAt];
  putU16(bytes, day);
  putU32(bytes + (dbformat::kIndexPosAt - dbformat::kDayStampAt), indexPos);
  file.seek(static_cast<long>(dbformat::kDayStampAt), SEEK_SET);
  file.write(bytes, sizeof bytes);
  // On the disk before anything that relies on it is written: the header never points at an
  // index that a power cut could lose, nor is a block it points at overwritten before it
  // points elsewhere.
  file.sync();
}

template <class K, class T>
void zoHashTable<K, T>::writeIndex(zoFile& file, long pos, const SlotArray& slots, uint32_t used,
                                   uint32_t first, uint32_t end) {
  uint8_t head[dbformat::kIndexHeadSize];
  putU32(head, slots.count());
  putU32(head + 4, used);
  file.seek(pos, SEEK_SET);
  file.write(head, sizeof head);
  if (end > slots.count()) end = slots.count();
  if (first < end) {
    size_t skip = dbformat::kSlotSize * static_cast<size_t>(first);
    if (first > 0) file.seek(pos + static_cast<long>(dbformat::kIndexHeadSize + skip), SEEK_SET);
    file.write(slots.bytes() + skip, dbformat::kSlotSize * static_cast<size_t>(end - first));
  }
  file.sync();  // the bodies and the index are on the disk before a header points at them
  atEnd_ = false;
}

template <class K, class T>
zoHashTable<K, T>::zoHashTable(const char* fileName, int32_t initialSize, int32_t growBy)
    : initialSize_(initialSize > 0 ? initialSize : 1), growBy_(growBy > 0 ? growBy : 1) {
  try {
    fileName_ = fileName ? fileName : "";
  } catch (const std::bad_alloc&) {
    throw zoHTException(kHtNoMemory);
  }
  bool opened = false;
  try {
    file_ = zoFile(fileName_.c_str(), "r+b", "w");
    opened = true;
  } catch (const zoExcStream& e) {
    // Only a missing file is created. Anything else (above all another run holding the lock)
    // is refused here, so that nothing can truncate a file that exists.
    if (e.errNum() != ENOENT) throw zoHTException(kHtCannotCreate);
  }
  if (opened)
    load();
  else
    create();
  // A pack that a kill interrupted left its temporary file; the database is locked now, so no
  // pack is running.
  DosStr leftover(fileName_.c_str());
  leftover.changeExt(dbformat::kPackExtension);
  platform::removeFile(leftover.c_str());
}

template <class K, class T>
void zoHashTable<K, T>::create() {
  SlotArray slots = newSlots(static_cast<uint64_t>(initialSize_));
  try {
    file_ = zoFile(fileName_.c_str(), "w+b", "w");
  } catch (const zoExcStream&) {
    throw zoHTException(kHtCannotCreate);
  }
  initialise(std::move(slots));
}

template <class K, class T>
void zoHashTable<K, T>::initialise(SlotArray slots) {
  slots_ = std::move(slots);
  size_ = slots_.count();
  used_ = 0;
  indexOffset_ = 0;
  dayStamp_ = dayNumber();
  uint8_t header[dbformat::kHeaderSize];
  std::memcpy(header, dbformat::kMagic, sizeof dbformat::kMagic);
  putU16(header + dbformat::kDayStampAt, dayStamp_);
  putU32(header + dbformat::kIndexPosAt, dbformat::kIndexOpen);
  try {
    file_.seek(0, SEEK_SET);
    file_.write(header, sizeof header);
    file_.flush();
  } catch (const zoExcStream&) {
    throw zoHTException(kHtCannotCreate);
  }
  fileEnd_ = static_cast<long>(dbformat::kHeaderSize);
  atEnd_ = true;
  dirty_ = true;
}

template <class K, class T>
void zoHashTable<K, T>::load() {
  namespace f = dbformat;
  long fileSize;
  uint8_t header[f::kHeaderSize];
  size_t got;
  try {
    file_.seek(0, SEEK_END);
    fileSize = file_.tell();
    file_.seek(0, SEEK_SET);
    got = file_.read(header, sizeof header);
  } catch (const zoExcStream&) {
    throw zoHTException(kHtBadFormat);
  }
  if (fileSize == 0) {
    // Created by a run that was killed before its header reached the file: nothing in it yet.
    initialise(newSlots(static_cast<uint64_t>(initialSize_)));
    return;
  }
  if (got < sizeof f::kMagic || std::memcmp(header, f::kMagic, sizeof f::kMagic) != 0 ||
      got < sizeof header)
    throw zoHTException(kHtBadFormat);
  dayStamp_ = getU16(header + f::kDayStampAt);
  uint32_t pos = getU32(header + f::kIndexPosAt);
  fileEnd_ = fileSize;

  if (pos == f::kIndexOpen) {
    // Created by a run that never wrote back: its bodies have no slots, so it is an empty
    // database of the initial size. Its day stamp stays as created.
    slots_ = newSlots(static_cast<uint64_t>(initialSize_));
    size_ = slots_.count();
    used_ = 0;
    indexOffset_ = 0;
    dirty_ = true;
    return;
  }
  uint64_t total = static_cast<uint64_t>(fileSize);
  if (pos < f::kHeaderSize || pos + f::kIndexHeadSize > total) throw zoHTException(kHtBadFormat);
  uint8_t head[f::kIndexHeadSize];
  try {
    file_.seek(static_cast<long>(pos), SEEK_SET);
    got = file_.read(head, sizeof head);
  } catch (const zoExcStream&) {
    throw zoHTException(kHtBadFormat);
  }
  if (got < sizeof head) throw zoHTException(kHtBadFormat);
  uint32_t size = getU32(head);
  uint32_t used = getU32(head + 4);
  // The slots must be in the file before anything is allocated for them: a damaged count
  // must not ask for gigabytes.
  if (size == 0 || f::kSlotSize * static_cast<uint64_t>(size) > total - pos - f::kIndexHeadSize)
    throw zoHTException(kHtBadFormat);

  SlotArray slots = newSlots(size, true);
  try {
    got = file_.read(slots.bytes(), slots.byteSize());
  } catch (const zoExcStream&) {
    throw zoHTException(kHtBadFormat);
  }
  if (got < slots.byteSize()) throw zoHTException(kHtBadFormat);
  // Every body must lie behind the header and inside the file. Checked without branches
  // (empty slots come in no order, and guessing them wrong would cost more than the read):
  // the highest offset, and the lowest one but 0, which wraps to the highest value of all.
  uint32_t highest = 0, lowestLessOne = 0xFFFFFFFF;
  for (uint32_t i = 0; i < size; ++i) {
    uint32_t offset = slots.offset(i);
    highest = std::max(highest, offset);
    lowestLessOne = std::min(lowestLessOne, offset - 1);
  }
  if (highest >= total || (highest != 0 && lowestLessOne + 1 < f::kHeaderSize))
    throw zoHTException(kHtBadFormat);
  slots_ = std::move(slots);
  size_ = size;
  used_ = used;
  indexOffset_ = pos;
  dirty_ = false;
}

template <class K, class T>
zoHashTable<K, T>::~zoHashTable() {
  try {
    writeBack();
  } catch (...) {
    // Nothing can be reported from here; the file keeps the last index it pointed at.
  }
}

template <class K, class T>
void zoHashTable<K, T>::writeBack() {
  if (!file_.isOpen()) return;
  settleSlots();
  dayStamp_ = dayNumber();
  file_.flush();  // the bodies reach the file before any index that points at them
  if (indexOffset_ > 0 && !indexMoved_) {
    if (dirty_) {
      // In place, over the old block. Overwriting it directly could leave half-written slots
      // behind a kill, so the header points at a whole copy behind the last body meanwhile,
      // and the copy is cut off again at the end. Only the slots set in this run differ from
      // the old block.
      long end = fileEnd_;
      writeIndex(file_, end, slots_, used_);
      writeHeader(file_, dayStamp_, static_cast<uint32_t>(end));
      writeIndex(file_, static_cast<long>(indexOffset_), slots_, used_, changedFirst_, changedEnd_);
      writeHeader(file_, dayStamp_, indexOffset_);
      file_.truncate(end);
    } else {
      // The stored index is the one in memory: only the day changes.
      writeHeader(file_, dayStamp_, indexOffset_);
    }
  } else {
    long end = fileEnd_;
    writeIndex(file_, end, slots_, used_);
    writeHeader(file_, dayStamp_, static_cast<uint32_t>(end));
    indexOffset_ = static_cast<uint32_t>(end);
    fileEnd_ = end + static_cast<long>(dbformat::kIndexHeadSize + slots_.byteSize());
  }
  indexMoved_ = false;
  dirty_ = false;
  changedFirst_ = UINT32_MAX;
  changedEnd_ = 0;
  atEnd_ = false;
}

template <class K, class T>
bool zoHashTable<K, T>::readMatches(const T& probe, uint32_t hashKey, uint32_t checkKey,
                                    uint32_t offset, T& out) {
  if (unflushed_) {
    file_.flush();
    unflushed_ = false;
  }
  T stored(static_cast<K>(hashKey), static_cast<K>(checkKey));
  BodyReader body(file_, static_cast<long>(offset));
  stored.read(body);
  if (!(probe == stored)) return false;
  out = stored;
  return true;
}

template <class K, class T>
uint32_t zoHashTable<K, T>::find(const T& probe, T& out) {
  uint32_t hashKey = static_cast<uint32_t>(probe.hashKey());
  uint32_t checkKey = static_cast<uint32_t>(probe.checkKey());
  uint32_t size = slots_.count();
  uint32_t home = hashKey % size, i = home;
  // While deferred, the first match is the one that comes first in slot order, as that is
  // the one the re-placed index meets first: a match behind the wrap to slot 0 wins over one
  // before it.
  uint32_t found = 0;
  for (uint32_t n = 0; n < size; ++n) {
    uint32_t offset = slots_.offset(i);
    if (offset == 0) break;
    if (slots_.hashKey(i) == hashKey && slots_.checkKey(i) == checkKey &&
        (found == 0 || i < home) && readMatches(probe, hashKey, checkKey, offset, out)) {
      if (!deferred_ || i < home) return offset;
      found = offset;
    }
    if (++i == size) i = 0;
  }
  if (found != 0 || !deferred_) return found;
  return added_.find(hashKey, checkKey, [&](uint32_t offset) {
    return readMatches(probe, hashKey, checkKey, offset, out);
  });
}

template <class K, class T>
void zoHashTable<K, T>::prefetch(uint32_t hashKey) const {
  __builtin_prefetch(slots_.bytes() + dbformat::kSlotSize * (hashKey % slots_.count()));
  if (deferred_) added_.prefetch(hashKey);
}

template <class K, class T>
void zoHashTable<K, T>::beginGrowth() {
  uint64_t grown = static_cast<uint64_t>(size_) + static_cast<uint64_t>(growBy_);
  if (grown > kMaxSlots) throw zoHTException(kHtNoMemory);
  uint32_t count = 0;
  for (uint32_t i = 0; i < size_; ++i) count += slots_.offset(i) != 0;
  size_ = static_cast<uint32_t>(grown);
  used_ = count;
  deferred_ = true;
  indexMoved_ = true;
  dirty_ = true;
}

template <class K, class T>
SlotArray zoHashTable<K, T>::placedSlots() const {
  SlotArray placed = newSlots(size_);
  // The homes a few records ahead are fetched while the current one is placed.
  constexpr uint32_t kAhead = 16;
  auto fetch = [&](uint32_t hashKey) {
    __builtin_prefetch(placed.bytes() + dbformat::kSlotSize * (hashKey % size_), 1);
  };
  uint32_t baseSize = slots_.count();
  for (uint32_t i = 0; i < baseSize; ++i) {
    if (i + kAhead < baseSize && slots_.offset(i + kAhead) != 0) fetch(slots_.hashKey(i + kAhead));
    uint32_t offset = slots_.offset(i);
    if (offset == 0) continue;
    uint32_t hashKey = slots_.hashKey(i);
    placed.set(placed.firstEmpty(hashKey), slots_.checkKey(i), hashKey, offset);
  }
  uint32_t count = added_.count();
  for (uint32_t k = 0; k < count; ++k) {
    if (k + kAhead < count) fetch(added_.hashKey(k + kAhead));
    uint32_t hashKey = added_.hashKey(k);
    placed.set(placed.firstEmpty(hashKey), added_.checkKey(k), hashKey, added_.offset(k));
  }
  return placed;
}

template <class K, class T>
const SlotArray& zoHashTable<K, T>::storedSlots() const {
  if (!deferred_) return slots_;
  if (!view_.valid()) view_ = placedSlots();
  return view_;
}

template <class K, class T>
void zoHashTable<K, T>::settleSlots() {
  if (!deferred_) return;
  view_ = SlotArray();
  added_.dropIndex();  // the memory goes to the new index
  slots_ = placedSlots();
  added_.clear();
  deferred_ = false;
}

template <class K, class T>
void zoHashTable<K, T>::insert(const T& record) {
  uint32_t hashKey = static_cast<uint32_t>(record.hashKey());
  uint32_t checkKey = static_cast<uint32_t>(record.checkKey());
  bool full = static_cast<uint64_t>(used_) * 5 > static_cast<uint64_t>(size_) * 4;
  if (full && deferred_) {
    uint64_t grown = static_cast<uint64_t>(size_) + static_cast<uint64_t>(growBy_);
    if (grown > kMaxSlots) throw zoHTException(kHtNoMemory);
    size_ = static_cast<uint32_t>(grown);
  } else if (full) {
    beginGrowth();
  }
  uint32_t i = 0;
  if (!deferred_) {
    i = slots_.firstEmpty(hashKey);
    // Only a file whose used count was short of its occupied slots gets here.
    if (i == size_) beginGrowth();
  }
  if (deferred_ && !added_.reserveOne()) throw zoHTException(kHtNoMemory);
  view_ = SlotArray();
  if (!atEnd_) file_.seek(fileEnd_, SEEK_SET);
  long offset = fileEnd_;
  atEnd_ = false;
  fileEnd_ += static_cast<long>(record.write(file_));
  atEnd_ = true;
  unflushed_ = true;
  ++used_;
  dirty_ = true;
  if (deferred_) {
    added_.add(checkKey, hashKey, static_cast<uint32_t>(offset));
    return;
  }
  slots_.set(i, checkKey, hashKey, static_cast<uint32_t>(offset));
  if (i < changedFirst_) changedFirst_ = i;
  if (i >= changedEnd_) changedEnd_ = i + 1;
}

template <class K, class T>
void zoHashTable<K, T>::pack(int32_t days) {
  namespace f = dbformat;
  settleSlots();
  SlotArray packed = newSlots(size_);
  DosStr tempName(fileName_.c_str());
  tempName.changeExt(f::kPackExtension);
  zoFile temp;
  try {
    temp = zoFile(tempName.c_str(), "w+b", "w");
  } catch (const zoExcStream&) {
    throw zoHTException(kHtCannotPack);
  }
  TempFile guard(tempName.str());

  uint16_t day = dayNumber();
  uint32_t kept = 0;
  long indexPos;
  try {
    uint8_t header[f::kHeaderSize];
    std::memcpy(header, f::kMagic, sizeof f::kMagic);
    putU16(header + f::kDayStampAt, day);
    putU32(header + f::kIndexPosAt, f::kIndexOpen);
    temp.write(header, sizeof header);
    long pos = static_cast<long>(f::kHeaderSize);
    atEnd_ = false;
    for (uint32_t i = 0; i < size_; ++i) {
      uint32_t offset = slots_.offset(i);
      if (offset == 0) continue;
      uint32_t hashKey = slots_.hashKey(i), checkKey = slots_.checkKey(i);
      T record(static_cast<K>(hashKey), static_cast<K>(checkKey));
      file_.seek(static_cast<long>(offset), SEEK_SET);
      record.read(file_);
      if (record.expired(days)) continue;
      packed.set(packed.firstEmpty(hashKey), checkKey, hashKey, static_cast<uint32_t>(pos));
      pos += static_cast<long>(record.write(temp));
      ++kept;
    }
    indexPos = pos;
    writeIndex(temp, indexPos, packed, kept);
    writeHeader(temp, day, static_cast<uint32_t>(indexPos));
  } catch (const zoExcStream&) {
    throw zoHTException(kHtCannotPack);  // the old file and table are untouched
  }
  long tempEnd = indexPos + static_cast<long>(f::kIndexHeadSize + packed.byteSize());

  slots_ = std::move(packed);
  used_ = kept;
  indexOffset_ = static_cast<uint32_t>(indexPos);
  indexMoved_ = false;
  dirty_ = false;
  changedFirst_ = UINT32_MAX;
  changedEnd_ = 0;
  dayStamp_ = day;

  // The packed file takes the database's permissions, but stays writable for the next run.
  unsigned mode;
  if (platform::fileMode(fileName_.c_str(), &mode)) platform::setFileMode(tempName.c_str(), mode);
  platform::clearReadOnly(tempName.c_str());

  // The packed file replaces the database in one step while both are open and locked, so no
  // moment exists in which the name is missing or open to another writer. Its data is on the
  // disk already (its header was written last, and synced).
  if (platform::replaceFile(tempName.c_str(), fileName_.c_str()) != 0) {
    file_.close();
    DosStr(fileName_.c_str()).remove();
    // From here on the temporary file may hold the only copy of the kept records.
    guard.release();
    if (DosStr::rename(tempName.c_str(), fileName_.c_str()) != 0) {
      temp.close();
      throw zoHTException(kHtCannotPack);
    }
  }
  guard.release();
  platform::syncDirectory(DosStr(fileName_.c_str()).dirPart().c_str());
  file_.close();
  file_ = temp;
  fileEnd_ = tempEnd;
  atEnd_ = false;
}

template class zoHashTable<uint32_t, GrandVarok::DData>;
template class zoHashTable<uint32_t, GrandVarok::PData>;

}  // namespace zoClass

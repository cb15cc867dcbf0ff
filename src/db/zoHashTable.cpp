// The persistent hash table of both dupe databases; see db/zoHashTable.h.
#include "db/zoHashTable.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "db/DData.h"
#include "db/IndexJournal.h"
#include "db/PData.h"

namespace zoClass {

namespace {

// The buffer of the database file's stream. Records are appended through it, and a run that
// adds tens of thousands of them writes them in pieces of this size.
constexpr size_t kAppendBuffer = 64 * 1024;

template <class S>
void putSlot(uint8_t* at, const S& slot) {
  putU32(at + dbformat::kSlotCheckKeyAt, slot.checkKey);
  putU32(at + dbformat::kSlotHashKeyAt, slot.hashKey);
  putU32(at + dbformat::kSlotOffsetAt, slot.offset);
}

// Sorts slot numbers into ascending order: by their bytes when there are many.
void sortSlotNumbers(std::vector<uint32_t>& numbers) {
  if (numbers.size() < 1024)
    std::sort(numbers.begin(), numbers.end());
  else
    sortBySlot(numbers, [](uint32_t n) { return n; });
}

}  // namespace

template <class K, class T>
SlotArray zoHashTable<K, T>::newSlots(uint64_t count, bool uninitialised) {
  if (count == 0 || count > kMaxSlots) throw zoHTException(kHtNoMemory);
  SlotArray slots = SlotArray::make(static_cast<uint32_t>(count), uninitialised);
  if (!slots.valid()) throw zoHTException(kHtNoMemory);
  return slots;
}

template <class K, class T>
void zoHashTable<K, T>::writeHeader(zoFile& file, uint16_t day, uint32_t indexPos, bool sync) {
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
  if (sync) file.sync();
}

template <class K, class T>
void zoHashTable<K, T>::writeIndex(zoFile& file, long pos, const SlotArray& slots, uint32_t used) {
  uint8_t head[dbformat::kIndexHeadSize];
  putU32(head, slots.count());
  putU32(head + 4, used);
  file.seek(pos, SEEK_SET);
  file.write(head, sizeof head);
  file.write(slots.bytes(), slots.byteSize());
  file.sync();  // the bodies and the index are on the disk before a header points at them
  atEnd_ = false;
}

template <class K, class T>
zoHashTable<K, T>::zoHashTable(const char* fileName, int32_t initialSize, int32_t growBy,
                               uint16_t today)
    : initialSize_(initialSize > 0 ? initialSize : 1),
      growBy_(growBy > 0 ? growBy : 1),
      today_(today) {
  try {
    fileName_ = fileName ? fileName : "";
  } catch (const std::bad_alloc&) {
    throw zoHTException(kHtNoMemory);
  }
  bool opened = false;
  try {
    openFile("r+b");
    opened = true;
  } catch (const zoExcStream& e) {
    // Only a missing file is created. Anything else (above all another run holding the lock)
    // is refused here, so that nothing can truncate a file that exists.
    if (e.errNum() != ENOENT) throw zoHTException(kHtCannotCreate);
  }
  if (!opened && adoptPackedCopy()) {
    try {
      openFile("r+b");
      opened = true;
    } catch (const zoExcStream&) {
      throw zoHTException(kHtCannotCreate);
    }
  }
  if (opened) {
    replayJournal();
    load();
  } else {
    create();
  }
  // A pack that a kill interrupted left its temporary file; the database is locked now, so no
  // pack is running.
  DosStr leftover(fileName_.c_str());
  leftover.changeExt(dbformat::kPackExtension);
  platform::removeFile(leftover.c_str());
}

template <class K, class T>
bool zoHashTable<K, T>::adoptPackedCopy() {
  namespace f = dbformat;
  DosStr packed(fileName_.c_str());
  packed.changeExt(f::kPackExtension);
  if (!platform::exists(packed.c_str())) return false;
  // Whole once its header points at its index, which is written (and flushed) last.
  bool whole = false;
  try {
    zoFile in(packed.c_str(), "rb", "w");
    uint8_t header[f::kHeaderSize], head[f::kIndexHeadSize];
    in.seek(0, SEEK_END);
    uint64_t total = static_cast<uint64_t>(in.tell());
    if (in.readAt(0, header, sizeof header) == sizeof header &&
        std::memcmp(header, f::kMagic, sizeof f::kMagic) == 0) {
      uint64_t pos = getU32(header + f::kIndexPosAt);
      whole = pos != f::kIndexOpen && pos >= f::kHeaderSize && pos + sizeof head <= total &&
              in.readAt(static_cast<long>(pos), head, sizeof head) == sizeof head &&
              getU32(head) != 0 &&
              pos + sizeof head + f::kSlotSize * uint64_t{getU32(head)} <= total;
    }
  } catch (const zoExcStream&) {
    return false;
  }
  if (!whole || DosStr::rename(packed.c_str(), fileName_.c_str()) != 0) return false;
  platform::syncDirectory(DosStr(fileName_.c_str()).dirPart().c_str());
  return true;
}

template <class K, class T>
void zoHashTable<K, T>::openFile(const char* mode) {
  file_ = zoFile(fileName_.c_str(), mode, "w");
  file_.setBuffer(kAppendBuffer);
}

template <class K, class T>
void zoHashTable<K, T>::create() {
  SlotArray slots = newSlots(static_cast<uint64_t>(initialSize_));
  try {
    openFile("w+b");
  } catch (const zoExcStream&) {
    throw zoHTException(kHtCannotCreate);
  }
  // A journal left beside a database that is gone belongs to no index of this file.
  platform::removeFile(indexjournal::nameFor(fileName_).c_str());
  initialise(std::move(slots));
}

template <class K, class T>
void zoHashTable<K, T>::initialise(SlotArray slots) {
  slots_ = std::move(slots);
  size_ = slots_.count();
  used_ = 0;
  indexOffset_ = 0;
  dayStamp_ = today_;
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
    throw zoHTException(kHtBadFormat, "it cannot be read");
  }
  if (fileSize == 0) {
    // Created by a run that was killed before its header reached the file: nothing in it yet.
    initialise(newSlots(static_cast<uint64_t>(initialSize_)));
    return;
  }
  if (got < sizeof f::kMagic || std::memcmp(header, f::kMagic, sizeof f::kMagic) != 0 ||
      got < sizeof header)
    throw zoHTException(kHtBadFormat, "it does not begin with the header of a database");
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
  loadIndex(pos, fileSize);
}

template <class K, class T>
void zoHashTable<K, T>::loadIndex(uint32_t pos, long fileSize) {
  namespace f = dbformat;
  uint64_t total = static_cast<uint64_t>(fileSize);
  if (pos < f::kHeaderSize || pos + f::kIndexHeadSize > total)
    throw zoHTException(kHtBadFormat, "its header points outside the file for its index");
  size_t got;
  uint8_t head[f::kIndexHeadSize];
  try {
    file_.seek(static_cast<long>(pos), SEEK_SET);
    got = file_.read(head, sizeof head);
  } catch (const zoExcStream&) {
    throw zoHTException(kHtBadFormat, "its index cannot be read");
  }
  if (got < sizeof head) throw zoHTException(kHtBadFormat, "its index is cut short");
  uint32_t size = getU32(head);
  uint32_t used = getU32(head + 4);
  // The slots must be in the file before anything is allocated for them: a damaged count
  // must not ask for gigabytes.
  if (size == 0 || f::kSlotSize * static_cast<uint64_t>(size) > total - pos - f::kIndexHeadSize)
    throw zoHTException(kHtBadFormat, "its index is cut short");

  size_ = size;
  used_ = used;
  indexOffset_ = pos;
  openedLength_ = fileSize;
  dirty_ = false;
  // Mapped, the bodies that lookups hit are read from memory, and a large index is looked at
  // where it lies; a file system that cannot map gets the index read whole.
  fileView_ = platform::FileView::map(file_.stream(), total, true);
  if (fileView_.valid() && f::kIndexHeadSize + f::kSlotSize * uint64_t{size} > kWholeIndexBytes) {
    slots_ = SlotArray::view(fileView_.data() + pos + f::kIndexHeadSize, size);
    mapped_ = true;
    return;
  }
  readIndex(pos, size);
}

template <class K, class T>
void zoHashTable<K, T>::readIndex(uint32_t pos, uint32_t size) {
  namespace f = dbformat;
  slots_ = newSlots(size, true);
  size_t bytes = slots_.byteSize();
  size_t got;
  try {
    got = file_.readAt(static_cast<long>(pos + f::kIndexHeadSize), slots_.writable(), bytes);
  } catch (const zoExcStream&) {
    throw zoHTException(kHtBadFormat, "its index cannot be read");
  }
  if (got < bytes) throw zoHTException(kHtBadFormat, "its index is cut short");
  // Every body must lie behind the header and inside the file. Checked without branches
  // (empty slots come in no order, and guessing them wrong would cost more than the read):
  // the highest offset, and the lowest one but 0, which wraps to the highest value of all.
  uint32_t highest = 0, lowestLessOne = 0xFFFFFFFF;
  for (uint32_t i = 0; i < size; ++i) {
    uint32_t offset = slots_.offset(i);
    highest = std::max(highest, offset);
    lowestLessOne = std::min(lowestLessOne, offset - 1);
  }
  if (highest >= static_cast<uint64_t>(openedLength_) ||
      (highest != 0 && lowestLessOne + 1 < f::kHeaderSize))
    throw zoHTException(kHtBadFormat, "its index points outside the file for a record");
}

template <class K, class T>
void zoHashTable<K, T>::checkStoredOffset(uint32_t offset) const {
  if (offset < dbformat::kHeaderSize || offset >= static_cast<uint64_t>(openedLength_))
    throw zoHTException(kHtBadFormat, "its index points outside the file for a record");
}

template <class K, class T>
void zoHashTable<K, T>::failIfCut() {
  if (!cut_ && !fileView_.cut()) return;
  cut_ = true;
  throw zoHTException(kHtBadFormat, "another program cut it short while it was in use");
}

template <class K, class T>
void zoHashTable<K, T>::rememberEmpty(uint32_t hashKey, uint32_t slot) {
  if (emptyAfter_.empty()) {
    try {
      emptyAfter_.assign(kEmptyHintSets, EmptyHints{});
    } catch (const std::bad_alloc&) {
      return;  // a hint is only a shortcut
    }
  }
  EmptyHint* set = emptyAfter_[hashKey & (kEmptyHintSets - 1)].hint;
  // The hint of the same key, or else the oldest, makes way.
  int last = 0;
  while (last < 3 && set[last].slotPlusOne != 0 && set[last].hashKey != hashKey) ++last;
  for (int w = last; w > 0; --w) set[w] = set[w - 1];
  set[0] = EmptyHint{hashKey, slot + 1};
}

template <class K, class T>
uint32_t zoHashTable<K, T>::firstEmptyStored(uint32_t hashKey) const {
  if (!mapped_) return slots_.firstEmpty(hashKey);
  uint32_t count = slots_.count();
  uint32_t i = hashKey % count;
  if (!emptyAfter_.empty()) {
    for (const EmptyHint& hint : emptyAfter_[hashKey & (kEmptyHintSets - 1)].hint) {
      if (hint.slotPlusOne == 0 || hint.hashKey != hashKey) continue;
      // Every slot before it in the probe was taken then, and still is.
      i = hint.slotPlusOne - 1;
      if (filled_.find(i) == nullptr) return i;
      break;
    }
  }
  for (uint32_t n = 0; n < count; ++n) {
    if (slotAt(i).offset == 0) return i;
    if (++i == count) i = 0;
  }
  return count;
}

template <class K, class T>
void zoHashTable<K, T>::replayJournal() {
  std::string name = indexjournal::nameFor(fileName_);
  if (!platform::exists(name.c_str())) return;
  indexjournal::Journal journal;
  if (readIndexJournal(name, journal)) completeFromJournal(journal);
  // Whole and replayed, or cut before anything in place changed.
  platform::removeFile(name.c_str());
  platform::syncDirectory(DosStr(fileName_.c_str()).dirPart().c_str());
}

template <class K, class T>
bool zoHashTable<K, T>::readIndexJournal(const std::string& name, indexjournal::Journal& journal) {
  try {
    zoFile in(name.c_str(), "rb");
    in.seek(0, SEEK_END);
    long length = in.tell();
    if (length <= 0 || static_cast<uint64_t>(length) > 0xFFFFFFFFull) return false;
    std::vector<uint8_t> bytes(static_cast<size_t>(length));
    return in.readAt(0, bytes.data(), bytes.size()) == bytes.size() &&
           indexjournal::decode(bytes.data(), bytes.size(), &journal);
  } catch (const zoExcStream&) {
    // A journal that cannot be read may hold what makes the index whole.
    throw zoHTException(kHtBadFormat, "its index journal cannot be read");
  } catch (const std::bad_alloc&) {
    throw zoHTException(kHtNoMemory);
  }
}

template <class K, class T>
void zoHashTable<K, T>::completeFromJournal(const indexjournal::Journal& journal) {
  namespace f = dbformat;
  try {
    file_.seek(0, SEEK_END);
    uint64_t total = static_cast<uint64_t>(file_.tell());
    uint8_t header[f::kHeaderSize], head[f::kIndexHeadSize];
    uint64_t pos = journal.indexPos;
    // The journal belongs to the index block the header points at; one of another block
    // (which cannot be left by this program) is dropped.
    bool ours = file_.readAt(0, header, sizeof header) == sizeof header &&
                std::memcmp(header, f::kMagic, sizeof f::kMagic) == 0 &&
                getU32(header + f::kIndexPosAt) == journal.indexPos && pos >= f::kHeaderSize &&
                pos + f::kIndexHeadSize <= total &&
                file_.readAt(static_cast<long>(pos), head, sizeof head) == sizeof head &&
                getU32(head) == journal.size && journal.size != 0 &&
                pos + f::kIndexHeadSize + f::kSlotSize * uint64_t{journal.size} <= total;
    if (!ours) return;
    for (size_t k = 0; k < journal.slots.size(); ++k) {
      uint32_t offset = getU32(journal.bytes.data() + f::kSlotSize * k + f::kSlotOffsetAt);
      if (journal.slots[k] >= journal.size ||
          (offset != 0 && (offset < f::kHeaderSize || offset >= total)))
        throw zoHTException(kHtBadFormat, "its index journal points outside the file");
    }
    for (size_t k = 0; k < journal.slots.size(); ++k)
      file_.writeAt(
          static_cast<long>(pos + f::kIndexHeadSize + f::kSlotSize * uint64_t{journal.slots[k]}),
          journal.bytes.data() + f::kSlotSize * k, f::kSlotSize);
    putU32(head, journal.size);
    putU32(head + 4, journal.used);
    file_.writeAt(static_cast<long>(pos), head, sizeof head);
    writeHeader(file_, journal.day, journal.indexPos, false);
    file_.sync();
  } catch (const zoExcStream&) {
    // The journal stays for the next try.
    throw zoHTException(kHtBadFormat, "its index journal cannot be completed");
  }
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
  if (writeFailed_) throw zoExcStream(zoExcStream::kWrite, writeFailed_);
  try {
    writeBackNow();
  } catch (const zoExcStream& e) {
    // What the disk holds of this write-back is unknown (a flush that fails may have lost
    // pages): it is not tried again. The header points at an index that is whole, or the
    // index journal makes it whole at the next opening.
    refuseWrites(e);
    throw;
  }
}

template <class K, class T>
void zoHashTable<K, T>::writeBackNow() {
  failIfCut();
  settleSlots();
  bool sameDay = dayStamp_ == today_;
  dayStamp_ = today_;
  flushBodies();  // the bodies reach the file before any index that points at them
  if (indexOffset_ > 0 && !indexMoved_) {
    if (dirty_)
      writeChangedInPlace();
    else if (!sameDay)
      writeHeader(file_, dayStamp_, indexOffset_);  // only the day changes
    // Else the file holds all of it already, and is left untouched.
  } else if (indexOffset_ > 0 && deadSpacePilesUp()) {
    // The grown index cannot take the room of the block it replaces (that one is smaller, and
    // the run's bodies lie behind it): rather than leave one more dead block behind, the file is
    // packed, which writes the index too.
    pack(dueDays_ > 0 ? dueDays_ : std::numeric_limits<int32_t>::max());
  } else {
    long end = fileEnd_;
    if (static_cast<uint64_t>(end) == dbformat::kIndexOpen) ++end;  // see hasRoom
    writeIndex(file_, end, slots_, used_);
    writeHeader(file_, dayStamp_, static_cast<uint32_t>(end));
    indexOffset_ = static_cast<uint32_t>(end);
    fileEnd_ = end + static_cast<long>(dbformat::kIndexHeadSize + slots_.byteSize());
  }
  indexMoved_ = false;
  dirty_ = false;
  changed_.clear();
  atEnd_ = false;
}

template <class K, class T>
void zoHashTable<K, T>::writeChangedInPlace() {
  namespace f = dbformat;
  namespace j = indexjournal;
  size_t n = changed_.size();
  std::vector<uint8_t> bytes;
  j::Journal journal;
  try {
    journal.bytes.resize(f::kSlotSize * n);
    changedSlots(journal.bytes.data());
    journal.indexPos = indexOffset_;
    journal.size = slots_.count();
    journal.used = used_;
    journal.day = dayStamp_;
    journal.slots = changed_;
    bytes = j::encode(journal);
  } catch (const std::bad_alloc&) {
    throw zoHTException(kHtNoMemory);
  }
  std::string name = j::nameFor(fileName_);
  DosStr dir = DosStr(fileName_.c_str()).dirPart();
  // The bodies that the changed slots point at are on the disk before the journal can put
  // the slots in place.
  file_.sync();
  {
    TempFile guard(name);  // a journal not wholly on the disk is of no use
    zoFile out(name.c_str(), "wb");
    out.write(bytes.data(), bytes.size());
    out.sync();
    out.close();
    if (!platform::syncDirectory(dir.c_str()))
      throw zoExcStream(zoExcStream::kWrite, errno ? errno : EIO);
    guard.release();
  }
  // From here a kill leaves the journal, and the next opening completes what follows. So does
  // a failure: the table lets go of the file, and nothing of this run writes to it again.
  try {
    writeSlotsInPlace(journal.bytes.data());
  } catch (...) {
    file_.close();
    throw;
  }
  platform::removeFile(name.c_str());
  // Removed for good before a later write-back can change the block in another way.
  if (!platform::syncDirectory(dir.c_str()))
    throw zoExcStream(zoExcStream::kWrite, errno ? errno : EIO);
}

template <class K, class T>
void zoHashTable<K, T>::changedSlots(uint8_t* bytes) {
  namespace f = dbformat;
  size_t n = changed_.size();
  if (mapped_ && filled_.count() == n) {
    // The changed slots of a mapped index are the slots this run filled (each was empty in
    // the file): taken from its list of them in slot order, without a lookup for each.
    std::vector<FilledSlots::Entry> filled = filled_.sorted();
    for (size_t k = 0; k < n; ++k) {
      const FilledSlots::Entry& e = filled[k];
      changed_[k] = e.slotPlusOne - 1;
      putSlot(bytes + f::kSlotSize * k, Slot{e.checkKey, e.hashKey, e.offset});
    }
    return;
  }
  sortSlotNumbers(changed_);
  constexpr size_t kAhead = 8;  // the slots are fetched a few ahead
  for (size_t k = 0; k < n; ++k) {
    if (k + kAhead < n && mapped_)
      filled_.prefetch(changed_[k + kAhead]);
    else if (k + kAhead < n)
      __builtin_prefetch(slots_.bytes() + f::kSlotSize * static_cast<size_t>(changed_[k + kAhead]));
    putSlot(bytes + f::kSlotSize * k, slotAt(changed_[k]));
  }
}

template <class K, class T>
void zoHashTable<K, T>::writeSlotsInPlace(const uint8_t* changedBytes) {
  namespace f = dbformat;
  uint8_t head[f::kIndexHeadSize];
  putU32(head, slots_.count());
  putU32(head + 4, used_);
  // Positional writes: a seek of the stream would read a block back before every write.
  file_.writeAt(static_cast<long>(indexOffset_), head, sizeof head);
  long slotsAt = static_cast<long>(indexOffset_ + f::kIndexHeadSize);
  if (!mapped_)
    writeSlotRuns(slotsAt);
  else if (uint8_t* view = fileView_.writable())
    storeSlotsInView(view + indexOffset_ + f::kIndexHeadSize, changedBytes);
  else
    writeSlotCopies(slotsAt, changedBytes);
  writeHeader(file_, dayStamp_, indexOffset_, false);
  file_.sync();
}

template <class K, class T>
void zoHashTable<K, T>::writeSlotRuns(long slotsAt) {
  namespace f = dbformat;
  size_t n = changed_.size();
  // Slots up to 16 KiB apart go in one write: the pages between them are written to the disk
  // anyway, and every write costs a system call.
  constexpr uint32_t kJoinGap = 16384 / f::kSlotSize;
  for (size_t k = 0; k < n;) {
    uint32_t first = changed_[k], last = first;
    while (k + 1 < n && changed_[k + 1] - last <= kJoinGap) last = changed_[++k];
    ++k;
    size_t skip = f::kSlotSize * static_cast<size_t>(first);
    file_.writeAt(slotsAt + static_cast<long>(skip), slots_.bytes() + skip,
                  f::kSlotSize * static_cast<size_t>(last - first + 1));
  }
}

template <class K, class T>
void zoHashTable<K, T>::storeSlotsInView(uint8_t* block, const uint8_t* changedBytes) {
  namespace f = dbformat;
  size_t n = changed_.size();
  // A mapped index that can be written where it is mapped takes the changed slots as stores
  // into its pages: no system call for each run of them, and no page copied. They reach the
  // disk with the flush after them, as written ones would. A store into a page that another
  // process cut away lands in a page of the view's own, and is caught after the stores.
  constexpr size_t kAhead = 8;  // the places of the stores are fetched ahead
  failIfCut();
  for (size_t k = 0; k < n; ++k) {
    if (k + kAhead < n)
      __builtin_prefetch(block + f::kSlotSize * static_cast<size_t>(changed_[k + kAhead]), 1);
    std::memcpy(block + f::kSlotSize * static_cast<size_t>(changed_[k]),
                changedBytes + f::kSlotSize * k, f::kSlotSize);
  }
  failIfCut();
}

template <class K, class T>
void zoHashTable<K, T>::writeSlotCopies(long slotsAt, const uint8_t* changedBytes) {
  namespace f = dbformat;
  size_t n = changed_.size();
  // A mapped index is written from a copy of the slots from the file with the filled ones put
  // in (never from the view itself, which is the file being written). Slots up to a page apart
  // are joined, up to 1 MiB a write, so that no page is read for nothing.
  constexpr uint32_t kJoinGap = 4096 / f::kSlotSize;
  constexpr uint32_t kMostSlots = (1u << 20) / f::kSlotSize;
  std::vector<uint8_t> bytes;
  for (size_t k = 0; k < n;) {
    size_t from = k;
    uint32_t first = changed_[k], last = first;
    while (k + 1 < n && changed_[k + 1] - last <= kJoinGap && changed_[k + 1] - first < kMostSlots)
      last = changed_[++k];
    ++k;
    size_t skip = f::kSlotSize * static_cast<size_t>(first);
    try {
      bytes.assign(slots_.bytes() + skip,
                   slots_.bytes() + skip + f::kSlotSize * static_cast<size_t>(last - first + 1));
    } catch (const std::bad_alloc&) {
      throw zoHTException(kHtNoMemory);
    }
    for (size_t m = from; m < k; ++m)
      std::memcpy(bytes.data() + f::kSlotSize * static_cast<size_t>(changed_[m] - first),
                  changedBytes + f::kSlotSize * m, f::kSlotSize);
    failIfCut();
    file_.writeAt(slotsAt + static_cast<long>(skip), bytes.data(), bytes.size());
  }
}

template <class K, class T>
void zoHashTable<K, T>::readBody(T& record, uint32_t offset) {
  if (offset < fileView_.size()) {
    // A body that was in the file when it was opened: decoded where it lies, or through the
    // reader when it runs past the view (only a damaged slot points at one).
    size_t left = static_cast<size_t>(fileView_.size() - offset);
    if (record.read(fileView_.data() + offset, left)) return;
    BodyReader body(file_, static_cast<long>(offset), fileView_.data(),
                    static_cast<size_t>(fileView_.size()));
    record.read(body);
    return;
  }
  if (unflushed_) flushBodies();
  BodyReader body(file_, static_cast<long>(offset));
  record.read(body);
}

template <class K, class T>
void zoHashTable<K, T>::refuseWrites(const zoExcStream& e) {
  writeFailed_ = e.errNum() > 0 ? e.errNum() : EIO;
}

template <class K, class T>
void zoHashTable<K, T>::flushBodies() {
  if (writeFailed_) throw zoExcStream(zoExcStream::kWrite, writeFailed_);
  try {
    file_.flush();
  } catch (const zoExcStream& e) {
    refuseWrites(e);
    throw;
  }
  unflushed_ = false;
}

template <class K, class T>
bool zoHashTable<K, T>::readMatches(const T& probe, uint32_t hashKey, uint32_t checkKey,
                                    uint32_t offset, T& out) {
  T stored(static_cast<K>(hashKey), static_cast<K>(checkKey));
  readBody(stored, offset);
  if (!(probe == stored)) return false;
  out = std::move(stored);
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
    bool fromFile;
    Slot s = slotAt(i, &fromFile);
    if (s.offset == 0) {
      // The insertion that usually follows a miss starts here, without touching the index
      // again: the slots before it stay taken, and whether this one is still empty is told by
      // the filled slots alone, as the mapped file does not change.
      if (mapped_ && found == 0 && !deferred_) rememberEmpty(hashKey, i);
      break;
    }
    if (s.hashKey == hashKey && s.checkKey == checkKey && (found == 0 || i < home)) {
      if (fromFile) checkStoredOffset(s.offset);
      if (readMatches(probe, hashKey, checkKey, s.offset, out)) {
        if (!deferred_ || i < home) {
          failIfCut();
          return s.offset;
        }
        found = s.offset;
      }
    }
    if (++i == size) i = 0;
  }
  failIfCut();
  if (found != 0 || !deferred_) return found;
  return added_.find(hashKey, checkKey, [&](uint32_t offset) {
    return readMatches(probe, hashKey, checkKey, offset, out);
  });
}

template <class K, class T>
void zoHashTable<K, T>::prefetch(uint32_t hashKey) const {
  // The home slot, which a hit usually is, and the line after it, which a probe may run into.
  // (A page of a mapped index that was never touched is not fetched: prefetching faults in
  // nothing.)
  const uint8_t* at = slots_.bytes() + dbformat::kSlotSize * (hashKey % slots_.count());
  __builtin_prefetch(at);
  __builtin_prefetch(at + 64);
  if (deferred_) added_.prefetch(hashKey);
  // The hint that a lookup of a mapped index that misses leaves.
  if (mapped_ && !deferred_ && !emptyAfter_.empty())
    __builtin_prefetch(&emptyAfter_[hashKey & (kEmptyHintSets - 1)], 1);
}

template <class K, class T>
void zoHashTable<K, T>::prefetchBody(uint32_t hashKey, uint32_t checkKey) const {
  // The slots of the two lines prefetch() fetched (the lookup that follows reads them anyway);
  // a body that only a longer probe reaches is read when it is reached. A body that lies where
  // the file is not mapped is read by a system call, and not fetched.
  uint32_t count = slots_.count();
  uint32_t i = hashKey % count;
  for (uint32_t n = 0; n < 128 / dbformat::kSlotSize && n < count; ++n) {
    uint32_t offset = slots_.offset(i);
    if (offset == 0) return;
    if (slots_.hashKey(i) == hashKey && slots_.checkKey(i) == checkKey) {
      if (offset < fileView_.size()) __builtin_prefetch(fileView_.data() + offset);
      return;
    }
    if (++i == count) i = 0;
  }
}

template <class K, class T>
void zoHashTable<K, T>::prefetchInsert(uint32_t hashKey) const {
  if (mapped_ && !deferred_ && !emptyAfter_.empty())
    __builtin_prefetch(&emptyAfter_[hashKey & (kEmptyHintSets - 1)]);
  else
    prefetch(hashKey);
}

template <class K, class T>
void zoHashTable<K, T>::beginGrowth() {
  uint64_t grown = grownSize();
  if (grown > kMaxSlots) throw zoHTException(kHtNoMemory);
  // Every slot is re-placed. Those this run filled in a mapped index were all empty in the file.
  uint32_t count = mapped_ ? filled_.count() : 0;
  for (uint32_t i = 0; i < size_; ++i) count += slots_.offset(i) != 0;
  failIfCut();
  size_ = static_cast<uint32_t>(grown);
  used_ = count;
  deferred_ = true;
  indexMoved_ = true;
  dirty_ = true;
  changed_.clear();  // the whole index is written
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
    bool fromFile;
    Slot s = slotAt(i, &fromFile);
    if (s.offset == 0) continue;
    if (fromFile) checkStoredOffset(s.offset);
    placed.set(placed.firstEmpty(s.hashKey), s.checkKey, s.hashKey, s.offset);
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
  SlotArray placed = placedSlots();
  if (cut_ || fileView_.cut()) {
    cut_ = true;
    throw zoHTException(kHtBadFormat, "another program cut it short while it was in use");
  }
  slots_ = std::move(placed);
  mapped_ = false;
  filled_.clear();
  emptyAfter_.clear();
  added_.clear();
  deferred_ = false;
}

template <class K, class T>
void zoHashTable<K, T>::insert(const T& record) {
  uint32_t hashKey = static_cast<uint32_t>(record.hashKey());
  uint32_t checkKey = static_cast<uint32_t>(record.checkKey());
  if (writeFailed_) throw zoExcStream(zoExcStream::kWrite, writeFailed_);
  makeRoom();  // first: a pack places every slot anew
  bool full = static_cast<uint64_t>(used_) * 5 > static_cast<uint64_t>(size_) * 4;
  if (full && deferred_) {
    uint64_t grown = grownSize();
    if (grown > kMaxSlots) throw zoHTException(kHtNoMemory);
    size_ = static_cast<uint32_t>(grown);
  } else if (full) {
    beginGrowth();
  }
  uint32_t i = 0;
  if (!deferred_) {
    i = firstEmptyStored(hashKey);
    // Only a file whose used count was short of its occupied slots gets here.
    if (i == size_) beginGrowth();
  }
  if (!deferred_) {
    if (mapped_ && !filled_.reserveOne()) throw zoHTException(kHtNoMemory);
    try {
      changed_.push_back(i);
    } catch (const std::bad_alloc&) {
      throw zoHTException(kHtNoMemory);
    }
  }
  if (deferred_ && !added_.reserveOne()) throw zoHTException(kHtNoMemory);
  failIfCut();  // nothing goes into a file that another process cut
  view_ = SlotArray();
  long offset = fileEnd_;
  try {
    if (!atEnd_) file_.seek(fileEnd_, SEEK_SET);
    atEnd_ = false;
    size_t written = record.write(file_);
    fileEnd_ += static_cast<long>(written);
    appendedBytes_ += written;
    ++appendedRecords_;
  } catch (const zoExcStream& e) {
    refuseWrites(e);
    throw;
  }
  atEnd_ = true;
  unflushed_ = true;
  ++used_;
  dirty_ = true;
  if (deferred_) {
    added_.add(checkKey, hashKey, static_cast<uint32_t>(offset));
  } else if (mapped_) {
    filled_.put(i, checkKey, hashKey, static_cast<uint32_t>(offset));
  } else {
    slots_.set(i, checkKey, hashKey, static_cast<uint32_t>(offset));
  }
}

template <class K, class T>
bool zoHashTable<K, T>::hasRoom() const {
  // The size the index may grow to with this record.
  uint64_t index = dbformat::kIndexHeadSize + dbformat::kSlotSize * grownSize();
  // One byte more: an index block may not begin at the position that marks a file never
  // written back.
  return static_cast<uint64_t>(fileEnd_) + kMaxBody + index + 1 <= kMaxFileEnd;
}

template <class K, class T>
bool zoHashTable<K, T>::deadSpacePilesUp() const {
  if (appendedRecords_ == 0) return false;
  // What the records and the new index take, with the bodies as long as this run's were on
  // average; the rest of the file is index blocks that growth replaced.
  uint64_t body = appendedBytes_ / appendedRecords_;
  uint64_t index = dbformat::kIndexHeadSize + dbformat::kSlotSize * uint64_t{size_};
  uint64_t live = dbformat::kHeaderSize + body * used_ + index;
  uint64_t total = static_cast<uint64_t>(fileEnd_) + index;
  return total > kDeadSpaceFactor * live && total - live > kDeadSpaceAtLeast;
}

template <class K, class T>
void zoHashTable<K, T>::makeRoom() {
  if (hasRoom()) return;
  // Nothing that is not due goes: what the pack drops is the space of replaced index blocks.
  pack(dueDays_ > 0 ? dueDays_ : std::numeric_limits<int32_t>::max());
  if (!hasRoom()) throw zoHTException(kHtFull);
}

template <class K, class T>
void zoHashTable<K, T>::pack(int32_t days) {
  settleSlots();
  DosStr tempName(fileName_.c_str());
  tempName.changeExt(dbformat::kPackExtension);
  zoFile temp;
  try {
    temp = zoFile(tempName.c_str(), "w+b", "w");
  } catch (const zoExcStream&) {
    throw zoHTException(kHtCannotPack);
  }
  TempFile guard(tempName.str());
  PackedCopy copy = writePackedCopy(temp, days);
  takePackedCopy(std::move(copy));
  replaceByPackedCopy(tempName, temp, guard);
}

template <class K, class T>
typename zoHashTable<K, T>::PackedCopy zoHashTable<K, T>::writePackedCopy(zoFile& temp,
                                                                          int32_t days) {
  namespace f = dbformat;
  PackedCopy copy{newSlots(size_), 0, 0, 0};
  try {
    uint8_t header[f::kHeaderSize];
    std::memcpy(header, f::kMagic, sizeof f::kMagic);
    putU16(header + f::kDayStampAt, today_);
    putU32(header + f::kIndexPosAt, f::kIndexOpen);
    temp.write(header, sizeof header);
    long pos = static_cast<long>(f::kHeaderSize);
    atEnd_ = false;
    for (uint32_t i = 0; i < size_; ++i) {
      bool fromFile;
      Slot s = slotAt(i, &fromFile);
      if (s.offset == 0) continue;
      if (fromFile) checkStoredOffset(s.offset);
      uint32_t hashKey = s.hashKey, checkKey = s.checkKey;
      T record(static_cast<K>(hashKey), static_cast<K>(checkKey));
      readBody(record, s.offset);
      if (record.expired(days, today_)) continue;
      copy.slots.set(copy.slots.firstEmpty(hashKey), checkKey, hashKey, static_cast<uint32_t>(pos));
      pos += static_cast<long>(record.write(temp));
      ++copy.kept;
    }
    // What was read of a file that another process cut is not what it held: the database
    // stays as it is.
    failIfCut();
    copy.indexPos = pos;
    if (static_cast<uint64_t>(copy.indexPos) == f::kIndexOpen) ++copy.indexPos;  // see hasRoom
    writeIndex(temp, copy.indexPos, copy.slots, copy.kept);
    writeHeader(temp, today_, static_cast<uint32_t>(copy.indexPos));
  } catch (const zoExcStream&) {
    throw zoHTException(kHtCannotPack);  // the old file and table are untouched
  }
  copy.end = copy.indexPos + static_cast<long>(f::kIndexHeadSize + copy.slots.byteSize());
  return copy;
}

template <class K, class T>
void zoHashTable<K, T>::takePackedCopy(PackedCopy copy) {
  slots_ = std::move(copy.slots);
  mapped_ = false;
  filled_.clear();
  emptyAfter_.clear();
  fileView_.release();  // of the old file, which an NT file system cannot replace while mapped
  used_ = copy.kept;
  indexOffset_ = static_cast<uint32_t>(copy.indexPos);
  indexMoved_ = false;
  dirty_ = false;
  changed_.clear();
  dayStamp_ = today_;
  fileEnd_ = copy.end;
}

template <class K, class T>
void zoHashTable<K, T>::replaceByPackedCopy(const DosStr& tempName, zoFile& temp, TempFile& guard) {
  // The packed file takes the database's permissions, but stays writable for the next run.
  unsigned mode;
  if (platform::fileMode(fileName_.c_str(), &mode)) platform::setFileMode(tempName.c_str(), mode);
  platform::clearReadOnly(tempName.c_str());

  // The packed file replaces the database in one step while both are open and locked, so no
  // moment exists in which the name is missing or open to another writer. Its data is on the
  // disk already (its header was written last, and synced). A system that cannot replace an
  // open file (NT) gets the old one closed first, and the replace is tried again.
  bool replaced = platform::replaceFile(tempName.c_str(), fileName_.c_str()) == 0;
  if (!replaced) {
    file_.close();
    replaced = platform::replaceFile(tempName.c_str(), fileName_.c_str()) == 0;
  }
  if (!replaced && errno != EACCES && errno != EPERM) {
    // The storage refused it (an I/O error, a full disk): the database stays as it was, and the
    // run, which has let go of it, ends here.
    temp.close();
    throw zoHTException(kHtCannotPack);
  }
  if (!replaced) {
    // A database that is read-only to this system's replace (NT): removed first, and if the
    // rename then fails, the next opening takes the packed file, which is whole.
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
  atEnd_ = false;
}

template class zoHashTable<uint32_t, GrandVarok::DData>;
template class zoHashTable<uint32_t, GrandVarok::PData>;

}  // namespace zoClass

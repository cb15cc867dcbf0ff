// The persistent hash table of both dupe databases: an open-addressing table whose index (the
// slot array) lives wholly in memory while its records live in the database file. The layout
// of the file is in db/DbFormat.h.
//
// T is the record type (DData, PData). It provides a constructor from (hash key, check key)
// that stamps the record with today's day, hashKey() and checkKey(), expired(days), read(file)
// and write(file) of its body at the file's current position, equality and assignment.
//
// A run that is killed at any moment leaves a file that the next run opens: bodies are written
// before the index that points at them, and the header's index position (one small write in
// the first bytes of the file) is changed only while it points at a complete index block.
#pragma once

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "db/DbFormat.h"
#include "lib/DateTime.h"
#include "lib/Str.h"
#include "lib/coding.h"
#include "lib/zoExcept.h"
#include "lib/zoFile.h"
#include "platform/platform.h"

namespace zoClass {

namespace dbclock {
// The day that tests impose on every table of the process; negative: the clock decides.
inline std::atomic<int32_t> testDay{-1};

// Today's day number from the clock: days since baseDate (19 May 1963 is day 0), wrapping at
// 65536 days.
inline uint16_t clockDayNumber() {
  DateTime today;
  today.now();
  return static_cast<uint16_t>(today.day - baseDate.day);
}
}  // namespace dbclock

// For tests only: every dayNumber() of the process, and so every record constructed and every
// file written, uses day instead of the clock's day. A negative day gives the clock back.
inline void setDayNumberForTesting(int32_t day) { dbclock::testDay.store(day); }

// The message of each kind of zoHTException.
inline const char* hashTableKindText(int kind) {
  switch (kind) {
    case 0:
      return "Error creating db file";
    case 1:
      return "Not enough memory";
    case 2:
      return "Invalid format of the db file";
    case 3:
      return "Can not pack db";
    default:
      return "???";
  }
}

// The slots of an index exactly as the index block stores them: 12 bytes each, little-endian.
// Holding them this way, a table opens with one read of its block and writes back with one
// write, with nothing to convert.
class SlotArray {
 public:
  SlotArray() = default;
  // count slots, all empty, or (uninitialised) to be filled by a read; null when there is no
  // memory for them.
  static SlotArray make(uint32_t count, bool uninitialised = false) {
    SlotArray a;
    size_t bytes = dbformat::kSlotSize * static_cast<size_t>(count);
    a.data_.reset(uninitialised ? new (std::nothrow) uint8_t[bytes]
                                : new (std::nothrow) uint8_t[bytes]());
    if (a.data_) a.count_ = count;
    return a;
  }
  bool valid() const { return data_ != nullptr; }
  uint32_t count() const { return count_; }
  uint8_t* bytes() { return data_.get(); }
  const uint8_t* bytes() const { return data_.get(); }
  size_t byteSize() const { return dbformat::kSlotSize * static_cast<size_t>(count_); }

  uint32_t checkKey(uint32_t i) const { return getU32(at(i) + dbformat::kSlotCheckKeyAt); }
  uint32_t hashKey(uint32_t i) const { return getU32(at(i) + dbformat::kSlotHashKeyAt); }
  uint32_t offset(uint32_t i) const { return getU32(at(i) + dbformat::kSlotOffsetAt); }
  void set(uint32_t i, uint32_t checkKey, uint32_t hashKey, uint32_t offset) {
    uint8_t* p = data_.get() + dbformat::kSlotSize * static_cast<size_t>(i);
    putU32(p + dbformat::kSlotCheckKeyAt, checkKey);
    putU32(p + dbformat::kSlotHashKeyAt, hashKey);
    putU32(p + dbformat::kSlotOffsetAt, offset);
  }
  // The first empty slot from the home index of hashKey (linear probing), or count() when
  // every slot is taken.
  uint32_t firstEmpty(uint32_t hashKey) const {
    uint32_t i = hashKey % count_;
    for (uint32_t n = 0; n < count_; ++n) {
      if (offset(i) == 0) return i;
      if (++i == count_) i = 0;
    }
    return count_;
  }

 private:
  const uint8_t* at(uint32_t i) const {
    return data_.get() + dbformat::kSlotSize * static_cast<size_t>(i);
  }

  std::unique_ptr<uint8_t[]> data_;
  uint32_t count_ = 0;
};

// The slots of the records inserted since a table last had to grow, in the order they came,
// with an index over them for lookups. The index doubles in size as it fills and is rebuilt
// from the list in that order, so a record of the list costs the same at any size, and records
// with equal hash keys are met in the order they were added.
class AddedSlots {
 public:
  uint32_t count() const { return count_; }
  uint32_t checkKey(uint32_t k) const { return at(k).checkKey; }
  uint32_t hashKey(uint32_t k) const { return at(k).hashKey; }
  uint32_t offset(uint32_t k) const { return at(k).offset; }

  // Makes room for one more slot, so that the add that follows cannot fail; false when there
  // is no memory for it.
  bool reserveOne() {
    if (count_ == static_cast<uint64_t>(chunks_.size()) << kChunkBits) {
      std::unique_ptr<Entry[]> chunk(new (std::nothrow) Entry[kChunkSize]);
      if (!chunk) return false;
      try {
        chunks_.push_back(std::move(chunk));
      } catch (const std::bad_alloc&) {
        return false;
      }
    }
    if (!index_ || (static_cast<uint64_t>(count_) + 1) * 4 > (uint64_t{1} << bits_) * 3)
      return rebuildIndex(index_ ? bits_ + 1 : kFirstIndexBits);
    return true;
  }
  // After reserveOne.
  void add(uint32_t checkKey, uint32_t hashKey, uint32_t offset) {
    uint32_t k = count_++;
    chunks_[k >> kChunkBits][k & (kChunkSize - 1)] = Entry{checkKey, hashKey, offset};
    place(hashKey, k);
  }

  // The offset of the first slot in order of adding whose keys are those given and for which
  // match(offset) holds; 0 when none.
  template <class Match>
  uint32_t find(uint32_t hashKey, uint32_t checkKey, Match match) const {
    if (!index_) return 0;
    uint32_t mask = (uint32_t{1} << bits_) - 1;
    for (uint32_t i = home(hashKey);; i = (i + 1) & mask) {
      const Ref& ref = index_[i];
      if (ref.entry == 0) return 0;
      if (ref.hashKey == hashKey) {
        const Entry& e = at(ref.entry - 1);
        if (e.checkKey == checkKey && match(e.offset)) return e.offset;
      }
    }
  }
  void prefetch(uint32_t hashKey) const {
    if (index_) __builtin_prefetch(&index_[home(hashKey)]);
  }
  // Frees the index; only the list stays, and find finds nothing.
  void dropIndex() {
    index_.reset();
    bits_ = 0;
  }
  void clear() {
    dropIndex();
    chunks_.clear();
    count_ = 0;
  }

 private:
  struct Entry {
    uint32_t checkKey, hashKey, offset;
  };
  struct Ref {
    uint32_t hashKey;
    uint32_t entry;  // position in the list plus one; 0: empty
  };
  static constexpr uint32_t kChunkBits = 16;
  static constexpr uint32_t kChunkSize = uint32_t{1} << kChunkBits;
  static constexpr uint32_t kFirstIndexBits = 12;

  const Entry& at(uint32_t k) const { return chunks_[k >> kChunkBits][k & (kChunkSize - 1)]; }
  // Fibonacci hashing: the high bits of the key times 2^64 over the golden ratio spread
  // serial numbers and checksums alike.
  uint32_t home(uint32_t hashKey) const {
    return static_cast<uint32_t>((hashKey * 0x9E3779B97F4A7C15ull) >> (64 - bits_));
  }
  void place(uint32_t hashKey, uint32_t k) {
    uint32_t mask = (uint32_t{1} << bits_) - 1;
    uint32_t i = home(hashKey);
    while (index_[i].entry != 0) i = (i + 1) & mask;
    index_[i] = Ref{hashKey, k + 1};
  }
  bool rebuildIndex(uint32_t bits) {
    if (bits > 31) return false;
    std::unique_ptr<Ref[]> grown(new (std::nothrow) Ref[size_t{1} << bits]());
    if (!grown) return false;
    index_ = std::move(grown);
    bits_ = bits;
    for (uint32_t k = 0; k < count_; ++k) place(at(k).hashKey, k);
    return true;
  }

  std::vector<std::unique_ptr<Entry[]>> chunks_;
  uint32_t count_ = 0;
  std::unique_ptr<Ref[]> index_;
  uint32_t bits_ = 0;  // the index has 2^bits_ places
};

template <class K, class T>
class zoHashTable {
  static_assert(sizeof(K) == 4, "the keys are stored as 32-bit values");

 public:
  // The table's own failures; each instance of the template has its own class. kind: 0 the
  // file neither opens nor can be created, 1 not enough memory, 2 invalid file format, 3 the
  // pack failed.
  class zoHTException : public zoExcept {
   public:
    explicit zoHTException(int kind) : zoExcept(kind), kind_(kind) {}
    int kind() const { return kind_; }
    const char* what() const override { return built() ? kept() : keep(hashTableKindText(kind_)); }

   private:
    int kind_;
  };

  // One slot, as tests and tools look at it.
  struct Slot {
    uint32_t checkKey = 0;
    uint32_t hashKey = 0;
    uint32_t offset = 0;  // position of the body; 0: empty
  };

  // Opens fileName for update with other writers denied and loads its index, or creates it
  // with initialSize empty slots. Throws zoHTException.
  zoHashTable(const char* fileName, int32_t initialSize, int32_t growBy);
  // Writes the index and today's day stamp back and closes the file. Write errors are not
  // reported.
  virtual ~zoHashTable();
  zoHashTable(const zoHashTable&) = delete;
  zoHashTable& operator=(const zoHashTable&) = delete;

  // The position of the first stored record in probe order whose keys (and, for records that
  // compare more, contents) equal the probe's, with that record copied to out; 0 when none.
  uint32_t find(const T& probe, T& out);
  // Appends the record's body and places its slot, growing the table first when it is more
  // than 80 per cent full. Does not look for an equal record.
  //
  // The table grows by growBy slots at a time, and those are the sizes the file gets; but the
  // slots are re-placed into the grown size only once, when the index is written back or
  // packed: the table as it stood when it first had to grow, in slot order, then the records
  // inserted since, in the order they came. Until then those records are looked up in a list
  // of their own, so filling a table costs the same for every record.
  void insert(const T& record);
  // Starts loading the memory that a lookup of the key will touch first, so that lookups of
  // many keys (those of one packet) can overlap their waits.
  void prefetch(uint32_t hashKey) const;
  // Rebuilds the file without the records that are expired(days). The size stays.
  void pack(int32_t days);
  // Writes the index and today's day stamp to the file, as the destructor does; the table
  // stays open.
  void writeBack();

  uint32_t used() const { return used_; }
  uint32_t size() const { return size_; }
  // Day number of the file's last write-back, as read when it was opened.
  uint16_t dayStamp() const { return dayStamp_; }
  const std::string& fileName() const { return fileName_; }
  // Position of the stored index block; 0 while the file has none.
  uint32_t indexOffset() const { return indexOffset_; }
  bool indexMoved() const { return indexMoved_; }
  bool hasFile() const { return file_.isOpen(); }
  // Slot i of the index as it would be written back now.
  Slot slot(uint32_t i) const {
    const SlotArray& slots = storedSlots();
    return Slot{slots.checkKey(i), slots.hashKey(i), slots.offset(i)};
  }

  // Today's day number (days since 19 May 1963), taken on the first call and kept for the run,
  // so a run that passes midnight stamps everything with the day it began with.
  static uint16_t dayNumber() {
    int32_t forced = dbclock::testDay.load();
    if (forced >= 0) return static_cast<uint16_t>(forced);
    static const uint16_t today = dbclock::clockDayNumber();
    return today;
  }

 private:
  // The largest size whose index block still has a 32-bit length.
  static constexpr uint64_t kMaxSlots =
      (0xFFFFFFFFull - dbformat::kIndexHeadSize) / dbformat::kSlotSize;

  // Removes a temporary file unless released.
  class TempFile {
   public:
    explicit TempFile(std::string name) : name_(std::move(name)) {}
    ~TempFile() {
      if (!name_.empty()) platform::removeFile(name_.c_str());
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    void release() { name_.clear(); }

   private:
    std::string name_;
  };

  // count slots (empty, or uninitialised for a read); kind 1 when they cannot be had.
  static SlotArray newSlots(uint64_t count, bool uninitialised = false);
  static void writeHeader(zoFile& file, uint16_t day, uint32_t indexPos);
  // Writes the index block of slots at pos and flushes it; with an end, only the head and
  // the slots from first up to end.
  void writeIndex(zoFile& file, long pos, const SlotArray& slots, uint32_t used, uint32_t first = 0,
                  uint32_t end = UINT32_MAX);
  void load();
  void create();
  // Takes slots as the index and writes the header of a new file, which is open and empty.
  void initialise(SlotArray slots);
  // The first growth: the slots as they stand become the base, to be re-placed once.
  void beginGrowth();
  // Re-places the base and the added records into the grown size; slots_ is then the index
  // in the size it is stored with. Kind 1 when there is no memory for it.
  void settleSlots();
  SlotArray placedSlots() const;
  const SlotArray& storedSlots() const;
  // Reads the body at offset with one positional read (the stream keeps its place) and tells
  // whether it is the probe's record; if so, it goes to out.
  bool readMatches(const T& probe, uint32_t hashKey, uint32_t checkKey, uint32_t offset, T& out);

  // A view of the table's file from one position on for the records' read(): the first read
  // fetches a block of bytes that holds a whole body of the usual length, so a record usually
  // costs one system call and never moves the stream. Only read() is meant for it.
  class BodyReader : public zoFile {
   public:
    BodyReader(const zoFile& file, long pos) : zoFile(file), start_(pos) {}
    size_t read(void* buf, size_t n) override {
      auto* to = static_cast<uint8_t*>(buf);
      if (!filled_) {
        length_ = readAt(start_, block_, sizeof block_);
        filled_ = true;
      }
      size_t done = 0;
      if (next_ < length_) {
        done = std::min(n, length_ - next_);
        std::memcpy(to, block_ + next_, done);
        next_ += done;
      }
      if (done < n && length_ == sizeof block_) {
        // A body longer than the block: the rest straight from the file.
        size_t more = readAt(start_ + static_cast<long>(next_), to + done, n - done);
        next_ += more;
        done += more;
      }
      return done;
    }

   private:
    long start_;
    size_t length_ = 0, next_ = 0;
    bool filled_ = false;
    uint8_t block_[256];
  };

  SlotArray slots_;
  uint32_t used_ = 0;
  uint32_t size_ = 0;
  zoFile file_;
  int32_t initialSize_;
  int32_t growBy_;
  uint32_t indexOffset_ = 0;
  bool indexMoved_ = false;
  std::string fileName_;
  uint16_t dayStamp_ = 0;

  bool dirty_ = false;  // the index in memory differs from the one the file holds
  // The slots set since the index was last stored, from changedFirst_ up to changedEnd_.
  uint32_t changedFirst_ = UINT32_MAX;
  uint32_t changedEnd_ = 0;
  long fileEnd_ = 0;    // the file's length: where the next body goes
  bool atEnd_ = false;  // the stream is positioned at fileEnd_
  // The stream buffer may hold bodies that the file does not hold yet.
  bool unflushed_ = false;

  // Set from the first growth until the slots are settled: size_ is then the grown size, while
  // slots_ still holds the base (of its own, smaller size) and added_ the records since.
  bool deferred_ = false;
  AddedSlots added_;
  mutable SlotArray view_;  // storedSlots() while deferred; cleared by every insert
};

// ---- Implementation

template <class K, class T>
SlotArray zoHashTable<K, T>::newSlots(uint64_t count, bool uninitialised) {
  if (count == 0 || count > kMaxSlots) throw zoHTException(1);
  SlotArray slots = SlotArray::make(static_cast<uint32_t>(count), uninitialised);
  if (!slots.valid()) throw zoHTException(1);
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
    throw zoHTException(1);
  }
  bool opened = false;
  try {
    file_ = zoFile(fileName_.c_str(), "r+b", "w");
    opened = true;
  } catch (const zoExcStream& e) {
    // Only a missing file is created. Anything else (above all another run holding the lock)
    // is refused here, so that nothing can truncate a file that exists.
    if (e.errNum() != ENOENT) throw zoHTException(0);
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
    throw zoHTException(0);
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
    throw zoHTException(0);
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
    throw zoHTException(2);
  }
  if (fileSize == 0) {
    // Created by a run that was killed before its header reached the file: nothing in it yet.
    initialise(newSlots(static_cast<uint64_t>(initialSize_)));
    return;
  }
  if (got < sizeof f::kMagic || std::memcmp(header, f::kMagic, sizeof f::kMagic) != 0 ||
      got < sizeof header)
    throw zoHTException(2);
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
  if (pos < f::kHeaderSize || pos + f::kIndexHeadSize > total) throw zoHTException(2);
  uint8_t head[f::kIndexHeadSize];
  try {
    file_.seek(static_cast<long>(pos), SEEK_SET);
    got = file_.read(head, sizeof head);
  } catch (const zoExcStream&) {
    throw zoHTException(2);
  }
  if (got < sizeof head) throw zoHTException(2);
  uint32_t size = getU32(head);
  uint32_t used = getU32(head + 4);
  // The slots must be in the file before anything is allocated for them: a damaged count
  // must not ask for gigabytes.
  if (size == 0 || f::kSlotSize * static_cast<uint64_t>(size) > total - pos - f::kIndexHeadSize)
    throw zoHTException(2);

  SlotArray slots = newSlots(size, true);
  try {
    got = file_.read(slots.bytes(), slots.byteSize());
  } catch (const zoExcStream&) {
    throw zoHTException(2);
  }
  if (got < slots.byteSize()) throw zoHTException(2);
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
    throw zoHTException(2);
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
  if (grown > kMaxSlots) throw zoHTException(1);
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
    if (grown > kMaxSlots) throw zoHTException(1);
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
  if (deferred_ && !added_.reserveOne()) throw zoHTException(1);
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
    throw zoHTException(3);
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
    throw zoHTException(3);  // the old file and table are untouched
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
  // disk already (its header was written last, and synced). A system that cannot replace an
  // open file (NT) gets the old one closed first, and the replace is tried again.
  bool replaced = platform::replaceFile(tempName.c_str(), fileName_.c_str()) == 0;
  if (!replaced) {
    file_.close();
    replaced = platform::replaceFile(tempName.c_str(), fileName_.c_str()) == 0;
  }
  if (!replaced) {
    DosStr(fileName_.c_str()).remove();
    // From here on the temporary file may hold the only copy of the kept records.
    guard.release();
    if (DosStr::rename(tempName.c_str(), fileName_.c_str()) != 0) {
      temp.close();
      throw zoHTException(3);
    }
  }
  guard.release();
  platform::syncDirectory(DosStr(fileName_.c_str()).dirPart().c_str());
  file_.close();
  file_ = temp;
  fileEnd_ = tempEnd;
  atEnd_ = false;
}

}  // namespace zoClass

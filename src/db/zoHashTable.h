// The persistent hash table of both dupe databases: an open-addressing table whose index (the
// slot array) is held in memory while its records live in the database file. The file is
// mapped where the system can: a small index is read whole when the file is opened, a large
// one is looked at where it lies in the file, so that a run reads only the pages its lookups
// and insertions reach; the bodies that lookups hit are read from the mapped file too. The
// layout of the file is in db/DbFormat.h.
//
// T is the record type (DData, PData). It provides a constructor from (hash key, check key),
// hashKey() and checkKey(), expired(days, today), read(file) and write(file) of its body at
// the file's current position, read(bytes, length) of a body that lies in memory, equality and
// assignment.
//
// The members are defined in db/zoHashTable.cpp, for the two tables the program has (message
// and packet database).
//
// A run that is killed at any moment leaves a file that the next run opens: bodies are written
// before the index that points at them, the header's index position (one small write in the
// first bytes of the file) is changed only while it points at a complete index block, and an
// index changed in place is changed through a journal (db/IndexJournal.h) that the next
// opening completes.
#pragma once

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "db/DbFormat.h"
#include "db/SlotArrays.h"
#include "lib/DateTime.h"
#include "lib/Str.h"
#include "lib/coding.h"
#include "lib/zoExcept.h"
#include "lib/zoFile.h"
#include "platform/platform.h"

namespace zoClass {

namespace indexjournal {
struct Journal;
}  // namespace indexjournal

// The kinds of zoHTException; the values are those the program has always reported.
enum HashTableErrorKind : int {
  kHtCannotCreate = 0,  // the file neither opens nor can be created
  kHtNoMemory = 1,      // no memory for the name, the index or a grown or packed index
  kHtBadFormat = 2,     // the file's header or index is unreadable or wrong
  kHtCannotPack = 3,    // a pack cannot create or rename its temporary file
  kHtFull = 4,          // a record or index block would lie past the 4 GiB a file can address
};

// The message of each kind of zoHTException.
inline const char* hashTableKindText(int kind) {
  switch (kind) {
    case kHtCannotCreate:
      return "Error creating db file";
    case kHtNoMemory:
      return "Not enough memory";
    case kHtBadFormat:
      return "Invalid format of the db file";
    case kHtCannotPack:
      return "Can not pack db";
    case kHtFull:
      return "The db file is full (4 GiB): records older than N days are dropped with --clean N";
    default:
      return "???";
  }
}

template <class K, class T>
class zoHashTable {
  static_assert(sizeof(K) == 4, "the keys are stored as 32-bit values");

 public:
  // The table's own failures; each instance of the template has its own class. Its kind is
  // one of HashTableErrorKind.
  class zoHTException : public zoExcept {
   public:
    static constexpr int kCannotCreate = kHtCannotCreate;
    static constexpr int kNoMemory = kHtNoMemory;
    static constexpr int kBadFormat = kHtBadFormat;
    static constexpr int kCannotPack = kHtCannotPack;
    static constexpr int kFull = kHtFull;

    explicit zoHTException(int kind, const char* detail = "")
        : zoExcept(kind), kind_(kind), detail_(detail) {}
    int kind() const { return kind_; }
    const char* what() const override { return built() ? kept() : keep(hashTableKindText(kind_)); }
    // What is wrong with the file, for kHtBadFormat ("its index is cut short"); else empty.
    const char* detail() const { return detail_; }

   private:
    int kind_;
    const char* detail_;
  };

  // One slot, as tests and tools look at it.
  struct Slot {
    uint32_t checkKey = 0;
    uint32_t hashKey = 0;
    uint32_t offset = 0;  // position of the body; 0: empty
  };

  // Opens fileName for update with other writers denied and loads its index, or creates it
  // with initialSize empty slots. today is the run's day number: the day stamp of every
  // write-back and pack, and the day that cleaning counts the age of records from. Throws
  // zoHTException.
  zoHashTable(const char* fileName, int32_t initialSize, int32_t growBy, uint16_t today);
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
  // The table grows by growBy slots at a time (by an eighth of its size, once that is more),
  // and those are the sizes the file gets; but the slots are re-placed into the grown size only
  // once, when the index is written back or packed: the table as it stood when it first had to
  // grow, in slot order, then the records inserted since, in the order they came. Until then those
  // records are looked up in a list of their own, so filling a table costs the same for every
  // record.
  void insert(const T& record);
  // Starts loading the memory that a lookup of the key will touch first, so that lookups of
  // many keys (those of one packet) can overlap their waits.
  void prefetch(uint32_t hashKey) const;
  // The second step of it, once the prefetched slots have arrived: starts loading the body of
  // the stored record with these keys that the lookup will read, so that a lookup that hits
  // waits for no memory of its own either.
  void prefetchBody(uint32_t hashKey, uint32_t checkKey) const;
  // Starts loading what an insertion of the key looks at first: where a lookup of it that
  // missed left its hint (or, without one, the key's slots), so that the insertions of many
  // records (those of one packet) can overlap their waits.
  void prefetchInsert(uint32_t hashKey) const;
  // Rebuilds the file without the records that are expired(days, today()). The size stays.
  void pack(int32_t days);
  // The age in days beyond which records are due to be dropped (the run's cleaning), for the
  // pack that makes room when the file would pass what its 32-bit positions address; 0 or less:
  // none is due, and such a pack drops only the space of index blocks that were replaced.
  void setDueDays(int32_t days) { dueDays_ = days > 0 ? days : 0; }
  // Writes the index and today's day stamp to the file, as the destructor does; the table
  // stays open. After a body could not be written, nothing is written, and this throws the
  // zoExcStream of that write.
  //
  // An index that kept its size is written in place, and only the slots changed since it was
  // last stored: they go to the journal (db/IndexJournal.h) first, which is flushed, then into
  // the block (stored where the file is mapped for update, else written), which is flushed,
  // and the journal is removed. An index that grew is written whole behind the last body, and
  // the header is pointed at it once it is on the disk. A file that holds the index and
  // today's stamp already is not written at all.
  void writeBack();

  uint32_t used() const { return used_; }
  uint32_t size() const { return size_; }
  // Day number of the file's last write-back, as read when it was opened.
  uint16_t dayStamp() const { return dayStamp_; }
  // The run's day number, as the table was opened with.
  uint16_t today() const { return today_; }
  const std::string& fileName() const { return fileName_; }
  // Position of the stored index block; 0 while the file has none.
  uint32_t indexOffset() const { return indexOffset_; }
  bool indexMoved() const { return indexMoved_; }
  bool hasFile() const { return file_.isOpen(); }
  // Slot i of the index as it would be written back now.
  Slot slot(uint32_t i) const {
    if (deferred_) {
      const SlotArray& slots = storedSlots();
      return Slot{slots.checkKey(i), slots.hashKey(i), slots.offset(i)};
    }
    return slotAt(i);
  }
  // The index is looked at where the file is mapped, not read into memory: a large one, while
  // it keeps its size.
  bool indexMapped() const { return mapped_; }

 private:
  // The largest size whose index block still has a 32-bit length.
  static constexpr uint64_t kMaxSlots =
      (0xFFFFFFFFull - dbformat::kIndexHeadSize) / dbformat::kSlotSize;
  // Nothing of the file lies past this: its positions are 32 bits wide, and so (on NT) are the
  // stream's.
  static constexpr uint64_t kMaxFileEnd =
      std::min<uint64_t>(0xFFFFFFFFull, static_cast<uint64_t>(std::numeric_limits<long>::max()));
  // The longest body of a record: the message body with the longest path.
  static constexpr uint64_t kMaxBody = dbformat::kDDataFixedSize + dbformat::kMaxPathField;

  // Room at the end of the file for a body and, behind it, the index block of the size the table
  // may grow to with it, which a write-back of a grown index puts there. Where it is missing, the
  // table is packed (see setDueDays); kind kHtFull when that does not make room.
  void makeRoom();
  bool hasRoom() const;
  // A write-back of a grown index would leave the file more than kDeadSpaceFactor times what its
  // records and index take (estimated from this run's bodies), and more than kDeadSpaceAtLeast
  // bytes over it: it packs instead.
  static constexpr uint64_t kDeadSpaceFactor = 2;
  static constexpr uint64_t kDeadSpaceAtLeast = 256 * 1024;
  bool deadSpacePilesUp() const;
  // The size the table grows to from the size it has: by growBy slots, or by an eighth of its
  // size once that is more, so that a large table does not place its whole index anew (and
  // leave the old block behind in its file) every few thousand records.
  uint64_t grownSize() const {
    return uint64_t{size_} + std::max<uint64_t>(static_cast<uint64_t>(growBy_), size_ / 8);
  }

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

  // An index block of at most this many bytes is read and checked whole when the file is
  // opened; a larger one is looked at in the mapped file, so that only the pages that lookups
  // and insertions reach are read, and its slots are checked as they are used.
  static constexpr size_t kWholeIndexBytes = size_t{1} << 20;

  // count slots (empty, or uninitialised for a read); kind 1 when they cannot be had.
  static SlotArray newSlots(uint64_t count, bool uninitialised = false);
  // Day stamp and index position; flushed to the disk unless told otherwise.
  static void writeHeader(zoFile& file, uint16_t day, uint32_t indexPos, bool sync = true);
  // Writes the index block of slots at pos and flushes it.
  void writeIndex(zoFile& file, long pos, const SlotArray& slots, uint32_t used);
  void load();
  // The index block at pos of a file of fileSize bytes, as load takes it: looked at where the
  // file is mapped, or read whole.
  void loadIndex(uint32_t pos, long fileSize);
  void create();
  // Opens the file in the mode given, locked for this run alone, with the stream's buffer for
  // appended records. Throws zoExcStream.
  void openFile(const char* mode);
  // A database that is missing while its packed copy is whole (a pack that could not rename
  // it into place after removing the old file): the copy takes its name. False when there is
  // none to take.
  bool adoptPackedCopy();
  // Completes a write-back in place that a kill or a power cut interrupted, from its journal:
  // read (false when it is not whole, and so was cut before anything in place changed), then
  // put into the index block it belongs to.
  void replayJournal();
  bool readIndexJournal(const std::string& name, indexjournal::Journal& journal);
  void completeFromJournal(const indexjournal::Journal& journal);
  // Writes the changed slots in place through the journal.
  void writeChangedInPlace();
  // Sorts changed_ into slot order and puts the slots as they stand now, in that order, into
  // bytes (12 bytes each).
  void changedSlots(uint8_t* bytes);
  // The in-place part of it: the head, the changed slots (their bytes in changedBytes, in the
  // order of changed_) and the header, then flushed.
  void writeSlotsInPlace(const uint8_t* changedBytes);
  // Its three ways: runs of the table's own slots (an index in memory), stores into a view
  // that can be written, copies of the file's slots with the changed ones put in.
  void writeSlotRuns(long slotsAt);
  void storeSlotsInView(uint8_t* block, const uint8_t* changedBytes);
  void writeSlotCopies(long slotsAt, const uint8_t* changedBytes);
  // Reads the index block of size slots at pos into memory and checks that each slot points
  // behind the header and inside the file. Kind 2 when the file does not hold them.
  void readIndex(uint32_t pos, uint32_t size);
  // Slot i of slots_ as it stands: in a mapped index, an empty slot of the file may have been
  // filled by this run. fromFile tells whether it is the mapped file's own.
  Slot slotAt(uint32_t i, bool* fromFile = nullptr) const {
    Slot s{slots_.checkKey(i), slots_.hashKey(i), slots_.offset(i)};
    bool stored = mapped_;
    if (s.offset == 0 && mapped_) {
      stored = false;
      if (const FilledSlots::Entry* e = filled_.find(i))
        s = Slot{e->checkKey, e->hashKey, e->offset};
    }
    if (fromFile) *fromFile = stored;
    return s;
  }
  // Kind 2 unless offset, of a slot of the mapped index, points behind the header and inside
  // the file as it was opened.
  void checkStoredOffset(uint32_t offset) const;
  // Kind 2, from now on, once the mapped file was found cut short by another process; nothing
  // is written to the file after that.
  void failIfCut();
  // The first empty slot of slots_ from the home index of hashKey.
  uint32_t firstEmptyStored(uint32_t hashKey) const;
  // Remembers slot, empty in the mapped file, as the end of the probe of a lookup of hashKey
  // that missed.
  void rememberEmpty(uint32_t hashKey, uint32_t slot);
  // The steps of a pack: the kept records and their index written into temp (kind 3 when
  // that fails, the table untouched), the table then taking that file's layout, and the file
  // taking the database's name.
  struct PackedCopy {
    SlotArray slots;
    uint32_t kept;
    long indexPos;
    long end;
  };
  PackedCopy writePackedCopy(zoFile& temp, int32_t days);
  void takePackedCopy(PackedCopy copy);
  void replaceByPackedCopy(const DosStr& tempName, zoFile& temp, TempFile& guard);
  // Takes slots as the index and writes the header of a new file, which is open and empty.
  void initialise(SlotArray slots);
  // The first growth: the slots as they stand become the base, to be re-placed once.
  void beginGrowth();
  // Re-places the base and the added records into the grown size; slots_ is then the index
  // in the size it is stored with. Kind 1 when there is no memory for it.
  void settleSlots();
  SlotArray placedSlots() const;
  const SlotArray& storedSlots() const;
  // Reads the body at offset, from the mapped file or with one positional read (the stream
  // keeps its place), and tells whether it is the probe's record; if so, it goes to out.
  bool readMatches(const T& probe, uint32_t hashKey, uint32_t checkKey, uint32_t offset, T& out);
  // Reads the body at offset into record, as readMatches does.
  void readBody(T& record, uint32_t offset);
  // Writes out the bodies in the stream buffer; a failure stops all writing (writeFailed_).
  void flushBodies();
  // The write e failed: nothing more is written to the file (writeFailed_).
  void refuseWrites(const zoExcStream& e);
  // writeBack, once it is known that writing may go on.
  void writeBackNow();

  // A view of the table's file from one position on for the records' read(): the bytes up
  // to mappedEnd come from the mapped file at mapped; the first read of others fetches a block
  // of bytes that holds a whole body of the usual length, so a record usually costs one system
  // call and never moves the stream. Only read() is meant for it.
  class BodyReader : public zoFile {
   public:
    BodyReader(const zoFile& file, long pos, const uint8_t* mapped = nullptr, size_t mappedEnd = 0)
        : zoFile(file), start_(pos), mapped_(mapped), mappedEnd_(mappedEnd) {}
    size_t read(void* buf, size_t n) override {
      auto* to = static_cast<uint8_t*>(buf);
      size_t done = 0;
      size_t at = static_cast<size_t>(start_) + next_;
      if (mapped_ && at < mappedEnd_) {
        done = std::min(n, mappedEnd_ - at);
        std::memcpy(to, mapped_ + at, done);
        next_ += done;
        if (done == n) return done;
        // A body that runs past the mapped bytes (only a damaged slot points at one).
        size_t more = readAt(start_ + static_cast<long>(next_), to + done, n - done);
        next_ += more;
        return done + more;
      }
      if (!filled_) {
        length_ = readAt(start_, block_, sizeof block_);
        filled_ = true;
      }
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
    const uint8_t* mapped_;
    size_t mappedEnd_;
    size_t length_ = 0, next_ = 0;
    bool filled_ = false;
    uint8_t block_[256];
  };

  // The index: in memory, or (mapped_) a view of the index block in the mapped file, with
  // the slots this run filled in filled_.
  SlotArray slots_;
  bool mapped_ = false;
  FilledSlots filled_;
  // The file as it was when opened, mapped where the system can: record bodies are read from
  // it, and the index where mapped_.
  platform::FileView fileView_;
  bool cut_ = false;  // the mapped file was found cut short
  // Where the last lookups of a mapped index that missed ended, in sets of four chosen by the
  // low bits of their hash keys, the latest first: a batch of packets' lookups (some 10 000)
  // seldom pushes one out of its set before its insertion takes it, and a set is half a line.
  struct EmptyHint {
    uint32_t hashKey;
    uint32_t slotPlusOne;  // 0: none
  };
  struct alignas(32) EmptyHints {
    EmptyHint hint[4];
  };
  static constexpr uint32_t kEmptyHintSets = 1u << 14;  // 512 KiB
  std::vector<EmptyHints> emptyAfter_;
  long openedLength_ = 0;  // the file's length when opened: what the stored slots may point at
  uint32_t used_ = 0;
  uint32_t size_ = 0;
  zoFile file_;
  int32_t initialSize_;
  int32_t growBy_;
  int32_t dueDays_ = 0;
  uint64_t appendedBytes_ = 0;    // the bodies this run appended ...
  uint64_t appendedRecords_ = 0;  // ... and how many
  uint16_t today_;
  uint32_t indexOffset_ = 0;
  bool indexMoved_ = false;
  std::string fileName_;
  uint16_t dayStamp_ = 0;

  bool dirty_ = false;  // the index in memory differs from the one the file holds
  // The slots set since the index was last stored, while it keeps its size.
  std::vector<uint32_t> changed_;
  long fileEnd_ = 0;    // the file's length: where the next body goes
  bool atEnd_ = false;  // the stream is positioned at fileEnd_
  // The stream buffer may hold bodies that the file does not hold yet.
  bool unflushed_ = false;
  // A body could not be written (the errno of the failed write; 0: none): what the file holds
  // behind the index it points at is not what the table thinks, so the table writes nothing
  // more, and the file keeps the index it had. The records since are in the run's journal.
  int writeFailed_ = 0;

  // Set from the first growth until the slots are settled: size_ is then the grown size, while
  // slots_ still holds the base (of its own, smaller size) and added_ the records since.
  bool deferred_ = false;
  AddedSlots added_;
  mutable SlotArray view_;  // storedSlots() while deferred; cleared by every insert
};

}  // namespace zoClass

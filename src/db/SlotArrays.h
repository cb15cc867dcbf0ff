// The index of a hash table (db/zoHashTable.h) as the table holds it in memory: the slot array
// in the bytes of the index block, the slots a run filled in a mapped index, and the slots of the
// records added since the table last had to grow. Only the table uses them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "db/DbFormat.h"
#include "lib/coding.h"
#include "platform/platform.h"

namespace zoClass {

// Sorts items into ascending order of slotOf(item), a slot number: a radix sort of its four
// bytes, which for the tens of thousands of slots a large run changes costs a small part of
// a comparison sort of random numbers. Stable. Throws std::bad_alloc.
template <class V, class SlotOf>
void sortBySlot(std::vector<V>& items, SlotOf slotOf) {
  std::vector<V> other(items.size());
  for (unsigned shift = 0; shift < 32; shift += 8) {
    size_t start[257] = {};
    for (const V& v : items) ++start[((slotOf(v) >> shift) & 0xFF) + 1];
    for (size_t d = 1; d < 257; ++d) start[d] += start[d - 1];
    for (const V& v : items) other[start[(slotOf(v) >> shift) & 0xFF]++] = v;
    items.swap(other);
  }
}

// The slots of an index exactly as the index block stores them: 12 bytes each, little-endian.
// Holding them this way, a table reads its block with one read, or looks at it where the file
// is mapped, and writes back with one write, with nothing to convert. The bytes are the
// array's own, or a view of a mapped file that is only read.
class SlotArray {
 public:
  SlotArray() = default;
  // count slots of its own, all empty, or (uninitialised) to be filled by a read; invalid when
  // there is no memory for them.
  static SlotArray make(uint32_t count, bool uninitialised = false) {
    SlotArray a;
    size_t bytes = dbformat::kSlotSize * static_cast<size_t>(count);
    a.owned_.reset(new (std::nothrow) uint8_t[bytes]);
    a.data_ = a.owned_.get();
    if (!a.data_) return a;
    // A large index is written and probed all over: in large pages, that costs no miss of the
    // address translation each time, and far fewer page faults.
    platform::adviseLargePages(a.owned_.get(), bytes);
    if (!uninitialised) std::memset(a.owned_.get(), 0, bytes);
    a.count_ = count;
    return a;
  }
  // count slots at bytes, which stay another's and are never written through the array.
  static SlotArray view(const uint8_t* bytes, uint32_t count) {
    SlotArray a;
    a.data_ = bytes;
    a.count_ = count;
    return a;
  }
  bool valid() const { return data_ != nullptr; }
  uint32_t count() const { return count_; }
  const uint8_t* bytes() const { return data_; }
  // The bytes of an array of its own.
  uint8_t* writable() { return owned_.get(); }
  size_t byteSize() const { return dbformat::kSlotSize * static_cast<size_t>(count_); }

  uint32_t checkKey(uint32_t i) const { return getU32(at(i) + dbformat::kSlotCheckKeyAt); }
  uint32_t hashKey(uint32_t i) const { return getU32(at(i) + dbformat::kSlotHashKeyAt); }
  uint32_t offset(uint32_t i) const { return getU32(at(i) + dbformat::kSlotOffsetAt); }
  // In an array of its own.
  void set(uint32_t i, uint32_t checkKey, uint32_t hashKey, uint32_t offset) {
    uint8_t* p = owned_.get() + dbformat::kSlotSize * static_cast<size_t>(i);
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
    return data_ + dbformat::kSlotSize * static_cast<size_t>(i);
  }

  std::unique_ptr<uint8_t[]> owned_;
  const uint8_t* data_ = nullptr;
  uint32_t count_ = 0;
};

// The slots that a run filled in an index it looks at in the mapped file, which is only read:
// an empty slot of the file is one of these, or empty. An index of their own, keyed by slot.
class FilledSlots {
 public:
  struct Entry {
    uint32_t slotPlusOne;  // 0: an empty place
    uint32_t checkKey, hashKey, offset;
  };
  // The slot filled at index i, or null.
  const Entry* find(uint32_t i) const {
    if (count_ == 0) return nullptr;
    size_t mask = places_.size() - 1;
    for (size_t k = home(i);; k = (k + 1) & mask) {
      const Entry& e = places_[k];
      if (e.slotPlusOne == 0) return nullptr;
      if (e.slotPlusOne == i + 1) return &e;
    }
  }
  uint32_t count() const { return count_; }
  // Starts loading the place where find(i) looks first.
  void prefetch(uint32_t i) const {
    if (count_ != 0) __builtin_prefetch(&places_[home(i)]);
  }
  // Makes room for one more slot, so that the put that follows cannot fail; false when there
  // is no memory for it. The places grow fourfold: a large run fills tens of thousands, and
  // each growth places every entry anew.
  bool reserveOne() {
    if ((static_cast<uint64_t>(count_) + 1) * 2 <= places_.size()) return true;
    std::vector<Entry> old;
    try {
      old.swap(places_);
      places_.assign(old.empty() ? 1024 : old.size() * 4, Entry{0, 0, 0, 0});
    } catch (const std::bad_alloc&) {
      places_.swap(old);
      return false;
    }
    bits_ = 0;
    while ((size_t{1} << bits_) < places_.size()) ++bits_;
    count_ = 0;
    for (const Entry& e : old)
      if (e.slotPlusOne != 0) put(e.slotPlusOne - 1, e.checkKey, e.hashKey, e.offset);
    return true;
  }
  // After reserveOne, for a slot not filled yet.
  void put(uint32_t i, uint32_t checkKey, uint32_t hashKey, uint32_t offset) {
    size_t mask = places_.size() - 1;
    size_t k = home(i);
    while (places_[k].slotPlusOne != 0) k = (k + 1) & mask;
    places_[k] = Entry{i + 1, checkKey, hashKey, offset};
    ++count_;
  }
  // The filled slots in ascending order of their index. Throws std::bad_alloc.
  std::vector<Entry> sorted() const {
    std::vector<Entry> out;
    out.reserve(count_);
    for (const Entry& e : places_)
      if (e.slotPlusOne != 0) out.push_back(e);
    sortBySlot(out, [](const Entry& e) { return e.slotPlusOne - 1; });
    return out;
  }
  void clear() {
    places_ = std::vector<Entry>();
    count_ = 0;
    bits_ = 0;
  }

 private:
  size_t home(uint32_t i) const {
    return static_cast<size_t>((i * 0x9E3779B97F4A7C15ull) >> (64 - bits_));
  }
  std::vector<Entry> places_;
  uint32_t count_ = 0;
  unsigned bits_ = 0;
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

}  // namespace zoClass

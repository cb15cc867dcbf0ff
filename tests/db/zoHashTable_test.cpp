#include "db/zoHashTable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "db/DbFormat.h"
#include "lib/coding.h"
#include "lib/dupeEx.h"
#include "support/ChildProcess.h"
#include "support/DbTestSupport.h"
#include "support/TestSupport.h"

using namespace dbtest;
using testsupport::Bytes;
using testsupport::readBytes;
using testsupport::writeFile;

namespace {

class zoHashTableTest : public testsupport::TempDirTest {
 protected:
  std::string db = file("dupes.");
};

uint32_t u32At(const Bytes& b, size_t at) { return zoClass::getU32(b.data() + at); }
uint16_t u16At(const Bytes& b, size_t at) { return zoClass::getU16(b.data() + at); }

// A record body of the message database without path: 12 bytes.
constexpr uint32_t kBareBody = 12;

}  // namespace

TEST_F(zoHashTableTest, ProbesLinearlyFromTheHomeIndexAndWrapsAround) {
  MessageDb t(db.c_str(), 5, 5, kToday);
  // Home index 2 for all four: they take slots 2, 3, 4 and, wrapping, 0.
  for (uint32_t h : {2u, 7u, 12u, 17u}) t.insert(message(h, 100 + h, std::to_string(h).c_str()));
  const uint32_t expectedSlot[] = {2, 3, 4, 0};
  const uint32_t keys[] = {2, 7, 12, 17};
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(keys[i]);
    EXPECT_EQ(t.slot(expectedSlot[i]).hashKey, keys[i]);
    EXPECT_EQ(foundPath(t, keys[i], 100 + keys[i]), std::to_string(keys[i]));
  }
  EXPECT_EQ(t.slot(1).offset, 0u);
  EXPECT_EQ(foundPath(t, 22, 122), "<none>");  // probes 2, 3, 4, 0 and stops at empty slot 1
  EXPECT_EQ(foundPath(t, 2, 999), "<none>");   // hash key matches, check key does not
}

TEST_F(zoHashTableTest, HomeIndexZeroAndEmptyTable) {
  MessageDb t(db.c_str(), 5, 5, kToday);
  EXPECT_EQ(foundPath(t, 10, 1), "<none>");
  t.insert(message(10, 1, "zero"));
  EXPECT_NE(t.slot(0).offset, 0u);
  EXPECT_EQ(foundPath(t, 10, 1), "zero");
}

TEST_F(zoHashTableTest, FindScansAFullTableOnceAndStops) {
  MessageDb t(db.c_str(), 4, 4, kToday);
  // A stored index whose used count says less than it holds: every slot taken, none matching.
  for (uint32_t h = 0; h < 4; ++h) t.insert(message(h, 1));
  EXPECT_EQ(t.size(), 4u);
  EXPECT_EQ(foundPath(t, 1, 2), "<none>");
}

TEST_F(zoHashTableTest, GrowsOnlyWhenMoreThanEightyPercentFull) {
  PacketDb t(db.c_str(), 4000, 2000, kToday);
  for (uint32_t i = 0; i < 3200; ++i) t.insert(packet(i * 7919u, i));
  ASSERT_EQ(t.used(), 3200u);
  t.insert(packet(0xFFFF0001u, 1));  // exactly 80 per cent before placing: stays
  EXPECT_EQ(t.size(), 4000u);
  EXPECT_FALSE(t.indexMoved());
  t.insert(packet(0xFFFF0002u, 2));  // 3201 used: grows to 6000 first
  EXPECT_EQ(t.size(), 6000u);
  EXPECT_EQ(t.used(), 3202u);
  EXPECT_TRUE(t.indexMoved());
  PData out(0, 0);
  for (uint32_t i = 0; i < 3200; i += 97) EXPECT_NE(t.find(packet(i * 7919u, i), out), 0u) << i;
  EXPECT_NE(t.find(packet(0xFFFF0002u, 2), out), 0u);
}

TEST_F(zoHashTableTest, GrowthSequenceOfBothDatabases) {
  struct Row {
    int32_t initial, growBy;
    std::vector<uint32_t> sizes;
  } rows[] = {{25000, 10000, {25000, 35000, 45000}},
              {4000, 2000, {4000, 6000, 8000}},
              // Beyond 80 000 (16 000) slots an eighth of the size is more than the step.
              {80000, 10000, {80000, 90000, 101250}},
              {16000, 2000, {16000, 18000, 20250}}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.initial);
    testsupport::TempDir dir;
    MessageDb t(dir.file("db").c_str(), row.initial, row.growBy, kToday);
    std::vector<uint32_t> seen = {t.size()};
    for (uint32_t i = 0; seen.size() < 3; ++i) {
      t.insert(message(i * 2654435761u, i));
      if (t.size() != seen.back()) seen.push_back(t.size());
    }
    EXPECT_EQ(seen, row.sizes);
  }
}

// ---- Growth over many steps

namespace {

struct StoredIndex {
  uint32_t size = 0, used = 0;
  std::vector<MessageDb::Slot> slots;
};

// The index block that the header of a database file points at, checked against the file.
StoredIndex storedIndex(const Bytes& b) {
  StoredIndex index;
  uint32_t pos = u32At(b, 6);
  EXPECT_LE(pos + 8ull, b.size());
  if (pos + 8ull > b.size()) return index;
  index.size = u32At(b, pos);
  index.used = u32At(b, pos + 4);
  EXPECT_EQ(b.size(), pos + 8ull + 12ull * index.size);  // the index block ends the file
  if (b.size() != pos + 8ull + 12ull * index.size) return index;
  for (uint32_t i = 0; i < index.size; ++i) {
    size_t at = pos + 8 + 12 * size_t{i};
    index.slots.push_back({u32At(b, at), u32At(b, at + 4), u32At(b, at + 8)});
  }
  return index;
}

// The table as it grows step by step: at each growth every slot is re-placed, in slot order,
// into the grown size.
class SteppedTable {
 public:
  explicit SteppedTable(StoredIndex index) : index_(std::move(index)) {}
  void insert(uint32_t hashKey, uint32_t checkKey, uint32_t offset, int32_t growBy) {
    if (uint64_t{index_.used} * 5 > uint64_t{index_.size} * 4) grow(growBy);
    uint32_t i = firstEmpty(hashKey);
    if (i == index_.size) {
      grow(growBy);
      i = firstEmpty(hashKey);
    }
    index_.slots[i] = {checkKey, hashKey, offset};
    ++index_.used;
  }
  const StoredIndex& index() const { return index_; }
  int growths = 0;

 private:
  uint32_t firstEmpty(uint32_t hashKey) const {
    uint32_t i = hashKey % index_.size;
    for (uint32_t n = 0; n < index_.size; ++n, i = (i + 1) % index_.size)
      if (index_.slots[i].offset == 0) return i;
    return index_.size;
  }
  void grow(int32_t growBy) {
    StoredIndex old = index_;
    index_.size += std::max(static_cast<uint32_t>(growBy), index_.size / 8);
    index_.slots.assign(index_.size, MessageDb::Slot{});
    index_.used = 0;
    for (const MessageDb::Slot& s : old.slots) {
      if (s.offset == 0) continue;
      index_.slots[firstEmpty(s.hashKey)] = s;
      ++index_.used;
    }
    ++growths;
  }

  StoredIndex index_;
};

void expectSameIndex(const StoredIndex& got, const StoredIndex& expected) {
  EXPECT_EQ(got.size, expected.size);
  EXPECT_EQ(got.used, expected.used);
  ASSERT_EQ(got.slots.size(), expected.slots.size());
  for (size_t i = 0; i < got.slots.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(got.slots[i].checkKey, expected.slots[i].checkKey);
    EXPECT_EQ(got.slots[i].hashKey, expected.slots[i].hashKey);
    EXPECT_EQ(got.slots[i].offset, expected.slots[i].offset);
  }
}

}  // namespace

// A table filled over many growth steps in one run (by the step while that is more than an
// eighth of the size, then by an eighth): it takes the stepped sizes one by one, finds every record
// at the position its body was appended at (lookups between the inserts do not disturb where the
// next body goes), and writes a file whose index has the last size and points at every body, each
// reachable by linear probing from its home slot.
TEST_F(zoHashTableTest, GrownOverManyStepsKeepsTheSteppedSizesAndFindsEveryRecord) {
  const int32_t initial = 20, growBy = 7;
  const uint32_t records = 800;
  auto key = [](uint32_t i) { return i * 2654435761u; };
  auto path = [](uint32_t i) { return "path " + std::to_string(i); };
  std::vector<uint32_t> offsets;
  uint32_t size = initial, steps = 0;
  {
    MessageDb t(db.c_str(), initial, growBy, kToday);
    uint32_t end = 10;
    for (uint32_t i = 0; i < records; ++i) {
      if (uint64_t{i} * 5 > uint64_t{size} * 4)
        size += std::max(static_cast<uint32_t>(growBy), size / 8), ++steps;
      t.insert(message(key(i), i, path(i).c_str()));
      ASSERT_EQ(t.size(), size) << i;
      offsets.push_back(end);
      end += kBareBody + static_cast<uint32_t>(path(i).size()) + 1;
      if (i % 3 == 0) {
        DData out(0, 0);
        ASSERT_EQ(t.find(message(key(i / 2), i / 2), out), offsets[i / 2]) << i;
        EXPECT_EQ(out.path.str(), path(i / 2));
        EXPECT_EQ(t.find(message(key(i), i + 1), out), 0u);
      }
    }
    EXPECT_GT(steps, 25u);
    EXPECT_EQ(t.used(), records);
    for (uint32_t i = 0; i < records; ++i) ASSERT_EQ(foundPath(t, key(i), i), path(i)) << i;
  }
  StoredIndex index = storedIndex(readBytes(db));
  ASSERT_EQ(index.size, size);
  EXPECT_EQ(index.used, records);
  std::vector<uint32_t> stored;
  for (uint32_t i = 0; i < index.size; ++i) {
    const MessageDb::Slot& s = index.slots[i];
    if (s.offset == 0) continue;
    stored.push_back(s.offset);
    EXPECT_EQ(s.hashKey, key(s.checkKey));
    EXPECT_EQ(s.offset, offsets.at(s.checkKey));
    for (uint32_t j = s.hashKey % index.size; j != i; j = (j + 1) % index.size)
      ASSERT_NE(index.slots[j].offset, 0u) << "slot " << i << " is not reached from its home";
  }
  std::sort(stored.begin(), stored.end());
  EXPECT_EQ(stored, offsets);

  MessageDb t(db.c_str(), initial, growBy, kToday);
  EXPECT_EQ(t.size(), size);
  for (uint32_t i = 0; i < records; ++i) ASSERT_EQ(foundPath(t, key(i), i), path(i)) << i;
}

// Between two write-backs with at most one growth the index written is, slot for slot, the
// one the step-by-step table writes: records placed before the growth are re-placed in slot
// order with the old ones, the later ones follow in the order they came. Keys that share a
// few home slots make the order show.
TEST_F(zoHashTableTest, ARunThatGrowsOnceWritesTheIndexOfTheStepByStepTable) {
  struct Row {
    const char* what;
    int32_t initial, growBy;
    std::vector<uint32_t> runs;  // records inserted by each run
    bool reopen;                 // each run opens the file, else one table writes back
  } rows[] = {
      {"fresh file", 10, 4, {12}, true},
      {"runs on a stored index", 10, 4, {6, 5, 3, 3, 3, 4}, true},
      {"write-backs of one table", 10, 4, {6, 5, 3, 3, 3, 4}, false},
      {"a step of one slot", 6, 1, {5, 1, 1, 1}, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    testsupport::TempDir dir;
    std::string name = dir.file("db");
    uint32_t next = 0;
    auto model = std::make_unique<SteppedTable>(
        StoredIndex{static_cast<uint32_t>(row.initial), 0,
                    std::vector<MessageDb::Slot>(static_cast<size_t>(row.initial))});
    auto table = std::make_unique<MessageDb>(name.c_str(), row.initial, row.growBy, kToday);
    for (uint32_t count : row.runs) {
      if (row.reopen && !table)
        table = std::make_unique<MessageDb>(name.c_str(), row.initial, row.growBy, kToday);
      model->growths = 0;
      for (uint32_t n = 0; n < count; ++n, ++next) {
        uint32_t hashKey = (next * 7) % 23;  // homes crowd, clusters wrap
        table->insert(message(hashKey, next));
        DData out(0, 0);
        uint32_t offset = table->find(message(hashKey, next), out);
        model->insert(hashKey, next, offset, row.growBy);
      }
      ASSERT_LE(model->growths, 1) << "the row must not grow twice between write-backs";
      if (row.reopen)
        table.reset();
      else
        table->writeBack();
      SCOPED_TRACE(next);
      expectSameIndex(storedIndex(readBytes(name)), model->index());
    }
  }
}

// The same, over many random tables whose homes crowd, often just before the end, so that
// clusters run over many slots and round the end: each written index is, slot for slot, the
// step-by-step table's, also where growth places a few hundred records and the regions it
// places them by are many.
TEST_F(zoHashTableTest, GrowthPlacesExactlyAsTheStepByStepTableOverRandomTables) {
  std::mt19937 random(20261222);
  for (int round = 0; round < 60; ++round) {
    SCOPED_TRACE(round);
    testsupport::TempDir dir;
    std::string name = dir.file("db");
    auto initial = static_cast<int32_t>(5 + random() % 300);
    auto growBy = static_cast<int32_t>(1 + random() % 40);
    uint32_t spread = 1 + random() % 8;  // how many homes the keys share, in eighths
    SteppedTable model(StoredIndex{static_cast<uint32_t>(initial), 0,
                                   std::vector<MessageDb::Slot>(static_cast<size_t>(initial))});
    MessageDb table(name.c_str(), initial, growBy, kToday);
    uint32_t next = 0;
    for (int run = 0; run < 3; ++run) {
      model.growths = 0;
      // Up to the next growth point and past it, but not past the one after.
      uint32_t limit = table.size() * 4 / 5 + static_cast<uint32_t>(growBy) * 4 / 5;
      while (table.used() < limit) {
        uint32_t size = table.size();
        uint32_t hashKey = random() % 2 == 0 ? size - 1 - random() % (1 + size * spread / 16)
                                             : static_cast<uint32_t>(random());
        table.insert(message(hashKey, next));
        DData out(0, 0);
        uint32_t offset = table.find(message(hashKey, next), out);
        model.insert(hashKey, next, offset, growBy);
        ++next;
      }
      ASSERT_LE(model.growths, 1);
      table.writeBack();
      expectSameIndex(storedIndex(readBytes(name)), model.index());
    }
  }
}

// Records with equal keys: a lookup finds the one that the index as written meets first, before
// and after the write-back, also when the first copy sat before the wrap to slot 0 and the
// second behind it (re-placed in slot order, the second comes first).
TEST_F(zoHashTableTest, EqualKeysFindTheSameCopyBeforeAndAfterTheWriteBack) {
  struct Row {
    const char* what;
    uint32_t hashKey;
    size_t copiesBeforeGrowth;  // of the three copies, inserted before the table grows
    const char* expected;       // the copy found once the table has grown
  } rows[] = {
      {"copies wrap around the end", 4, 2, "copy 1"},
      {"copies in the middle", 2, 2, "copy 0"},
      {"one copy before the growth", 4, 1, "copy 0"},
      {"all copies after the growth", 4, 0, "copy 0"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    testsupport::TempDir dir;
    std::string name = dir.file("db");
    {
      MessageDb t(name.c_str(), 5, 5, kToday);
      uint32_t filler = 100;
      auto fill = [&](uint32_t used) {
        while (t.used() < used) t.insert(message(filler * 5 + 1, filler)), ++filler;
      };
      size_t copy = 0;
      for (; copy < row.copiesBeforeGrowth; ++copy)
        t.insert(message(row.hashKey, 7, ("copy " + std::to_string(copy)).c_str()));
      fill(5);  // full: the next insert grows the table
      for (; copy < 3; ++copy)
        t.insert(message(row.hashKey, 7, ("copy " + std::to_string(copy)).c_str()));
      fill(30);  // and it grows again
      EXPECT_GT(t.size(), 10u);
      EXPECT_EQ(foundPath(t, row.hashKey, 7), row.expected);
    }
    MessageDb t(name.c_str(), 5, 5, kToday);
    EXPECT_EQ(foundPath(t, row.hashKey, 7), row.expected);
  }
}

// A body is fetched in blocks: one shorter, as long as and longer than the first block, and
// the longest path there is, come back whole, also while the stream still holds them.
TEST_F(zoHashTableTest, BodiesOfEveryLengthAreFoundWhole) {
  MessageDb t(db.c_str(), 11, 5, kToday);
  const size_t lengths[] = {0, 1, 243, 244, 245, 1000, zoClass::dbformat::kMaxPathText};
  for (size_t n : lengths) {
    SCOPED_TRACE(n);
    std::string text(n, 'a');
    for (size_t i = 0; i < n; ++i) text[i] = static_cast<char>('a' + i % 26);
    t.insert(message(static_cast<uint32_t>(n), 1, text.c_str()));
    EXPECT_EQ(foundPath(t, static_cast<uint32_t>(n), 1), text);
  }
}

TEST_F(zoHashTableTest, EqualMessageKeysFindTheFirstInProbeOrder) {
  MessageDb t(db.c_str(), 5, 5, kToday);
  t.insert(message(3, 9, "first"));
  t.insert(message(3, 9, "second"));  // a second copy is stored
  EXPECT_EQ(t.used(), 2u);
  EXPECT_EQ(foundPath(t, 3, 9), "first");
}

TEST_F(zoHashTableTest, PacketsWithEqualKeysAreToldApartByTheirHeaders) {
  PacketDb t(db.c_str(), 5, 5, kToday);
  t.insert(packet(3, 9, 1));
  t.insert(packet(3, 9, 2));
  PData out(0, 0);
  uint32_t first = t.find(packet(3, 9, 1), out);
  uint32_t second = t.find(packet(3, 9, 2), out);
  EXPECT_EQ(first, zoClass::dbformat::kHeaderSize);
  EXPECT_EQ(second, zoClass::dbformat::kHeaderSize + zoClass::dbformat::kPDataSize);
  EXPECT_EQ(out.header[0], 2);
  EXPECT_EQ(t.find(packet(3, 9, 3), out), 0u);
}

TEST_F(zoHashTableTest, FoundRecordCarriesItsStoredDay) {
  {
    MessageDb t(db.c_str(), 5, 5, kToday);
    t.insert(message(1, 2, "p"));
  }
  MessageDb t(db.c_str(), 5, 5, 15000);
  DData out(0, 0);
  ASSERT_NE(t.find(message(1, 2), out), 0u);
  EXPECT_EQ(out.seenDay, 14191);
  EXPECT_EQ(DData(5, 6, t.today()).seenDay, 15000);  // new records carry the run's day
}

TEST_F(zoHashTableTest, FreshFileHeaderAndFirstWriteBack) {
  {
    MessageDb t(db.c_str(), 5, 5, kToday);
    EXPECT_EQ(readBytes(db), (Bytes{0x54, 0x32, 0x30, 0x34, 0x6F, 0x37, 0xFF, 0xFF, 0xFF, 0x7F}));
    EXPECT_EQ(t.indexOffset(), 0u);
    t.insert(message(1, 2));
    t.insert(message(3, 4));
  }
  Bytes b = readBytes(db);
  uint32_t index = 10 + 2 * kBareBody;
  ASSERT_EQ(b.size(), index + 8 + 5 * 12);
  EXPECT_EQ(u16At(b, 4), 14191);
  EXPECT_EQ(u32At(b, 6), index);
  EXPECT_EQ(u32At(b, index), 5u);      // size
  EXPECT_EQ(u32At(b, index + 4), 2u);  // used
  // Slot 1: check key 2, hash key 1, the first body.
  EXPECT_EQ(u32At(b, index + 8 + 12 + 0), 2u);
  EXPECT_EQ(u32At(b, index + 8 + 12 + 4), 1u);
  EXPECT_EQ(u32At(b, index + 8 + 12 + 8), 10u);
  EXPECT_EQ(u32At(b, index + 8 + 36 + 8), 10 + kBareBody);
}

TEST_F(zoHashTableTest, WriteBackInPlaceWhenTheIndexKeptItsSize) {
  { MessageDb(db.c_str(), 5, 5, kToday).insert(message(1, 2, "a")); }
  uint32_t index = u32At(readBytes(db), 6);
  uint32_t block = 8 + 5 * 12;
  {
    MessageDb t(db.c_str(), 5, 5, kToday + 1);
    t.insert(message(3, 4, "b", t.today()));
    t.insert(message(5, 6, "c", t.today()));     // slot 0: the changed slots are 0 and 3
    EXPECT_EQ(t.slot(3).offset, index + block);  // the new bodies go behind the old block
  }
  Bytes b = readBytes(db);
  EXPECT_EQ(u32At(b, 6), index);
  EXPECT_EQ(u16At(b, 4), 14192);
  EXPECT_EQ(u32At(b, index + 4), 3u);
  EXPECT_EQ(b.size(), index + block + 2 * (kBareBody + 2));  // no copy of the index left
  MessageDb t(db.c_str(), 5, 5, kToday);
  EXPECT_EQ(foundPath(t, 1, 2), "a");
  EXPECT_EQ(foundPath(t, 3, 4), "b");
  EXPECT_EQ(foundPath(t, 5, 6), "c");
}

TEST_F(zoHashTableTest, WriteBackAtTheEndWhenTheIndexGrew) {
  { MessageDb(db.c_str(), 2, 3, kToday).insert(message(1, 2)); }
  uint32_t oldIndex = u32At(readBytes(db), 6);
  uint32_t oldBlock = 8 + 2 * 12;
  {
    MessageDb t(db.c_str(), 2, 3, kToday);
    t.insert(message(3, 4));
    t.insert(message(5, 6));  // 2 of 2 used: grows to 5
    EXPECT_EQ(t.size(), 5u);
  }
  Bytes b = readBytes(db);
  uint32_t newIndex = oldIndex + oldBlock + 2 * kBareBody;
  EXPECT_EQ(u32At(b, 6), newIndex);
  EXPECT_EQ(u32At(b, newIndex), 5u);
  EXPECT_EQ(u32At(b, oldIndex), 2u);  // the old block stays as unused space
  EXPECT_EQ(b.size(), newIndex + 8 + 5 * 12);
  MessageDb t(db.c_str(), 2, 3, kToday);
  for (uint32_t h : {1u, 3u, 5u}) EXPECT_EQ(foundPath(t, h, h + 1), "") << h;
}

TEST_F(zoHashTableTest, OpeningWithoutChangesRewritesOnlyTheDay) {
  { MessageDb(db.c_str(), 5, 5, kToday).insert(message(1, 2)); }
  Bytes before = readBytes(db);
  {
    MessageDb t(db.c_str(), 5, 5, 20000);
    EXPECT_EQ(t.dayStamp(), 14191);
    EXPECT_EQ(foundPath(t, 1, 2), "");
  }
  Bytes after = readBytes(db);
  EXPECT_EQ(u16At(after, 4), 20000);
  after[4] = before[4];
  after[5] = before[5];
  EXPECT_EQ(after, before);
}

// Opened again on the day of its stamp, with lookups only, the file is not written at all: a
// second run that finds nothing new changes no file.
TEST_F(zoHashTableTest, OpeningWithoutChangesOnTheDayOfItsStampWritesNothing) {
  { MessageDb(db.c_str(), 5, 5, kToday).insert(message(1, 2)); }
  zoClass::platform::FileIdentity before, after;
  ASSERT_TRUE(zoClass::platform::fileIdentity(db.c_str(), &before));
  {
    MessageDb t(db.c_str(), 5, 5, kToday);
    EXPECT_EQ(foundPath(t, 1, 2), "");
    t.writeBack();
  }
  ASSERT_TRUE(zoClass::platform::fileIdentity(db.c_str(), &after));
  EXPECT_TRUE(after == before);
}

TEST_F(zoHashTableTest, KindTexts) {
  struct Row {
    int kind;
    const char* text;
  } rows[] = {
      {0, "Error creating db file"},
      {1, "Not enough memory"},
      {2, "Invalid format of the db file"},
      {3, "Can not pack db"},
      {4, "The db file is full (4 GiB): records older than N days are dropped with --clean N"},
      {5, "???"},
      {-1, "???"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.kind);
    MessageDb::zoHTException e(row.kind);
    EXPECT_STREQ(e.what(), row.text);
    EXPECT_EQ(e.what(), e.what());  // the same text each time
    EXPECT_STREQ(PacketDb::zoHTException(row.kind).what(), row.text);
  }
  EXPECT_THROW_TEXT(throw MessageDb::zoHTException(2), zoClass::zoExcept,
                    "Invalid format of the db file");
}

// ---- Files that are not what they should be

namespace {

// A database of size 5 with two records, as bytes: header, two bare bodies, index.
Bytes smallDatabase(const std::string& name) {
  {
    MessageDb t(name.c_str(), 5, 5, kToday);
    t.insert(message(1, 2, "one"));
    t.insert(message(3, 4, "three"));
  }
  return readBytes(name);
}

}  // namespace

TEST_F(zoHashTableTest, BadFilesAreRejectedAtOpen) {
  Bytes good = smallDatabase(db);
  uint32_t index = u32At(good, 6);
  auto with = [&](size_t at, uint32_t value) {
    Bytes b = good;
    zoClass::putU32(b.data() + at, value);
    return b;
  };
  struct Row {
    const char* what;
    Bytes bytes;
  } rows[] = {
      {"foreign magic", Bytes{'T', '2', '0', '3', 0, 0, 10, 0, 0, 0}},
      {"header cut", Bytes(good.begin(), good.begin() + 8)},
      {"magic cut", Bytes{'T', '2'}},
      {"size 0", with(index, 0)},
      {"index before the bodies", with(6, 4)},
      {"index position beyond the end", with(6, static_cast<uint32_t>(good.size()))},
      {"index block cut", Bytes(good.begin(), good.end() - 5)},
      {"size larger than the file", with(index, 0xFFFFFFF0u)},
      {"slot offset inside the header", with(index + 8 + 12 + 8, 9)},
      {"slot offset beyond the end", with(index + 8 + 12 + 8, static_cast<uint32_t>(good.size()))},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    writeFile(db, row.bytes);
    EXPECT_EQ(openKind(db), 2);
    EXPECT_EQ(readBytes(db), row.bytes);  // a refused file is left as it was
  }
}

TEST_F(zoHashTableTest, FileNeverWrittenBackOpensEmptyWithItsDay) {
  Bytes b = {0x54, 0x32, 0x30, 0x34, 0x10, 0x27, 0xFF, 0xFF, 0xFF, 0x7F};
  Bytes orphanBody(kBareBody, 0x55);  // appended by the run that never wrote back
  b.insert(b.end(), orphanBody.begin(), orphanBody.end());
  writeFile(db, b);
  {
    MessageDb t(db.c_str(), 7, 5, kToday);
    EXPECT_EQ(t.size(), 7u);
    EXPECT_EQ(t.used(), 0u);
    EXPECT_EQ(t.dayStamp(), 10000);
    t.insert(message(1, 2, "x"));
  }
  MessageDb t(db.c_str(), 7, 5, kToday);
  EXPECT_EQ(foundPath(t, 1, 2), "x");
}

TEST_F(zoHashTableTest, EmptyFileOpensAsANewDatabase) {
  writeFile(db, Bytes{});
  { MessageDb t(db.c_str(), 5, 5, kToday); }
  Bytes b = readBytes(db);
  ASSERT_GE(b.size(), 10u);
  EXPECT_EQ(u32At(b, 0), zoClass::dbformat::kMagicValue);
  EXPECT_EQ(u32At(b, 6), 10u);
}

// Every cut and single changed byte of a small database either opens, and then answers and
// writes back without harm, or is refused as invalid.
TEST_F(zoHashTableTest, DamagedFilesOpenOrAreRefused) {
  Bytes good = smallDatabase(db);
  std::vector<Bytes> damaged;
  for (size_t n = 0; n <= good.size(); ++n) damaged.emplace_back(good.begin(), good.begin() + n);
  for (size_t i = 0; i < good.size(); ++i) {
    for (uint8_t x : {0x01, 0x80, 0xFF}) {
      Bytes b = good;
      b[i] ^= x;
      damaged.push_back(b);
    }
  }
  int opened = 0, refused = 0;
  for (size_t k = 0; k < damaged.size(); ++k) {
    SCOPED_TRACE(k);
    writeFile(db, damaged[k]);
    try {
      MessageDb t(db.c_str(), 5, 5, kToday);
      foundPath(t, 1, 2);
      foundPath(t, 3, 4);
      t.insert(message(5, 6, "new"));
      EXPECT_EQ(foundPath(t, 5, 6), "new");
      ++opened;
    } catch (const MessageDb::zoHTException& e) {
      EXPECT_EQ(e.kind(), 2);
      ++refused;
    }
  }
  EXPECT_GT(opened, 0);
  EXPECT_GT(refused, 0);
}

// ---- Sharing

TEST_F(zoHashTableTest, SecondOpenInTheSameProcessIsRefusedAndChangesNothing) {
  smallDatabase(db);
  MessageDb first(db.c_str(), 5, 5, kToday);
  first.insert(message(7, 8));
  Bytes before = readBytes(db);
  EXPECT_THROW_TEXT(MessageDb(db.c_str(), 5, 5, kToday), MessageDb::zoHTException,
                    "Error creating db file");
  EXPECT_EQ(readBytes(db), before);
}

TEST_F(zoHashTableTest, FileLockedByAnotherProcessIsRefusedAndChangesNothing) {
  Bytes before = smallDatabase(db);
  if (testsupport::kOnNt) {
    // NT: another program that has the file open and denies others writing.
    {
      testsupport::ForeignLock holder(db, false);
      ASSERT_TRUE(holder.held());
      EXPECT_EQ(openKind(db), 0);
    }
    EXPECT_EQ(readBytes(db), before);
    return;
  }
  testsupport::FlockCommand holder(db);
  ASSERT_TRUE(holder.held()) << "flock(1) could not be run";
  EXPECT_EQ(openKind(db), 0);
  EXPECT_EQ(readBytes(db), before);
}

TEST_F(zoHashTableTest, OpenDatabaseCannotBeLockedByOthers) {
  MessageDb t(db.c_str(), 5, 5, kToday);
  if (testsupport::kOnNt) {
    testsupport::ForeignLock other(db, false);
    EXPECT_FALSE(other.held());
    return;
  }
  EXPECT_NE(testsupport::runCommand("flock -n -x '" + db + "' true"), 0);
}

// ---- Packing

TEST_F(zoHashTableTest, PackKeepsAndDropsByAge) {
  const uint16_t today = 1000;
  struct Row {
    uint32_t key;
    uint16_t seenDay;
    bool kept;
  } rows[] = {{1, 1000, true}, {2, 970, true},  {3, 969, false},
              {4, 1001, true}, {5, 200, false}, {6, 999, true}};
  {
    MessageDb t(db.c_str(), 11, 5, today);
    for (const Row& row : rows) {
      DData d = message(row.key, row.key, std::to_string(row.key).c_str());
      d.seenDay = row.seenDay;
      t.insert(d);
    }
    t.pack(30);
    EXPECT_EQ(t.used(), 4u);
    EXPECT_EQ(t.size(), 11u);
    for (const Row& row : rows) {
      SCOPED_TRACE(row.key);
      EXPECT_EQ(foundPath(t, row.key, row.key), row.kept ? std::to_string(row.key) : "<none>");
    }
  }
  MessageDb t(db.c_str(), 11, 5, today);
  EXPECT_EQ(t.used(), 4u);
  for (const Row& row : rows)
    EXPECT_EQ(foundPath(t, row.key, row.key), row.kept ? std::to_string(row.key) : "<none>");
}

TEST_F(zoHashTableTest, PackedFileHoldsTheBodiesInSlotOrderThenTheIndex) {
  const uint32_t body = kBareBody + 1;  // read back with an empty path, written with length 1
  const uint32_t index = 10 + 2 * body;
  { MessageDb(db.c_str(), 5, 5, kToday); }
  {
    MessageDb t(db.c_str(), 5, 5, 14300);  // a file of 14191, packed on 14300
    EXPECT_EQ(t.dayStamp(), kToday);
    t.insert(message(4, 1));  // slot 4
    t.insert(message(2, 1));  // slot 2
    t.pack(1000);
    EXPECT_EQ(t.indexOffset(), index);
    EXPECT_EQ(t.dayStamp(), 14300);
    EXPECT_FALSE(testsupport::fileExists(file("dupes.$_$")));
  }
  Bytes b = readBytes(db);
  EXPECT_EQ(b.size(), index + 8 + 5 * 12);
  EXPECT_EQ(u32At(b, 6), index);
  EXPECT_EQ(u32At(b, index + 8 + 2 * 12 + 8), 10u);         // slot 2 first
  EXPECT_EQ(u32At(b, index + 8 + 4 * 12 + 8), 10u + body);  // then slot 4
}

TEST_F(zoHashTableTest, PackWritesAnEmptyPathWithLengthOne) {
  { MessageDb(db.c_str(), 5, 5, kToday).insert(message(1, 1)); }  // no path: length 0
  EXPECT_EQ(u16At(readBytes(db), 10 + 10), 0u);
  { MessageDb(db.c_str(), 5, 5, kToday).pack(10); }
  Bytes b = readBytes(db);
  EXPECT_EQ(u16At(b, 10 + 10), 1u);
  EXPECT_EQ(b[10 + 12], 0u);
  EXPECT_EQ(u32At(b, 6), 10 + kBareBody + 1);
  MessageDb t(db.c_str(), 5, 5, kToday);
  EXPECT_EQ(foundPath(t, 1, 1), "");
}

TEST_F(zoHashTableTest, PackedDatabaseStaysLockedAndUsable) {
  MessageDb t(db.c_str(), 5, 5, kToday);
  t.insert(message(1, 1, "kept"));
  t.pack(30);
  EXPECT_EQ(openKind(db), 0);
  EXPECT_NE(testsupport::runCommand("flock -n -x '" + db + "' true"), 0);
  t.insert(message(2, 2, "after"));
  EXPECT_EQ(foundPath(t, 1, 1), "kept");
  EXPECT_EQ(foundPath(t, 2, 2), "after");
}

TEST_F(zoHashTableTest, PackThatCannotCreateItsTemporaryFileLeavesTheDatabase) {
  Bytes before = smallDatabase(db);
  testsupport::makeDir(file("dupes.$_$"));
  {
    MessageDb t(db.c_str(), 5, 5, kToday);
    EXPECT_THROW_TEXT(t.pack(0), MessageDb::zoHTException, "Can not pack db");
    EXPECT_EQ(t.used(), 2u);
    EXPECT_EQ(foundPath(t, 3, 4), "three");
  }
  EXPECT_EQ(readBytes(db), before);
}

// When the packed file cannot take the database's name, the table goes on without a file:
// transfers fail, nothing is written back. Where the old file could be removed first (NT), the
// kept records stay in the temporary file, which the next opening takes; where the rename was
// refused for another reason than rights, the database is left as it was and the copy goes.
TEST_F(zoHashTableTest, PackThatCannotRenameKeepsTheRecordsInTheTemporaryFile) {
  smallDatabase(db);
  MessageDb t(db.c_str(), 5, 5, kToday);
  std::unique_ptr<testsupport::PinnedName> pinned;
  if (testsupport::kOnNt) {
    // NT keeps the name of an open file: another program holds it open without letting it be
    // replaced or removed.
    pinned = std::make_unique<testsupport::PinnedName>(db);
    ASSERT_TRUE(pinned->held());
  } else {
    // The name now belongs to a directory that can be neither replaced nor removed.
    zoClass::platform::removeFile(db.c_str());
    testsupport::makeDir(db);
    writeFile(db + "/inside", "x");
  }
  EXPECT_THROW_TEXT(t.pack(30), MessageDb::zoHTException, "Can not pack db");
  EXPECT_FALSE(t.hasFile());
  EXPECT_THROW_TEXT(foundPath(t, 1, 2), GrandVarok::dupeEx, "FILE == 0 in DData::read");
  EXPECT_THROW_TEXT(t.insert(message(9, 9)), GrandVarok::dupeEx, "FILE == 0 in DData::write");
  if (!testsupport::kOnNt) {
    EXPECT_FALSE(testsupport::fileExists(file("dupes.$_$")));
    return;
  }
  MessageDb kept(file("dupes.$_$").c_str(), 5, 5, kToday);
  EXPECT_EQ(foundPath(kept, 1, 2), "one");
  EXPECT_EQ(foundPath(kept, 3, 4), "three");
}

// A database that is missing while a whole packed copy lies beside it is taken from the copy;
// a copy whose header does not point at its index yet is no database.
TEST_F(zoHashTableTest, MissingDatabaseIsTakenFromItsWholePackedCopy) {
  const std::string packed = file("dupes.$_$");
  Bytes whole = smallDatabase(db);
  zoClass::platform::removeFile(db.c_str());
  writeFile(packed, whole);
  {
    MessageDb t(db.c_str(), 5, 5, kToday);
    EXPECT_EQ(t.used(), 2u);
    EXPECT_EQ(foundPath(t, 3, 4), "three");
  }
  EXPECT_FALSE(testsupport::fileExists(packed));

  Bytes open = whole;
  zoClass::putU32(open.data() + zoClass::dbformat::kIndexPosAt, zoClass::dbformat::kIndexOpen);
  zoClass::platform::removeFile(db.c_str());
  writeFile(packed, open);
  MessageDb t(db.c_str(), 5, 5, kToday);
  EXPECT_EQ(t.used(), 0u);
  EXPECT_FALSE(testsupport::fileExists(packed));
}

// A database whose next record and grown index would lie past what its 32-bit positions
// address (here: room of replaced index blocks in front of its index, in a sparse file) is
// packed before the record is written, keeping every record.
TEST_F(zoHashTableTest, RecordThatWouldPassFourGibibytesPacksTheFileFirst) {
  if (testsupport::kOnNt) GTEST_SKIP() << "NT's streams address 2 GiB, and the test file is 4 GiB";
  Bytes small = smallDatabase(db);
  const uint32_t indexAt = u32At(small, 6);
  const uint32_t far = 0xFFFFFFFFu - 40000;
  {
    Bytes front(small.begin(), small.begin() + indexAt);
    zoClass::putU32(front.data() + 6, far);
    std::FILE* f = std::fopen(db.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(std::fwrite(front.data(), 1, front.size(), f), front.size());
    ASSERT_EQ(fseeko(f, static_cast<off_t>(far), SEEK_SET), 0);
    EXPECT_EQ(std::fwrite(small.data() + indexAt, 1, small.size() - indexAt, f),
              small.size() - indexAt);
    ASSERT_EQ(std::fclose(f), 0);
  }
  {
    MessageDb t(db.c_str(), 5, 5, kToday);
    t.insert(message(5, 6, "five"));
    EXPECT_LT(t.indexOffset(), 1000u);
  }
  EXPECT_LT(std::filesystem::file_size(db), 1000u);
  MessageDb t(db.c_str(), 5, 5, kToday);
  EXPECT_EQ(foundPath(t, 1, 2), "one");
  EXPECT_EQ(foundPath(t, 3, 4), "three");
  EXPECT_EQ(foundPath(t, 5, 6), "five");
}

// A body that the disk refuses (here: past the process's file size limit) stops all writing to
// the table, even once the disk has room again: its write-back fails with the refused write's
// error and leaves the file with the index it had, which still opens with every record it held.
// Both with the index in place and after a pack, whose new file then takes the records that follow.
TEST_F(zoHashTableTest, RefusedBodyLeavesTheFileWithTheIndexItHad) {
  if (testsupport::kOnNt) GTEST_SKIP() << "NT has no limit on the size of a process's files";
  for (bool packFirst : {false, true}) {
    SCOPED_TRACE(packFirst);
    zoClass::platform::removeFile(db.c_str());
    smallDatabase(db);
    auto child = testsupport::runInChild([&] {
      MessageDb t(db.c_str(), 5, 5, kToday);
      if (packFirst) t.pack(30);
      uint64_t limit = std::filesystem::file_size(db) + 100;
      if (!testsupport::limitFileSize(limit)) return 2;
      std::string path(300, 'p');  // one body fills the stream buffer past the limit at once
      try {
        for (uint32_t i = 10; i < 5000; ++i) t.insert(message(i, i, path.c_str()));
        return 3;
      } catch (const zoClass::zoExcStream&) {
      }
      testsupport::limitFileSize(0);  // the disk has room again: still nothing is written
      try {
        t.writeBack();
        return 4;
      } catch (const zoClass::zoExcStream& e) {
        if (e.errNum() != EFBIG) return 5;
      }
      return 0;  // the destructor's write-back writes nothing either
    });
    ASSERT_TRUE(child.exitedWith(0)) << child.describe();
    MessageDb t(db.c_str(), 5, 5, kToday);
    EXPECT_EQ(t.used(), 2u);
    EXPECT_EQ(foundPath(t, 1, 2), "one");
    EXPECT_EQ(foundPath(t, 3, 4), "three");
    EXPECT_EQ(foundPath(t, 10, 10), "<none>");
  }
}

// A database grown over many runs keeps its file within a small factor of what its records and
// index take: the index blocks that growth replaces do not pile up, and every record stays.
TEST_F(zoHashTableTest, GrownOverManyRunsTheFileStaysNearItsLiveSize) {
  auto path = [](uint32_t i) { return "path " + std::to_string(i); };
  uint32_t records = 0;
  uint64_t bodies = 0;
  for (int run = 0; run < 40; ++run) {
    MessageDb t(db.c_str(), 20, 7, kToday);
    for (int k = 0; k < 200; ++k, ++records) {
      t.insert(message(records * 2654435761u, records, path(records).c_str()));
      bodies += kBareBody + path(records).size() + 1;
    }
  }
  MessageDb t(db.c_str(), 20, 7, kToday);
  ASSERT_EQ(t.used(), records);
  uint64_t live = 10 + bodies + 8 + 12 * uint64_t{t.size()};
  EXPECT_LE(std::filesystem::file_size(db), 2 * live + 12 * uint64_t{t.size()});
  for (uint32_t i = 0; i < records; i += 97) ASSERT_EQ(foundPath(t, i * 2654435761u, i), path(i));
}

TEST_F(zoHashTableTest, PackKeepsTheFilePermissionsButLeavesItWritable) {
  smallDatabase(db);
  // The mode is the permission bits on POSIX, the attribute word on NT.
  namespace p = zoClass::platform;
  const unsigned kept = testsupport::kOnNt ? p::kAttrHidden | p::kAttrArchive : 0640u;
  ASSERT_TRUE(p::setFileMode(db.c_str(), kept));
  { MessageDb(db.c_str(), 5, 5, kToday).pack(30); }
  unsigned mode = 0;
  ASSERT_TRUE(p::fileMode(db.c_str(), &mode));
  EXPECT_EQ(mode, kept);
}

TEST_F(zoHashTableTest, DayNumbersCountFromTheBaseDateAndWrap) {
  EXPECT_EQ(zoClass::dbDayNumber(zoClass::baseDate), 0);
  EXPECT_EQ(zoClass::dbDayNumber(zoClass::DateTime(2002, 3, 26)), 14191);
  EXPECT_EQ(zoClass::dbDayNumber(zoClass::baseDate.addDays(65536 + 5)), 5);
  zoClass::DateTime now;
  now.now();
  int clockDay = zoClass::RunClock::read().today;
  EXPECT_NEAR(clockDay, zoClass::dbDayNumber(now), 1);  // the clock's day
  EXPECT_GT(clockDay, 14191);                           // some day after 2002
  // A table keeps the day it was opened with, and stamps the file with it.
  { EXPECT_EQ(PacketDb(db.c_str(), 5, 5, 3).today(), 3); }
  EXPECT_EQ(u16At(readBytes(db), 4), 3);
}

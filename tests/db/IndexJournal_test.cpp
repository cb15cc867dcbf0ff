// The journal of the in-place write-back, and what reading a large index on demand must keep:
// a write-back cut at any write is made whole by its journal, a journal cut while it was
// written is dropped, and a large database answers and writes back while reading little of it.
#include "db/IndexJournal.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "db/DbFormat.h"
#include "lib/coding.h"
#include "support/DbTestSupport.h"
#include "support/TestSupport.h"

using namespace dbtest;
namespace ij = zoClass::indexjournal;
namespace f = zoClass::dbformat;
using testsupport::Bytes;
using testsupport::readBytes;
using testsupport::writeFile;

namespace {

class IndexJournalTest : public testsupport::TempDirTest {
 protected:
  std::string db = file("dupes.");
  std::string journal = db + "-journal";
};

uint32_t u32At(const Bytes& b, size_t at) { return zoClass::getU32(b.data() + at); }

DData numbered(uint32_t i) {
  return message(i * 2654435761u, i, ("path " + std::to_string(i)).c_str());
}

// A database of records 0..count-1 in size slots, written back.
void makeDatabase(const std::string& name, uint32_t count, int32_t size) {
  MessageDb t(name.c_str(), size, 10, kToday);
  for (uint32_t i = 0; i < count; ++i) t.insert(numbered(i));
}

// A database of 40 records in 200 slots, before and after a write-back in place that adds 3,
// and the file as a cut write-back leaves it: the bodies of the new records appended (they
// reach the disk before the journal), the index as before.
struct ThreeAdded {
  Bytes before, after, untouched;
};
ThreeAdded addThreeInPlace(const std::string& name) {
  makeDatabase(name, 40, 200);
  ThreeAdded r;
  r.before = readBytes(name);
  {
    MessageDb t(name.c_str(), 200, 10, kToday);
    for (uint32_t i = 40; i < 43; ++i) t.insert(numbered(i));
  }
  r.after = readBytes(name);
  r.untouched = r.before;
  r.untouched.insert(r.untouched.end(), r.after.begin() + static_cast<long>(r.before.size()),
                     r.after.end());
  return r;
}

void expectRecords(MessageDb& t, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    ASSERT_EQ(foundPath(t, i * 2654435761u, i), "path " + std::to_string(i)) << "record " << i;
  }
}

// The journal that the write-back from before to after (the same index block, changed in
// place) writes: the slots that differ, with their bytes after.
ij::Journal journalBetween(const Bytes& before, const Bytes& after) {
  ij::Journal j;
  j.indexPos = u32At(after, f::kIndexPosAt);
  j.size = u32At(after, j.indexPos);
  j.used = u32At(after, j.indexPos + 4);
  j.day = zoClass::getU16(after.data() + f::kDayStampAt);
  for (uint32_t i = 0; i < j.size; ++i) {
    size_t at = j.indexPos + f::kIndexHeadSize + f::kSlotSize * i;
    if (!std::equal(after.begin() + at, after.begin() + at + f::kSlotSize, before.begin() + at)) {
      j.slots.push_back(i);
      j.bytes.insert(j.bytes.end(), after.begin() + at, after.begin() + at + f::kSlotSize);
    }
  }
  return j;
}

}  // namespace

TEST_F(IndexJournalTest, EncodesAndRefusesEveryCutOrChangedByte) {
  ij::Journal j;
  j.indexPos = 0x01020304;
  j.size = 25000;
  j.used = 3;
  j.day = 14191;
  j.slots = {7, 24999};
  for (uint8_t b = 0; b < 24; ++b) j.bytes.push_back(b);
  Bytes bytes = ij::encode(j);
  ASSERT_EQ(bytes.size(), ij::kHeadSize + 2 * ij::kEntrySize + ij::kTailSize);
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "VXIJ");
  EXPECT_EQ(u32At(bytes, 4), 0x01020304u);  // little-endian
  ij::Journal back;
  ASSERT_TRUE(ij::decode(bytes.data(), bytes.size(), &back));
  EXPECT_EQ(back.indexPos, j.indexPos);
  EXPECT_EQ(back.size, j.size);
  EXPECT_EQ(back.used, j.used);
  EXPECT_EQ(back.day, j.day);
  EXPECT_EQ(back.slots, j.slots);
  EXPECT_EQ(back.bytes, j.bytes);
  for (size_t n = 0; n < bytes.size(); ++n)
    EXPECT_FALSE(ij::decode(bytes.data(), n, &back)) << "cut at " << n;
  for (size_t i = 0; i < bytes.size(); ++i) {
    Bytes b = bytes;
    b[i] ^= 0x10;
    EXPECT_FALSE(ij::decode(b.data(), b.size(), &back)) << "byte " << i;
  }
  Bytes longer = bytes;
  longer.push_back(0);
  EXPECT_FALSE(ij::decode(longer.data(), longer.size(), &back));
}

// A power cut in the middle of the in-place writes may leave any of the changed bytes written
// and the others not, in any order. With the journal on the disk, the next opening puts every
// one of them in place: the file is then the one the whole write-back makes.
TEST_F(IndexJournalTest, WriteBackCutAtAnyWriteIsMadeWholeByTheJournal) {
  auto [before, after, untouched] = addThreeInPlace(db);
  EXPECT_FALSE(testsupport::fileExists(journal));  // removed once the write-back is complete
  ASSERT_EQ(u32At(after, f::kIndexPosAt), u32At(before, f::kIndexPosAt)) << "not in place";
  ij::Journal j = journalBetween(before, after);
  ASSERT_EQ(j.slots.size(), 3u);
  Bytes journalBytes = ij::encode(j);

  std::vector<size_t> changed;
  for (size_t i = 0; i < before.size(); ++i)
    if (before[i] != after[i]) changed.push_back(i);
  ASSERT_FALSE(changed.empty());

  std::vector<Bytes> cuts;
  for (size_t n = 0; n <= changed.size(); ++n) {  // every prefix in the order of the writes
    Bytes b = untouched;
    for (size_t k = 0; k < n; ++k) b[changed[k]] = after[changed[k]];
    cuts.push_back(b);
  }
  std::mt19937 random(7);
  for (int n = 0; n < 50; ++n) {  // and subsets in any order
    Bytes b = untouched;
    for (size_t at : changed)
      if (random() % 2) b[at] = after[at];
    cuts.push_back(b);
  }
  for (size_t k = 0; k < cuts.size(); ++k) {
    SCOPED_TRACE(k);
    writeFile(db, cuts[k]);
    writeFile(journal, journalBytes);
    {
      MessageDb t(db.c_str(), 200, 10, kToday);
      EXPECT_EQ(t.used(), 43u);
      expectRecords(t, 43);
    }
    EXPECT_EQ(readBytes(db), after);
    EXPECT_FALSE(testsupport::fileExists(journal));
  }
}

// A journal cut while it was written (a kill, or a power cut before it was flushed) was
// written before anything in place: it is dropped, and the index is the one before.
TEST_F(IndexJournalTest, JournalCutWhileWrittenIsDroppedAndTheIndexStaysAsBefore) {
  auto [before, after, untouched] = addThreeInPlace(db);
  Bytes whole = ij::encode(journalBetween(before, after));
  std::vector<Bytes> journals;
  for (size_t n = 0; n < whole.size(); n += 3)
    journals.emplace_back(whole.begin(), whole.begin() + n);
  Bytes flipped = whole;
  flipped[ij::kHeadSize + 5] ^= 1;
  journals.push_back(flipped);
  ij::Journal other = journalBetween(before, after);
  other.indexPos += 12;  // of another index block
  journals.push_back(ij::encode(other));
  for (size_t k = 0; k < journals.size(); ++k) {
    SCOPED_TRACE(k);
    writeFile(db, untouched);
    writeFile(journal, journals[k]);
    {
      MessageDb t(db.c_str(), 200, 10, kToday);
      EXPECT_EQ(t.used(), 40u);
      expectRecords(t, 40);
      EXPECT_EQ(foundPath(t, 40 * 2654435761u, 40), "<none>");
    }
    EXPECT_EQ(readBytes(db), untouched);
    EXPECT_FALSE(testsupport::fileExists(journal));
  }
}

// A journal whose slots point outside the file cannot come from this program: the database
// is refused and the journal kept for a look at it.
TEST_F(IndexJournalTest, JournalPointingOutsideTheFileIsRefused) {
  makeDatabase(db, 40, 200);
  Bytes before = readBytes(db);
  ij::Journal j;
  j.indexPos = u32At(before, f::kIndexPosAt);
  j.size = 200;
  j.used = 41;
  j.day = 14191;
  j.slots = {5};
  j.bytes.assign(12, 0);
  zoClass::putU32(j.bytes.data() + 8, static_cast<uint32_t>(before.size()) + 100);
  writeFile(journal, ij::encode(j));
  EXPECT_EQ(openKind(db, 200, 10), 2);
  EXPECT_EQ(readBytes(db), before);
  EXPECT_TRUE(testsupport::fileExists(journal));
}

// A database whose index is larger than what is read at once: it is looked at in the mapped
// file, the write-back changes only the slots set and the head and the header, and everything
// is found again.
TEST_F(IndexJournalTest, LargeIndexIsMappedAndWrittenWhereChanged) {
  const int32_t size = 200000;  // 2.4 MB of slots
  makeDatabase(db, 1000, size);
  Bytes before = readBytes(db);
  {
    MessageDb t(db.c_str(), size, 10, kToday);
    EXPECT_TRUE(t.indexMapped());
    EXPECT_EQ(foundPath(t, 17 * 2654435761u, 17), "path 17");
    for (uint32_t i = 1000; i < 1005; ++i) t.insert(numbered(i));
    EXPECT_EQ(foundPath(t, 1003 * 2654435761u, 1003), "path 1003");
  }
  Bytes after = readBytes(db);
  ASSERT_GT(after.size(), before.size());
  uint32_t pos = u32At(before, f::kIndexPosAt);
  ASSERT_EQ(u32At(after, f::kIndexPosAt), pos);
  ij::Journal j = journalBetween(before, after);
  EXPECT_EQ(j.slots.size(), 5u);
  EXPECT_EQ(j.used, 1005u);
  size_t differing = 0;
  for (size_t i = 0; i < before.size(); ++i) differing += before[i] != after[i];
  EXPECT_LE(differing, 4u + 5 * f::kSlotSize);  // the used count and the new slots' bytes
  MessageDb t(db.c_str(), size, 10, kToday);
  expectRecords(t, 1005);
}

// Thousands of records added to a mapped index, as a large run adds them: each slot reaches
// the file where the table placed it, in one write-back in place, and is found again.
TEST_F(IndexJournalTest, ManySlotsFilledInAMappedIndexGoWhereTheyWerePlaced) {
  const int32_t size = 200000;  // slot numbers of three bytes
  makeDatabase(db, 1000, size);
  std::vector<MessageDb::Slot> placed;
  {
    MessageDb t(db.c_str(), size, 10, kToday);
    ASSERT_TRUE(t.indexMapped());
    for (uint32_t i = 1000; i < 4000; ++i) t.insert(numbered(i));
    for (uint32_t i = 0; i < static_cast<uint32_t>(size); ++i) placed.push_back(t.slot(i));
  }
  Bytes after = readBytes(db);
  uint32_t slotsAt = u32At(after, f::kIndexPosAt) + f::kIndexHeadSize;
  for (uint32_t i = 0; i < static_cast<uint32_t>(size); ++i) {
    size_t at = slotsAt + f::kSlotSize * size_t{i};
    ASSERT_EQ(u32At(after, at + f::kSlotCheckKeyAt), placed[i].checkKey) << "slot " << i;
    ASSERT_EQ(u32At(after, at + f::kSlotHashKeyAt), placed[i].hashKey) << "slot " << i;
    ASSERT_EQ(u32At(after, at + f::kSlotOffsetAt), placed[i].offset) << "slot " << i;
  }
  MessageDb t(db.c_str(), size, 10, kToday);
  expectRecords(t, 4000);
}

namespace {

// Calls call and expects it to refuse the database as invalid.
template <class Call>
void expectInvalid(Call call, const char* what) {
  try {
    call();
    ADD_FAILURE() << what;
  } catch (const MessageDb::zoHTException& e) {
    EXPECT_EQ(e.kind(), 2);
    EXPECT_STREQ(e.what(), "Invalid format of the db file");
  }
}

}  // namespace

// A large database cut short by another process while it is open and mapped: the lookup that
// touches a page that is gone says that the file is invalid instead of crashing, so does every
// later call, and nothing more is written to the file.
TEST_F(IndexJournalTest, LargeIndexCutWhileMappedGivesAnInvalidFormatError) {
  if (testsupport::kOnNt)
    GTEST_SKIP() << "NT's share mode keeps every other writer out of an open database";
  const int32_t size = 200000;
  makeDatabase(db, 1000, size);
  Bytes before = readBytes(db);
  off_t cutAt = static_cast<off_t>(u32At(before, f::kIndexPosAt) + 100);
  {
    MessageDb t(db.c_str(), size, 10, kToday);
    ASSERT_TRUE(t.indexMapped());
    EXPECT_EQ(foundPath(t, 17 * 2654435761u, 17), "path 17");
    ASSERT_EQ(truncate(db.c_str(), cutAt), 0);
    const char* answered = "answered from a file that was cut";
    expectInvalid(
        [&] {
          for (uint32_t i = 0; i < 1000; ++i) foundPath(t, i * 2654435761u, i);
        },
        answered);
    expectInvalid([&] { t.insert(numbered(5000)); }, answered);
    expectInvalid([&] { t.writeBack(); }, answered);
  }
  EXPECT_EQ(readBytes(db), Bytes(before.begin(), before.begin() + cutAt));
}

// A damaged slot of a mapped index is refused when it is used: a lookup that meets it, and a
// growth, which re-places every slot.
TEST_F(IndexJournalTest, DamagedSlotOfAMappedIndexIsRefusedWhenUsed) {
  const int32_t size = 200000;
  makeDatabase(db, 10, size);
  Bytes b = readBytes(db);
  uint32_t pos = u32At(b, f::kIndexPosAt);
  uint32_t home = (5 * 2654435761u) % size;
  size_t slotAt = pos + f::kIndexHeadSize + f::kSlotSize * home;
  ASSERT_EQ(u32At(b, slotAt + f::kSlotHashKeyAt), 5 * 2654435761u);
  zoClass::putU32(b.data() + slotAt + f::kSlotOffsetAt, static_cast<uint32_t>(b.size()) + 1);
  writeFile(db, b);
  const char* unnoticed = "the damaged slot was used without complaint";
  {
    MessageDb t(db.c_str(), size, 10, kToday);
    ASSERT_TRUE(t.indexMapped());
    EXPECT_EQ(foundPath(t, 6 * 2654435761u, 6), "path 6");  // the others are sound
    expectInvalid([&] { foundPath(t, 5 * 2654435761u, 5); }, unnoticed);
  }
  writeFile(db, b);
  {
    // Stated as nearly full, so that the next insertion grows the table.
    Bytes full = b;
    zoClass::putU32(full.data() + pos + 4, 160001);
    writeFile(db, full);
    MessageDb t(db.c_str(), size, 10, kToday);
    expectInvalid(
        [&] {
          t.insert(numbered(100));
          t.writeBack();
        },
        unnoticed);
  }
}

// The real write-back of a mapped index (dbstress, 3 records added in place a run) stopped at
// each call that changes a file, by strace on entry to the call: killed there (action
// "signal=KILL"), or refused there (action "error=EIO"), which the table must notice and then
// write nothing more. Every database left behind opens with the records of the last complete
// write-back, or of the one that was stopped, never a mixture, and no journal stays behind the
// opening. Returns how many runs were stopped and how many left a journal to replay.
std::pair<int, int> stopWriteBackAtEveryCall(const std::string& db, const std::string& journal,
                                             const char* action) {
  std::string stress = std::string(VAROK_TOOLS_DIR) + "/dbstress";
  std::string progress = db + "progress";
  // 200000 slots: the index is read on demand; each run adds 3 records in place.
  std::string args = "'" + db + "' '" + progress + "' 3 0 200000 10 1000";
  EXPECT_EQ(testsupport::runCommand("'" + stress + "' " + args + " >/dev/null 2>&1"), 0);
  Bytes base = readBytes(db), baseProgress = readBytes(progress);
  int stopped = 0, replayed = 0;
  for (const char* call :
       {"write", "pwrite64", "openat", "fsync", "fdatasync", "unlink", "unlinkat"}) {
    for (int n = 1;; ++n) {
      SCOPED_TRACE(testing::Message() << action << " at " << call << " " << n);
      writeFile(db, base);
      writeFile(progress, baseProgress);
      // (LeakSanitizer, in a sanitizer build, cannot work under strace and fails the run.)
      std::string command =
          "ASAN_OPTIONS=detect_leaks=0 strace -qq -o /dev/null -e trace=" + std::string(call) +
          " -e inject=" + call + ":" + action + ":when=" + std::to_string(n) + " '" + stress +
          "' " + args + " >/dev/null 2>&1";
      bool failed = testsupport::runCommand(command) != 0;
      stopped += failed;
      Bytes lines = readBytes(progress);
      bool completed = std::count(lines.begin(), lines.end(), '\n') == 2;
      EXPECT_FALSE(failed && completed);
      replayed += testsupport::fileExists(journal);
      MessageDb t(db.c_str(), 200000, 10, kToday);
      EXPECT_TRUE(t.used() == 1000 || t.used() == 1003) << t.used();
      if (completed) {
        EXPECT_EQ(t.used(), 1003u);
      }
      expectRecords(t, t.used());
      if (t.used() == 1000) {
        EXPECT_EQ(foundPath(t, 1000 * 2654435761u, 1000), "<none>");
      }
      EXPECT_FALSE(testsupport::fileExists(journal));
      if (!failed || n > 50) break;
    }
  }
  return {stopped, replayed};
}

bool canStopCalls() {
  return !testsupport::kOnNt &&
         access((std::string(VAROK_TOOLS_DIR) + "/dbstress").c_str(), X_OK) == 0 &&
         testsupport::runCommand("strace -qq -o /dev/null true 2>/dev/null") == 0;
}

TEST_F(IndexJournalTest, WriteBackKilledAtEveryCallLeavesTheOldOrTheNewIndex) {
  if (!canStopCalls()) GTEST_SKIP() << "needs dbstress and strace's kills at system calls (Linux)";
  auto [kills, replayed] = stopWriteBackAtEveryCall(db, journal, "signal=KILL");
  EXPECT_GT(kills, 5);
  EXPECT_GT(replayed, 0);  // some kills came between the journal and the end of the write-back
}

TEST_F(IndexJournalTest, WriteBackRefusedAtEveryCallLeavesTheOldOrTheNewIndex) {
  if (!canStopCalls()) GTEST_SKIP() << "needs dbstress and strace's faults at system calls (Linux)";
  auto [refusals, replayed] = stopWriteBackAtEveryCall(db, journal, "error=EIO");
  EXPECT_GT(refusals, 5);
  EXPECT_GT(replayed, 0);  // some refusals came after the journal was on the disk
}

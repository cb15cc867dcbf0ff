/*
 * Checks how a record is laid out as bytes and read back, and how its age, equality and assignment
 * behave. The byte tests go through a scratch file: written() turns a record into bytes, and
 * readBack() puts bytes in the same file and reads them from there and from memory, comparing the
 * two results. A body that is cut short therefore gets two checks: the file read keeps what it
 * could get, while the memory read refuses it. The later tests work on records alone and cover the
 * expiry limit, shared with PData, what == compares, and the errors for a missing file.
 */
#include "db/DData.h"

#include <gtest/gtest.h>

#include <string>

#include "lib/coding.h"
#include "lib/dupeEx.h"
#include "lib/zoFile.h"
#include "support/DbTestSupport.h"
#include "support/TestSupport.h"

using namespace dbtest;
using testsupport::Bytes;
using testsupport::readBytes;
using testsupport::writeFile;

namespace {

class DDataTest : public testsupport::TempDirTest {
 protected:
  std::string body = file("body");
  static constexpr uint16_t kDay = 1000;

  // The inner block ends the life of f before the bytes are read, so that the file is closed and
  // its content complete.
  Bytes written(const DData& d) {
    {
      zoClass::zoFile f(body.c_str(), "wb");
      d.write(f);
    }
    return readBytes(body);
  }
  // Read from a file; read from memory too, where it must give the same record, or refuse a
  // body that runs past the bytes and leave the record as it was.
  DData readBack(const Bytes& bytes) {
    writeFile(body, bytes);
    zoClass::zoFile f(body.c_str(), "rb");
    DData d(7, 8);
    d.read(f);
    // Day 3 marks the record, so a refused read that still changed the day would show.
    DData m(7, 8, 3);
    size_t fixed = 12;
    // The order of the tests matters: with fewer than 12 bytes the subtraction would wrap round
    // and bytes[10] would lie outside the buffer. With 14 bytes and a stated length of 65535, 2 >=
    // 65535 is false, so the memory read must refuse.
    bool whole = bytes.size() >= fixed && bytes.size() - fixed >= zoClass::getU16(&bytes[10]);
    EXPECT_EQ(m.read(bytes.data(), bytes.size()), whole);
    EXPECT_EQ(m.seenDay, whole ? d.seenDay : 3);
    EXPECT_EQ(m.source.point, whole ? d.source.point : 0);
    EXPECT_EQ(m.path.absent(), !whole);
    if (whole) {
      EXPECT_EQ(m.path.str(), d.path.str());
    }
    return d;
  }
};

}  // namespace

TEST_F(DDataTest, BodyBytes) {
  DData d = message(1, 2, "5020/1042 1043");
  d.seenDay = 14191;
  d.source = zoClass::Addr(2, 5020, 1042, 7);
  // Little-endian fields: day 14191 is 0x376F, then the four address numbers, then the path
  // length. That length counts the closing zero, so the 14 characters of the path give 15.
  Bytes expected = {0x6F, 0x37, 0x02, 0x00, 0x9C, 0x13, 0x12, 0x04, 0x07, 0x00, 15, 0};
  for (char c : std::string("5020/1042 1043")) expected.push_back(static_cast<uint8_t>(c));
  expected.push_back(0);
  EXPECT_EQ(written(d), expected);

  DData back = readBack(expected);
  EXPECT_EQ(back.seenDay, 14191);
  EXPECT_EQ(back.path.str(), "5020/1042 1043");
  EXPECT_EQ(back.source, zoClass::Addr(2, 5020, 1042, 7));
  EXPECT_EQ(back.hashKey(), 7u);  // the keys are not in the body
  EXPECT_EQ(back.checkKey(), 8u);
}

TEST_F(DDataTest, NewRecordHasItsDayNoPathAndNoSource) {
  DData d(1, 2, kDay);
  EXPECT_EQ(d.seenDay, 1000);
  EXPECT_TRUE(d.path.absent());
  EXPECT_EQ(d.source, zoClass::Addr());
  // An absent path is stored as length 0 with no bytes after it, not even a zero, so the body is
  // just its 12 fixed bytes.
  Bytes b = written(d);
  ASSERT_EQ(b.size(), 12u);
  EXPECT_EQ(zoClass::getU16(b.data() + 10), 0u);
}

// Absence does not survive a round trip: length 0 reads back as a path that is present but empty,
// just as length 1 with a lone zero does.
TEST_F(DDataTest, StoredEmptyFormsReadAsAnEmptyPath) {
  struct Row {
    const char* what;
    Bytes bytes;
  } rows[] = {
      {"length 0", Bytes{1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"length 1", Bytes{1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    DData d = readBack(row.bytes);
    EXPECT_FALSE(d.path.absent());
    EXPECT_EQ(d.path.str(), "");
    // Written again, it takes the form with length 1.
    EXPECT_EQ(written(d), (Bytes{1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0}));
  }
}

// The file read keeps the fields it got before the end. The second row has its day and half of the
// net number, so day 5 stays and the point is 0. A path ends where the bytes end, and its last
// character is dropped only if it is the closing zero: "xyz" with length 3 stays whole.
TEST_F(DDataTest, BodiesCutShortReadSafely) {
  struct Row {
    const char* what;
    Bytes bytes;
    uint16_t day;
    uint16_t point;
    std::string path;
  } rows[] = {
      {"nothing at all", Bytes{}, 0, 0, ""},
      {"cut in the address", Bytes{5, 0, 2, 0, 1}, 5, 0, ""},
      {"path length past the end", Bytes{5, 0, 0, 0, 0, 0, 0, 0, 9, 0, 0xFF, 0xFF, 'a', 'b'}, 5, 9,
       "ab"},
      {"path without its zero", Bytes{5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 0, 'x', 'y', 'z'}, 5, 0,
       "xyz"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    DData d = readBack(row.bytes);
    EXPECT_EQ(d.seenDay, row.day);
    EXPECT_EQ(d.source.point, row.point);
    EXPECT_EQ(d.path.str(), row.path);
  }
}

// The length is a 16-bit field that also counts the closing zero, so 65534 characters is the
// longest path that fits. The 70000 characters are cut to that and still end in a zero; a path of
// exactly 65534 comes back unchanged.
TEST_F(DDataTest, PathTooLongForItsLengthIsCut) {
  std::string longPath(70000, 'p');
  Bytes b = written(message(1, 2, longPath.c_str()));
  ASSERT_EQ(b.size(), 12u + 65535u);
  EXPECT_EQ(zoClass::getU16(b.data() + 10), 65535u);
  EXPECT_EQ(b.back(), 0u);
  EXPECT_EQ(readBack(b).path.str(), std::string(65534, 'p'));

  std::string fits(65534, 'q');
  b = written(message(1, 2, fits.c_str()));
  EXPECT_EQ(readBack(b).path.str(), fits);
}

// A record expires when its age is greater than the limit, not when it reaches it: on day 1000
// with 30 days, day 970 has age 30 and stays, while 969 has age 31 and goes. Days in the future,
// such as 1001 and 1500, must not expire, which an unsigned difference that wraps round would get
// wrong.
TEST_F(DDataTest, AgeDecidesExpiry) {
  struct Row {
    uint16_t seenDay;
    int32_t days;
    bool expired;
  } rows[] = {{970, 30, false}, {969, 30, true},   {1000, 0, false}, {999, 0, true},
              {1001, 0, false}, {1500, 30, false}, {999, 1, false},  {998, 1, true}};
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << row.seenDay << " clean " << row.days);
    DData d(1, 1);
    d.seenDay = row.seenDay;
    EXPECT_EQ(d.expired(row.days, kDay), row.expired);
    PData p(1, 1);
    p.seenDay = row.seenDay;
    EXPECT_EQ(p.expired(row.days, kDay), row.expired);
  }
}

// Both keys must match for records to be equal, and a different path does not matter. Assignment
// copies the keys too, along with the day, path and source.
TEST_F(DDataTest, EqualityAndAssignment) {
  DData a = message(1, 2, "a");
  EXPECT_TRUE(a == message(1, 2, "other path"));
  EXPECT_FALSE(a == message(1, 3));
  EXPECT_FALSE(a == message(2, 2));
  DData b(9, 9);
  a.source = zoClass::Addr(1, 2, 3, 4);
  a.seenDay = 5;
  b = a;
  EXPECT_EQ(b.hashKey(), 1u);
  EXPECT_EQ(b.checkKey(), 2u);
  EXPECT_EQ(b.seenDay, 5);
  EXPECT_EQ(b.path.str(), "a");
  EXPECT_EQ(b.source, zoClass::Addr(1, 2, 3, 4));
}

TEST_F(DDataTest, TransfersWithoutAFileThrow) {
  zoClass::zoFile none;
  DData d(1, 2);
  PData p(1, 2);
  EXPECT_THROW_TEXT(d.read(none), GrandVarok::dupeEx, "FILE == 0 in DData::read");
  EXPECT_THROW_TEXT(d.write(none), GrandVarok::dupeEx, "FILE == 0 in DData::write");
  EXPECT_THROW_TEXT(p.read(none), GrandVarok::dupeEx, "FILE == 0 in PData::read");
  EXPECT_THROW_TEXT(p.write(none), GrandVarok::dupeEx, "FILE == 0 in PData::write");
}

#include "db/PData.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "lib/zoFile.h"
#include "support/DbTestSupport.h"
#include "support/TestSupport.h"

using namespace dbtest;
using testsupport::Bytes;
using testsupport::readBytes;
using testsupport::writeFile;

namespace {

class PDataTest : public testsupport::TempDirTest {
 protected:
  std::string body = file("body");
  static constexpr uint16_t kDay = 1000;
};

}  // namespace

TEST_F(PDataTest, NewRecordHasItsDayAndAZeroHeader) {
  PData p(1, 2, kDay);
  EXPECT_EQ(p.seenDay, 1000);
  EXPECT_EQ(p.hashKey(), 1u);
  EXPECT_EQ(p.checkKey(), 2u);
  for (uint8_t b : p.header) EXPECT_EQ(b, 0);
}

TEST_F(PDataTest, EqualKeysAndHeadersMakeEqualRecords) {
  PData a = packet(1, 2, 5);
  PData b = packet(1, 2, 5);
  b.seenDay = 3;  // the day does not count
  EXPECT_TRUE(a == b);
  // Index 57 is the last header byte, so a comparison that stopped early would be caught.
  b.header[57] = 1;
  EXPECT_FALSE(a == b);
  EXPECT_FALSE(a == packet(1, 3, 5));
  EXPECT_FALSE(a == packet(2, 2, 5));
}

// The password bytes (26 to 33) of a header that another program stored do not count; the mark
// of a packet left by a run (0xFF, then zeros) does.
TEST_F(PDataTest, PasswordBytesDoNotCountButTheMarkOfAPacketLeftByARunDoes) {
  PData ours = packet(1, 2, 5);
  PData foreign = ours, left = ours;
  const char password[] = "SECRET";
  std::copy(password, password + 6, foreign.header.begin() + 26);
  EXPECT_TRUE(ours == foreign);
  EXPECT_TRUE(foreign == ours);
  foreign.header[25] ^= 1;  // the byte before the password counts
  EXPECT_FALSE(ours == foreign);
  foreign.header[25] ^= 1;
  foreign.header[34] ^= 1;  // and the one after it
  EXPECT_FALSE(ours == foreign);

  left.header[26] = 0xFF;
  EXPECT_TRUE(left.leftByRun());
  EXPECT_FALSE(ours.leftByRun());
  EXPECT_FALSE(ours == left);
  EXPECT_FALSE(left == ours);
  foreign.header[34] ^= 1;
  EXPECT_FALSE(foreign == left);
}

TEST_F(PDataTest, BodyBytesAndACutBody) {
  PData p = packet(1, 2, 0xAB);
  p.header[57] = 0xCD;
  p.seenDay = 14191;
  zoClass::zoFile f(body.c_str(), "w+b");
  p.write(f);
  f.flush();
  Bytes b = readBytes(body);
  ASSERT_EQ(b.size(), 60u);
  EXPECT_EQ(b[0], 0x6F);
  EXPECT_EQ(b[1], 0x37);
  EXPECT_EQ(b[2], 0xAB);
  EXPECT_EQ(b[59], 0xCD);
  f.seek(0, SEEK_SET);
  PData back(1, 2);
  back.read(f);
  EXPECT_TRUE(back == p);
  EXPECT_EQ(back.seenDay, 14191);

  PData fromMemory(1, 2);
  EXPECT_TRUE(fromMemory.read(b.data(), b.size()));
  EXPECT_TRUE(fromMemory == p);
  EXPECT_EQ(fromMemory.seenDay, 14191);
  EXPECT_FALSE(fromMemory.read(b.data(), b.size() - 1));  // one byte short: refused
  EXPECT_EQ(fromMemory.seenDay, 14191);

  writeFile(body, Bytes{3, 0, 0x11});  // cut short: the rest reads as zero
  zoClass::zoFile cut(body.c_str(), "rb");
  back.read(cut);
  EXPECT_EQ(back.seenDay, 3);
  EXPECT_EQ(back.header[0], 0x11);
  EXPECT_EQ(back.header[57], 0);
}

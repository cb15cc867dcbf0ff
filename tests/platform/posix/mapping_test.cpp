// Views of files that can be written through: a store changes the file, only a view of a file
// open for update asked for it can be written, and a store into a page that another process cut
// away neither crashes nor reaches the file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/platform.h"
#include "support/TestSupport.h"

namespace platform = zoClass::platform;
using testsupport::Bytes;
using testsupport::readBytes;
using testsupport::writeFile;

namespace {

class MappingTest : public testsupport::TempDirTest {
 protected:
  std::string name = file("mapped");
  // Three pages of numbered bytes.
  Bytes contents = [] {
    Bytes b(3 * 4096);
    for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(i % 251);
    return b;
  }();
  void SetUp() override { writeFile(name, contents); }
};

TEST_F(MappingTest, StoresThroughAViewForUpdateChangeTheFile) {
  std::FILE* f = std::fopen(name.c_str(), "r+b");
  ASSERT_NE(f, nullptr);
  {
    platform::FileView view = platform::FileView::map(f, contents.size(), true);
    ASSERT_TRUE(view.valid());
    uint8_t* bytes = view.writable();
    ASSERT_EQ(bytes, view.data());
    bytes[5000] = 0xAA;
    bytes[8191] = 0xBB;
    EXPECT_TRUE(platform::syncFile(f));
    EXPECT_FALSE(view.cut());
  }
  std::fclose(f);
  Bytes expected = contents;
  expected[5000] = 0xAA;
  expected[8191] = 0xBB;
  EXPECT_EQ(readBytes(name), expected);
}

TEST_F(MappingTest, OnlyAViewForUpdateOfAFileOpenForUpdateIsWritable) {
  struct Row {
    const char* mode;
    bool forUpdate;
    bool writable;
  };
  const Row rows[] = {{"r+b", true, true}, {"r+b", false, false}, {"rb", true, false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.mode) + (row.forUpdate ? " for update" : ""));
    std::FILE* f = std::fopen(name.c_str(), row.mode);
    ASSERT_NE(f, nullptr);
    platform::FileView view = platform::FileView::map(f, contents.size(), row.forUpdate);
    EXPECT_TRUE(view.valid());
    EXPECT_EQ(view.writable() != nullptr, row.writable);
    view.release();
    std::fclose(f);
  }
  EXPECT_EQ(readBytes(name), contents);
}

// Another process cuts the file to one page while it is mapped: stores into the pages that are
// gone land in the view's own zero pages, and the file keeps what it has left.
TEST_F(MappingTest, StoresIntoAPageCutAwayAreToldAndGoNowhere) {
  std::FILE* f = std::fopen(name.c_str(), "r+b");
  ASSERT_NE(f, nullptr);
  {
    platform::FileView view = platform::FileView::map(f, contents.size(), true);
    ASSERT_NE(view.writable(), nullptr);
    ASSERT_EQ(truncate(name.c_str(), 4096), 0);
    view.writable()[6000] = 0xCC;
    EXPECT_EQ(view.data()[6000], 0xCC);
    EXPECT_TRUE(view.cut());
  }
  std::fclose(f);
  EXPECT_EQ(readBytes(name), Bytes(contents.begin(), contents.begin() + 4096));
}

}  // namespace

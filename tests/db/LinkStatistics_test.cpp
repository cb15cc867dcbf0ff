/*
 * Checks the running totals kept for each link in a small binary file, and the text report made
 * from it. A run's totals are added to what the file holds, and the report reads the file back and
 * hands its text to a callback. The file remembers the date it was started, which later additions
 * leave alone and a reset replaces. Content that does not fit the layout counts as no statistics
 * at all.
 */
#include "db/LinkStatistics.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>

#include "lib/DateTime.h"
#include "lib/coding.h"
#include "support/TestSupport.h"

using GrandVarok::LinkRecord;
using GrandVarok::LinkTotals;
using testsupport::readText;
using testsupport::writeFile;
using zoClass::Addr;
using zoClass::DateTime;

namespace {

constexpr DateTime kMarch26(2002, 3, 26);
constexpr DateTime kToday(2024, 7, 9);

class LinkStatisticsTest : public testsupport::TempDirTest {
 protected:
  std::string links = file("dupes.sdl");

  // Gathers the pieces of text passed to the callback, so an empty result means that nothing was
  // reported. kToday is both the closing date of the report and the new start date when reset is
  // set.
  std::string report(bool reset = false) {
    std::string printed;
    GrandVarok::reportLinksFile(links.c_str(), reset, kToday,
                                [&](const std::string& t) { printed += t; });
    return printed;
  }
};

// The larger address is listed first on purpose: the map sorts by address, so the order in the
// file cannot come from the order here.
const std::map<Addr, LinkTotals> kRun = {{Addr(2, 5020, 1), {10, 4, 1}},
                                         {Addr(1, 234, 56, 7), {1, 0, 0}}};

}  // namespace

TEST_F(LinkStatisticsTest, FileBytes) {
  GrandVarok::addToLinksFile(links.c_str(), kRun, kMarch26);
  std::string b = readText(links);
  // A head of 16 bytes, then 32 for each link: four 16-bit address numbers and three 64-bit
  // totals. The second link thus starts at 48 and its totals at 56.
  ASSERT_EQ(b.size(), 16u + 2 * 32u);
  const auto* u = reinterpret_cast<const uint8_t*>(b.data());
  EXPECT_EQ(b.substr(0, 4), "VLK1");
  EXPECT_EQ(zoClass::getU16(u + 4), 26);  // the start date
  EXPECT_EQ(zoClass::getU16(u + 6), 3);
  EXPECT_EQ(zoClass::getU32(u + 8), 2002u);
  EXPECT_EQ(zoClass::getU32(u + 12), 2u);
  // In address order: 1:234/56.7 first.
  EXPECT_EQ(zoClass::getU16(u + 16), 1);
  EXPECT_EQ(zoClass::getU16(u + 22), 7);
  EXPECT_EQ(zoClass::getU64(u + 24), 1u);
  EXPECT_EQ(zoClass::getU16(u + 48), 2);
  EXPECT_EQ(zoClass::getU16(u + 50), 5020);
  EXPECT_EQ(zoClass::getU64(u + 56), 10u);  // messages, dupes, dupe packets
  EXPECT_EQ(zoClass::getU64(u + 64), 4u);
  EXPECT_EQ(zoClass::getU64(u + 72), 1u);
}

TEST_F(LinkStatisticsTest, RunsAddUpAndTheReportShowsThem) {
  EXPECT_EQ(report(), "");  // no file: nothing
  GrandVarok::addToLinksFile(links.c_str(), kRun, kMarch26);
  GrandVarok::addToLinksFile(links.c_str(), {{Addr(2, 5020, 1), {5, 5, 2}}}, kToday);
  EXPECT_EQ(report(),
            "Links from 26 Mar 2002 to 9 Jul 2024:\n"
            "  Link 1:234/56.7: 1 message, 0 dupes cut, 0 dupe packets\n"
            "  Link 2:5020/1: 15 messages, 9 dupes cut, 3 dupe packets\n");
  // Reset: the report once more, then an empty file that starts today.
  EXPECT_EQ(report(true).substr(0, 21), "Links from 26 Mar 200");
  EXPECT_EQ(report(), "");
  // The earlier date passed here is ignored, because the reset has already stored a start date in
  // the file.
  GrandVarok::addToLinksFile(links.c_str(), {{Addr(2, 5020, 1), {1, 1, 0}}}, kMarch26);
  EXPECT_EQ(report(),
            "Links from 9 Jul 2024 to 9 Jul 2024:\n"
            "  Link 2:5020/1: 1 message, 1 dupe cut, 0 dupe packets\n");
}

TEST_F(LinkStatisticsTest, AFileOfAnotherLayoutIsStartedAnew) {
  GrandVarok::addToLinksFile(links.c_str(), kRun, kMarch26);
  std::string good = readText(links);
  // The size must agree exactly with the link count in the head: two links need 80 bytes, so both
  // 79 and 81 are refused. None of the old totals may leak into the new file, or the link would
  // show 11 messages instead of 1.
  for (const std::string& bad :
       {std::string(), std::string("VLK1"), good.substr(0, good.size() - 1), good + "x",
        "XLK1" + good.substr(4), std::string(36, '\0')}) {
    SCOPED_TRACE(bad.size());
    writeFile(links, bad);
    EXPECT_EQ(report(), "");
    GrandVarok::addToLinksFile(links.c_str(), {{Addr(2, 5020, 1), {1, 0, 0}}}, kToday);
    EXPECT_EQ(report(),
              "Links from 9 Jul 2024 to 9 Jul 2024:\n"
              "  Link 2:5020/1: 1 message, 0 dupes cut, 0 dupe packets\n");
  }
}

// Adding 5 to a total one below the maximum would overflow a signed 64-bit number, so the sum
// stays at the maximum. That value must also survive encoding and decoding.
TEST_F(LinkStatisticsTest, TotalsStopAtTheirLimit) {
  LinkRecord r;
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  r.add({{Addr(2, 1, 1), {kMax - 1, 0, 0}}});
  r.add({{Addr(2, 1, 1), {5, 0, 0}}});
  EXPECT_EQ(r.links[Addr(2, 1, 1)].messages, kMax);
  std::optional<LinkRecord> back = LinkRecord::decode(r.encode());
  ASSERT_TRUE(back);
  EXPECT_EQ(back->links[Addr(2, 1, 1)].messages, kMax);
}

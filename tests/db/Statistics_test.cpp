/*
 * Checks the totals kept in a statistics file and the texts made from them. A StatRecord encodes
 * to 36 little-endian bytes; addRunTotals() adds one run to it in memory, addToStatisticsFile()
 * does so on disk, and reportStatisticsFile() prints the stored record and can reset it. The
 * fixture's report() and stored() look at the same file, one through the printed text and the
 * other through the decoded bytes. Dates are passed in, so no result depends on the clock.
 */
#include "db/Statistics.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "lib/DateTime.h"
#include "support/TestSupport.h"

using GrandVarok::RunTotals;
using GrandVarok::StatRecord;
using GrandVarok::TableFill;
using testsupport::Bytes;
using testsupport::readBytes;
using testsupport::writeFile;
using zoClass::DateTime;

namespace {

// The day of a first run, years before kToday, so that a start date replaced by mistake shows.
constexpr DateTime kMarch26(2002, 3, 26);
constexpr DateTime kToday(2024, 7, 9);

class StatisticsTest : public testsupport::TempDirTest {
 protected:
  std::string stat = file("dupes.sdb");

  // Runs the report on the file; what it printed, or "<nothing>" when it failed.
  std::string report(bool reset, const TableFill* m = nullptr, const TableFill* p = nullptr) {
    std::string printed;
    bool ok = GrandVarok::reportStatisticsFile(stat.c_str(), reset, kToday, m, p,
                                               [&](const std::string& t) { printed += t; });
    // Text printed before a failure stays in front of the marker, so a result of exactly
    // "<nothing>" also proves that nothing was printed.
    return ok ? printed : printed + "<nothing>";
  }
  StatRecord stored() {
    Bytes b = readBytes(stat);
    return StatRecord::decode(b.data(), b.size());
  }
};

}  // namespace

TEST_F(StatisticsTest, RecordBytes) {
  StatRecord r;
  r.setStart(kMarch26);
  r.packets = 1;
  r.messages = 0x0203;
  r.dupes = -1;
  r.dupePackets = 4;
  r.seconds = 5;
  r.bytes = 0x0102030405060708;
  auto b = r.encode();
  // The date fills the first 8 bytes, with 2002 as 0x07D2. Five 32-bit counts follow from offset
  // 8, where the -1 shows as four 0xFF bytes, and the 64-bit size starts at offset 28.
  Bytes expected = {0x1A, 0x00, 0x03, 0x00, 0xD2, 0x07, 0x00, 0x00, 1, 0, 0, 0,
                    3,    2,    0,    0,    0xFF, 0xFF, 0xFF, 0xFF, 4, 0, 0, 0,
                    5,    0,    0,    0,    8,    7,    6,    5,    4, 3, 2, 1};
  EXPECT_EQ(Bytes(b.begin(), b.end()), expected);
  StatRecord back = StatRecord::decode(b.data(), b.size());
  EXPECT_EQ(back.encode(), b);
  // Bytes the record lacks count as zero.
  StatRecord cut = StatRecord::decode(b.data(), 9);
  // Nine bytes hold the date and the lowest byte of packets, so packets is still 1, while messages
  // lies wholly past the cut.
  EXPECT_EQ(cut.startDay, 26);
  EXPECT_EQ(cut.packets, 1);
  EXPECT_EQ(cut.messages, 0);
}

TEST_F(StatisticsTest, TotalsSaturateInsteadOfWrapping) {
  StatRecord r;
  // Adding 5 to one below the maximum would overflow, so the total must stop at the maximum. The
  // 64-bit byte total is brought to its own limit in the same way.
  r.packets = std::numeric_limits<int32_t>::max() - 1;
  r.messages = 10;
  r.bytes = std::numeric_limits<int64_t>::max() - 1;
  RunTotals run;
  run.packets = 5;
  // This is too large for the 32-bit total even before the addition. Narrowed first, it would
  // become 0 and leave messages at 10 instead of the maximum.
  run.messages = int64_t(1) << 40;
  run.dupes = 3;
  run.bytes = 10;
  GrandVarok::addRunTotals(r, run);
  EXPECT_EQ(r.packets, std::numeric_limits<int32_t>::max());
  EXPECT_EQ(r.messages, std::numeric_limits<int32_t>::max());
  EXPECT_EQ(r.dupes, 3);
  EXPECT_EQ(r.bytes, std::numeric_limits<int64_t>::max());
}

TEST_F(StatisticsTest, Summary) {
  RunTotals run;
  run.packets = 3;
  run.messages = 120;
  run.dupes = 7;
  run.dupePackets = 1;
  run.seconds = 0;  // the speed takes one second
  run.bytes = 5000;
  // Sizes are cut to whole K: 5000 / 1024 is 4.88 and prints as 4. With the time taken as one
  // second, the speed is the same.
  EXPECT_EQ(GrandVarok::summaryText(run),
            "$ Total packets       3\n"
            "  Total messages    120\n"
            "  Total dupes         7\n"
            "  Total dupe pkts     1\n"
            "  Total time          0 s\n"
            "  Total size          4 K\n"
            "  Average speed       4 K/s\n");
  run.seconds = 2;
  run.bytes = 10 * 1024 * 1024;
  run.packets = 123456;  // wider than five places: printed in full
  std::string text = GrandVarok::summaryText(run);
  EXPECT_NE(text.find("$ Total packets   123456\n"), std::string::npos);
  EXPECT_NE(text.find("  Total size      10240 K\n"), std::string::npos);
  EXPECT_NE(text.find("  Average speed    5120 K/s\n"), std::string::npos);
}

// The size counts 12 bytes a slot and is rounded to the nearest Kb: 25000 slots are 292.97 Kb,
// printed as 293. The filling is cut instead, so a table with one free slot in 400000000 shows
// 99.99% and not 100.00%. That row also needs 4800000000 bytes, more than 32 bits can hold.
TEST_F(StatisticsTest, TableLine) {
  struct Row {
    uint32_t size, used;
    const char* line;
  } rows[] = {
      {25000, 12345, "  Table size  25000 (  293 Kb, filling 49.38%)\n"},
      {4000, 0, "  Table size   4000 (   47 Kb, filling  0.00%)\n"},
      {3, 1, "  Table size      3 (    0 Kb, filling 33.33%)\n"},
      {400000000, 399999999, "  Table size 400000000 (4687500 Kb, filling 99.99%)\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.size);
    EXPECT_EQ(GrandVarok::tableLine(TableFill{row.size, row.used}), row.line);
  }
}

TEST_F(StatisticsTest, ReportText) {
  StatRecord r;
  r.setStart(kMarch26);
  r.packets = 10;
  r.messages = 2000;
  r.dupes = 30;
  r.dupePackets = 2;
  r.seconds = 100;
  r.bytes = int64_t(5) * 1024 * 1024 * 1024;  // beyond 4 GB
  TableFill m{25000, 12345}, p{4000, 17};
  // The speed is cut to a whole number: 5368709120 bytes in 100 s are 52428.8 Kb/s, printed as
  // 52428.
  EXPECT_EQ(GrandVarok::statisticsReport(r, kToday, &m, &p),
            "Varok statistics from 26 Mar 2002 to 9 Jul 2024:\n"
            "  Total packets:              10\n"
            "  Total messages:           2000\n"
            "  Total dupes: messages:      30\n"
            "               packets:        2\n"
            "  Total size:         5368709120 bytes\n"
            "  Total time:                100 s\n"
            "  Average speed:           52428 Kb/s\n"
            "Message db contains  12345 messages\n"
            "  Table size  25000 (  293 Kb, filling 49.38%)\n"
            "Packets db contains     17 packets\n"
            "  Table size   4000 (   47 Kb, filling  0.42%)\n");
  StatRecord zero;  // month 0: three blanks; no packet database: no packet lines
  // The first 50 characters take in the whole date line. Between the two zeros stand five blanks,
  // three for the month and one on each side of it.
  EXPECT_EQ(GrandVarok::statisticsReport(zero, kToday, &m, nullptr).substr(0, 50),
            "Varok statistics from 0     0 to 9 Jul 2024:\n  Tot");
  EXPECT_EQ(GrandVarok::statisticsReport(zero, kToday, &m, nullptr).find("Packets db"),
            std::string::npos);
}

TEST_F(StatisticsTest, FirstRunCreatesTheFileWithTodayAsStart) {
  RunTotals run;
  run.packets = 2;
  run.bytes = 100;
  GrandVarok::addToStatisticsFile(stat.c_str(), run, kMarch26);
  Bytes b = readBytes(stat);
  ASSERT_EQ(b.size(), 36u);
  EXPECT_EQ(Bytes(b.begin(), b.begin() + 8), (Bytes{0x1A, 0, 3, 0, 0xD2, 7, 0, 0}));
  GrandVarok::addToStatisticsFile(stat.c_str(), run, kToday);  // the start date stays
  StatRecord r = stored();
  EXPECT_EQ(r.startYear, 2002);
  EXPECT_EQ(r.packets, 4);
  EXPECT_EQ(r.bytes, 200);
}

// When a run is added, a file shorter than 36 bytes is not used even for the fields it holds: its
// date and the 50 in packets are both dropped, and the record starts afresh today.
TEST_F(StatisticsTest, ShortFileCountsAsZeros) {
  writeFile(stat, Bytes{9, 0, 9, 0, 9, 0, 0, 0, 50, 0});
  RunTotals run;
  run.messages = 3;
  GrandVarok::addToStatisticsFile(stat.c_str(), run, kToday);
  StatRecord r = stored();
  EXPECT_EQ(readBytes(stat).size(), 36u);
  EXPECT_EQ(r.startDay, 9);  // today
  // The month tells the two dates apart, since the day is 9 in the old bytes as well as in kToday.
  EXPECT_EQ(r.startMonth, 7);
  EXPECT_EQ(r.packets, 0);
  EXPECT_EQ(r.messages, 3);
}

TEST_F(StatisticsTest, LongerFileKeepsItsRecordAndIsCutTo36Bytes) {
  RunTotals run;
  run.packets = 4;
  GrandVarok::addToStatisticsFile(stat.c_str(), run, kMarch26);
  Bytes grown = readBytes(stat);
  // With 14 bytes more the file has 50, so adding a run must shorten it as well as rewrite the
  // record.
  grown.insert(grown.end(), 14, 0xEE);
  writeFile(stat, grown);
  GrandVarok::addToStatisticsFile(stat.c_str(), run, kToday);
  EXPECT_EQ(readBytes(stat).size(), 36u);
  StatRecord r = stored();
  EXPECT_EQ(r.packets, 8);
  EXPECT_EQ(r.startDay, 26);  // the start date of the first run stays
}

// A directory stands where the file should be. Adding a run has to return without throwing, and
// the report fails without printing.
TEST_F(StatisticsTest, UnwritableFileIsIgnored) {
  testsupport::makeDir(stat);  // cannot be opened as a file
  GrandVarok::addToStatisticsFile(stat.c_str(), RunTotals(), kToday);
  EXPECT_EQ(report(false), "<nothing>");
}

TEST_F(StatisticsTest, ReportWithoutAFilePrintsNothingAndCreatesNothing) {
  EXPECT_EQ(report(false), "<nothing>");
  EXPECT_FALSE(testsupport::fileExists(stat));
}

TEST_F(StatisticsTest, ReportLeavesTheRecordUnlessReset) {
  RunTotals run;
  run.packets = 5;
  run.seconds = 9;
  GrandVarok::addToStatisticsFile(stat.c_str(), run, kMarch26);
  Bytes before = readBytes(stat);
  std::string first = report(false);
  EXPECT_TRUE(first.starts_with("Varok statistics from 26 Mar 2002 to 9 Jul 2024:\n")) << first;
  // Without a reset, a report on a complete record leaves the file the same byte for byte.
  EXPECT_EQ(readBytes(stat), before);

  std::string printed = report(true);  // the old totals first, then the reset
  EXPECT_EQ(printed, first);
  StatRecord r = stored();
  EXPECT_EQ(r.packets, 0);
  EXPECT_EQ(r.seconds, 0);
  // The reset clears the totals and also moves the start date to the day of the report, which the
  // next report then prints at both ends.
  EXPECT_EQ(r.startYear, 2024);
  std::string after = report(false);
  EXPECT_TRUE(after.starts_with(
      "Varok statistics from 9 Jul 2024 to 9 Jul 2024:\n  Total packets:               0\n"))
      << after;
}

TEST_F(StatisticsTest, ReportOfAShortFile) {
  // These bytes hold the whole date and the low byte of packets. A report keeps them and takes the
  // rest as zero, whereas addToStatisticsFile() starts a short file afresh. The file grows to 36
  // bytes even though no reset was asked for.
  writeFile(stat, Bytes{26, 0, 3, 0, 0xD2, 7, 0, 0, 7});
  std::string printed = report(false);
  EXPECT_NE(printed.find("from 26 Mar 2002"), std::string::npos);
  EXPECT_NE(printed.find("  Total packets:               7\n"), std::string::npos);
  EXPECT_EQ(readBytes(stat).size(), 36u);  // written back whole
}

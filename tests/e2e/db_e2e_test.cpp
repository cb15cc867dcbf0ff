// The databases and the statistics as the program leaves them: the files of a fresh run, the
// report of -S and -SR, AutoUpdate, and a second copy refused while the database is held.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "db/DbFormat.h"
#include "db/Statistics.h"
#include "lib/DateTime.h"
#include "lib/coding.h"
#include "support/RunProgram.h"
#include "support/TestSupport.h"

using testsupport::Bytes;
using testsupport::fileExists;
using testsupport::onPath;
using testsupport::readBytes;
using testsupport::RunOptions;
using testsupport::RunResult;
using testsupport::writeFile;

namespace {

// Builds today's date the way the report prints it, such as "26 Mar 2002". It reads the test's own
// clock, so a test that runs across midnight can disagree with the program.
std::string todayLine() {
  zoClass::DateTime today;
  today.now();
  return testing::PrintToString(today.dayOfMonth()) + " " + zoClass::monthName(today.month()) +
         " " + testing::PrintToString(today.year());
}

class DbE2eTest : public testsupport::TempDirTest {
 protected:
  std::string msgDb = file("dupes");
  std::string pktDb = file("dupes.pdb");
  std::string statFile = file("dupes.sdb");

  // A configuration that starts without packet directories: a message area, and the log and
  // databases in the temporary directory.
  std::string config(const std::vector<std::string>& more = {}) {
    testsupport::makeDir(file("msgs"));
    std::string text =
        "Log " + file("varok.log") + "\nDupeBase " + msgDb + "\nMsgArea " + file("msgs") + "\n";
    for (const auto& line : more) text += line + "\n";
    writeFile(file("varok.cfg"), text);
    return file("varok.cfg");
  }

  // The configuration is written anew on each call, so the lines in more hold for this one run and
  // are gone in the next, while databases left by earlier runs stay.
  RunResult run(const std::vector<std::string>& args, const std::vector<std::string>& more = {}) {
    std::vector<std::string> all = {"-c", config(more)};
    all.insert(all.end(), args.begin(), args.end());
    RunOptions options;
    options.cwd = tmp.path();
    return testsupport::runProgram(all, options);
  }
};

}  // namespace

TEST_F(DbE2eTest, FreshRunCreatesBothDatabasesAndTheStatistics) {
  RunResult r = run({"-q"});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, "");
  struct Row {
    std::string name;
    uint32_t size;
  } rows[] = {{msgDb, 25000}, {pktDb, 4000}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Bytes b = readBytes(row.name);
    // The file is a 10-byte header, 8 bytes of index head and 12 bytes for each slot: 25000 slots
    // make 300018 bytes, 4000 make 48018. The assertion also guards the reads at fixed offsets
    // below.
    ASSERT_EQ(b.size(), 10 + 8 + 12 * row.size);
    EXPECT_EQ(zoClass::getU32(b.data()), zoClass::dbformat::kMagicValue);
    EXPECT_EQ(zoClass::getU32(b.data() + 6), 10u);  // the index right behind the header
    EXPECT_EQ(zoClass::getU32(b.data() + 10), row.size);
    EXPECT_EQ(zoClass::getU32(b.data() + 14), 0u);
  }
  Bytes s = readBytes(statFile);
  ASSERT_EQ(s.size(), 36u);
  GrandVarok::StatRecord record = GrandVarok::StatRecord::decode(s.data(), s.size());
  // Just the year is compared, so the clock moving on after the run matters at New Year alone.
  zoClass::DateTime today;
  today.now();
  EXPECT_EQ(record.startYear, today.year());
  EXPECT_EQ(record.packets, 0);
}

TEST_F(DbE2eTest, NoPktLeavesThePacketDatabaseAlone) {
  RunResult r = run({"-q", "-p"});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(fileExists(msgDb));
  EXPECT_FALSE(fileExists(pktDb));
}

TEST_F(DbE2eTest, StatisticsBeforeAnyRunPrintNothing) {
  RunResult r = run({"-q", "-S"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(fileExists(msgDb));  // the databases are opened (and so created) all the same
  // A report must not leave a statistics file behind when there was none to report on.
  EXPECT_FALSE(fileExists(statFile));
}

TEST_F(DbE2eTest, ResetThenReportShowsZerosFromTodayToToday) {
  GrandVarok::StatRecord old;
  old.setStart(zoClass::DateTime(2002, 3, 26));
  old.packets = 42;
  // 6442450944 bytes, more than 32 bits can hold, so a total cut short anywhere between file and
  // report would show. The cast comes before the shift because 6 << 30 overflows an int.
  old.bytes = int64_t(6) << 30;
  auto bytes = old.encode();
  writeFile(statFile, Bytes(bytes.begin(), bytes.end()));

  // The report comes before the reset: this run still prints the old start and totals, and the
  // zeros appear in the next one.
  RunResult r = run({"-q", "-SR"});
  ASSERT_EQ(r.status, 0);
  EXPECT_TRUE(r.out.starts_with("Varok statistics from 26 Mar 2002 to " + todayLine() + ":\n"))
      << r.out;
  EXPECT_NE(r.out.find("  Total packets:              42\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("  Total size:         6442450944 bytes\n"), std::string::npos);
  // Both databases are created empty by this very run. The sizes are rounded, not cut: 300018
  // bytes are 292.99 Kb, shown as 293, and 48018 bytes are 46.89 Kb, shown as 47.
  EXPECT_NE(r.out.find("Message db contains      0 messages\n"
                       "  Table size  25000 (  293 Kb, filling  0.00%)\n"
                       "Packets db contains      0 packets\n"
                       "  Table size   4000 (   47 Kb, filling  0.00%)\n"),
            std::string::npos)
      << r.out;

  r = run({"-q", "-S", "-p"});
  EXPECT_TRUE(r.out.starts_with("Varok statistics from " + todayLine() + " to " + todayLine() +
                                ":\n  Total packets:               0\n"))
      << r.out;
  EXPECT_EQ(r.out.find("Packets db"), std::string::npos);  // not open with --nopkt
}

TEST_F(DbE2eTest, ForeignDatabaseIsReplacedOnlyWithAutoUpdate) {
  writeFile(msgDb, "Squish or some other format");
  RunResult r = run({"-q"});
  // The error is printed in spite of -q, and its 27 bytes are the length of the text written
  // above.
  EXPECT_EQ(r.out, "Runtime error: Invalid format of the db file\n    " + msgDb +
                       ": not a database of this format: it does not begin with the header of a "
                       "database (AutoUpdate in the configuration replaces such a file by an "
                       "empty database, and what its 27 bytes remember is lost)\n");
  EXPECT_EQ(testsupport::readFile(msgDb), "Squish or some other format");

  r = run({"-q"}, {"AutoUpdate"});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(zoClass::getU32(readBytes(msgDb).data()), zoClass::dbformat::kMagicValue);
}

TEST_F(DbE2eTest, SecondCopyIsRefusedWhileTheDatabaseIsHeld) {
  // The first run creates the database, so there is a file to hold and contents to compare
  // afterwards.
  ASSERT_EQ(run({"-q"}).status, 0);
  Bytes before = readBytes(msgDb);
  {
    // POSIX: an administrator's flock(1); NT: another program that has it open, denying writers.
    std::unique_ptr<testsupport::FlockCommand> flock;
    // Both holders are declared outside the branches so that the one made lives until the block
    // ends, past the run that must be refused.
    std::unique_ptr<testsupport::ForeignLock> opener;
    if (testsupport::kOnNt) {
      opener = std::make_unique<testsupport::ForeignLock>(msgDb, false);
      ASSERT_TRUE(opener->held());
    } else {
      flock = std::make_unique<testsupport::FlockCommand>(msgDb);
      ASSERT_TRUE(flock->held()) << "flock(1) could not be run";
    }
    RunResult r = run({"-q"});
    EXPECT_EQ(r.out,
              "Runtime error: Error creating db file\n    " + msgDb + ": in use by another run\n");
    EXPECT_EQ(r.status, 1);
  }
  // Compared once the holder is gone: the refused run must not have changed a byte.
  EXPECT_EQ(readBytes(msgDb), before);
}

TEST_F(DbE2eTest, DayStampAndStartDateFollowTheClock) {
  std::string faketime = onPath("faketime");
  if (faketime.empty()) GTEST_SKIP() << "faketime is not installed (Debian package faketime)";
  // The helper run() does not fit here, as faketime is the program started and varok with its
  // options becomes part of the arguments.
  RunOptions options;
  options.cwd = tmp.path();
  options.program = faketime;
  // faketime preloads its library, which a sanitizer build would otherwise refuse.
  options.env["ASAN_OPTIONS"] = "verify_asan_link_order=0";
  RunResult r = testsupport::runProgram(
      {"-f", "2002-03-26 12:00:00", testsupport::varokBinary(), "-q", "-c", config()}, options);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  Bytes db = readBytes(msgDb);
  ASSERT_GE(db.size(), 10u);
  // The first four bytes are the magic value; the two after it depend on the day, which is why the
  // clock is set.
  EXPECT_EQ(Bytes(db.begin(), db.begin() + 6), (Bytes{0x54, 0x32, 0x30, 0x34, 0x6F, 0x37}));
  Bytes s = readBytes(statFile);
  ASSERT_GE(s.size(), 8u);
  // The start date, low byte first: 0x1A is day 26, then month 3, and 0xD2 0x07 is 0x07D2, the
  // year 2002.
  EXPECT_EQ(Bytes(s.begin(), s.begin() + 8), (Bytes{0x1A, 0, 3, 0, 0xD2, 7, 0, 0}));
}

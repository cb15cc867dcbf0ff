#include "packet/RunJournal.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "db/DData.h"
#include "db/PData.h"
#include "db/zoHashTable.h"
#include "driver/Varok.h"
#include "support/TestSupport.h"

namespace {

using GrandVarok::DData;
using GrandVarok::MessageDb;
using GrandVarok::PacketDb;
using GrandVarok::PData;
using GrandVarok::RunJournal;
using Outcome = GrandVarok::RunJournal::Outcome;

class RunJournalTest : public testsupport::TempDirTest {
 protected:
  static constexpr uint16_t kToday = 14191;

  static DData message(uint32_t key) {
    DData d(key, key + 1, kToday);
    d.path = zoClass::Str("234/56");
    return d;
  }
  static bool knows(MessageDb& db, uint32_t key) {
    DData out(0, 0);
    return db.find(message(key), out) != 0;
  }
  std::string journal = file("dupes.jnl");
};

// Which entries of a journal count, by what is found under the packet's name: a packet kept as
// it was counts always, a rewritten one when it has its final size or is gone, a deleted one
// when it is gone or was cut to its final form (and is deleted then). A packet still as it came
// is handled afresh.
TEST_F(RunJournalTest, ReplayCountsWhatReachedItsFinalForm) {
  struct Row {
    const char* name;
    Outcome outcome;
    long found;  // size of the file found under the packet's name, -1: none
    bool counts, leftAlone, removed;
  } rows[] = {
      {"kept, there", Outcome::kKept, 100, true, true, false},
      {"kept, gone", Outcome::kKept, -1, true, false, false},
      {"rewritten, final form", Outcome::kRewritten, 60, true, true, false},
      {"rewritten, still as it came", Outcome::kRewritten, 100, false, false, false},
      {"rewritten, gone", Outcome::kRewritten, -1, true, false, false},
      {"deleted, gone", Outcome::kDeleted, -1, true, false, false},
      {"deleted, cut but still there", Outcome::kDeleted, 60, true, false, true},
      {"deleted, still as it came", Outcome::kDeleted, 100, false, false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    for (const auto& name : testsupport::listDir(tmp.path())) std::remove(file(name).c_str());
    std::string packet = file("00000001.pkt");
    if (row.found >= 0) testsupport::writeFile(packet, std::string(static_cast<size_t>(row.found), 'p'));
    PData key(7, 100, kToday);
    std::vector<DData> records = {message(1), message(2)};
    testsupport::writeFile(journal, RunJournal::encodeEntry(packet, row.outcome, 100, 60, &key, records));

    MessageDb messages(file("dupes").c_str(), 100, 100, kToday);
    PacketDb packets(file("dupes.pdb").c_str(), 100, 100, kToday);
    RunJournal j;
    j.open(journal, &messages, &packets);
    EXPECT_EQ(knows(messages, 1), row.counts);
    EXPECT_EQ(knows(messages, 2), row.counts);
    PData out(0, 0);
    EXPECT_EQ(packets.find(key, out) != 0, row.counts);
    EXPECT_EQ(j.handledBefore(packet), row.leftAlone);
    EXPECT_EQ(testsupport::fileExists(packet), row.found >= 0 && !row.removed);
    j.finish();
    EXPECT_FALSE(testsupport::fileExists(journal));
  }
}

// A replay inserts only what the database does not hold yet, and a torn last entry (a kill
// while it was written) is dropped, so that the next entry follows the last whole one.
TEST_F(RunJournalTest, TornTailIsDroppedAndKnownKeysAreNotDoubled) {
  std::string a = file("0000000A.pkt"), b = file("0000000B.pkt");
  testsupport::writeFile(a, "a");
  testsupport::writeFile(b, "b");
  std::string first = RunJournal::encodeEntry(a, Outcome::kKept, 1, 1, nullptr, {message(1)});
  std::string second = RunJournal::encodeEntry(b, Outcome::kKept, 1, 1, nullptr, {message(2)});
  for (size_t cut = 0; cut < second.size(); cut += 7) {
    SCOPED_TRACE(cut);
    testsupport::writeFile(journal, first + second.substr(0, cut));
    std::remove(file("dupes").c_str());
    MessageDb messages(file("dupes").c_str(), 100, 100, kToday);
    messages.insert(message(1));
    RunJournal j;
    j.open(journal, &messages, nullptr);
    EXPECT_EQ(messages.used(), 1u);  // message 1 was known already
    EXPECT_TRUE(j.handledBefore(a));
    EXPECT_FALSE(j.handledBefore(b));
    j.record(b, Outcome::kKept, 1, 1, nullptr, {message(2)});
    EXPECT_EQ(testsupport::readFile(journal), first + second);
  }
}

// The reports follow their packets: those of a packet that reached its final form stay (its
// stored report is put in place, the dupe packet keeps its reports and gets its end mark),
// those of a packet that is handled afresh go (its stored report is removed, its reports in
// the dupe packet are cut off).
TEST_F(RunJournalTest, ReplayKeepsTheReportsOfFinishedPacketsOnly) {
  testsupport::makeDir(file("msgs"));
  std::string done = file("00000001.pkt"), again = file("00000002.pkt");
  std::string dps = file("ABCDE000.dps");
  testsupport::writeFile(done, std::string(60, 'p'));    // in its final form
  testsupport::writeFile(again, std::string(100, 'q'));  // still as it came
  testsupport::writeFile(file("msgs/.varok-1.msg.tmp"), "report 1");
  testsupport::writeFile(file("msgs/.varok-2.msg.tmp"), "report 2");
  // Header and the first packet's report (100 bytes), then half of the second's.
  testsupport::writeFile(dps, std::string(100, 'r') + "half");

  RunJournal::Entry first;
  first.path = done;
  first.outcome = Outcome::kRewritten;
  first.originalSize = 100;
  first.finalSize = 60;
  first.dupePacket = dps;
  first.dupePacketLength = 100;
  first.storedReports = {{file("msgs/.varok-1.msg.tmp"), file("msgs/1.msg")}};
  RunJournal::Entry second = first;
  second.path = again;
  second.dupePacketLength = 104;
  second.storedReports = {{file("msgs/.varok-2.msg.tmp"), file("msgs/2.msg")}};
  testsupport::writeFile(journal, RunJournal::encodeEntry(first) + RunJournal::encodeEntry(second));

  MessageDb messages(file("dupes").c_str(), 100, 100, kToday);
  RunJournal j;
  j.open(journal, &messages, nullptr);
  EXPECT_TRUE(j.handledBefore(done));
  EXPECT_FALSE(j.handledBefore(again));
  EXPECT_EQ(testsupport::listDir(file("msgs")), std::vector<std::string>{"1.msg"});
  EXPECT_EQ(testsupport::readFile(file("msgs/1.msg")), "report 1");
  EXPECT_EQ(testsupport::readFile(dps), std::string(100, 'r') + std::string(2, '\0'));
}

}  // namespace

#include "packet/RunJournal.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "db/DData.h"
#include "db/PData.h"
#include "db/zoHashTable.h"
#include "driver/Varok.h"
#include "platform/platform.h"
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
    if (row.found >= 0)
      testsupport::writeFile(packet, std::string(static_cast<size_t>(row.found), 'p'));
    PData key(7, 100, kToday);
    std::vector<DData> records = {message(1), message(2)};
    testsupport::writeFile(journal,
                           RunJournal::encodeEntry(packet, row.outcome, 100, 60, &key, records));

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

namespace {

zoClass::platform::FileIdentity identityOf(const std::string& path) {
  zoClass::platform::FileIdentity id;
  EXPECT_TRUE(zoClass::platform::fileIdentity(path.c_str(), &id));
  return id;
}

// A replay acts only in the directories of the run's configuration and only on the names the
// program makes there: an entry naming anything else (a journal of another configuration, a
// restored backup) is dropped with a warning, nothing it names changes, and its records stay
// out; so is an entry whose directory is gone.
TEST_F(RunJournalTest, ReplayActsOnlyInTheDirectoriesOfTheConfiguration) {
  const std::string in = file("in"), area = file("area"), outside = file("outside");
  for (const auto& d : {in, area, outside}) testsupport::makeDir(d);
  const std::string sep = testsupport::kSeparator;
  auto entry = [](const std::string& path, Outcome outcome, uint32_t key) {
    RunJournal::Entry e;
    e.path = path;
    e.outcome = outcome;
    e.originalSize = 100;
    e.finalSize = 12;
    e.messages = {message(key)};
    return e;
  };
  std::vector<RunJournal::Entry> entries;
  // Cut to its final form: a replay would delete it.
  entries.push_back(entry(outside + sep + "00000001.pkt", Outcome::kDeleted, 1));
  entries.push_back(entry(in + sep + "notapacket.txt", Outcome::kDeleted, 2));
  // Its dupe packet outside: a replay would cut it back.
  RunJournal::Entry e = entry(in + sep + "00000003.pkt", Outcome::kKept, 3);
  e.dupePacket = outside + sep + "ABCDE000.dps";
  e.dupePacketLength = 12;
  entries.push_back(e);
  // Its stored report outside: a replay would rename it into place.
  e = entry(in + sep + "00000004.pkt", Outcome::kKept, 4);
  e.storedReports = {{outside + sep + ".varok-1.msg.tmp", outside + sep + "1.msg"}};
  entries.push_back(e);
  // Its directory is gone: not taken as tossed.
  entries.push_back(entry(file("gone") + sep + "00000005.pkt", Outcome::kRewritten, 5));
  entries.push_back(entry(in + sep + "00000006.pkt", Outcome::kKept, 6));  // the run's own

  const std::string planted(12, 'x');
  for (const auto& name : {"00000001.pkt", "ABCDE000.dps", ".varok-1.msg.tmp"})
    testsupport::writeFile(outside + sep + name, planted);
  testsupport::writeFile(in + sep + "notapacket.txt", planted);
  for (const auto& name : {"00000003.pkt", "00000004.pkt", "00000006.pkt"})
    testsupport::writeFile(in + sep + name, std::string(100, 'p'));
  std::string bytes;
  for (const auto& entry : entries) bytes += RunJournal::encodeEntry(entry);
  testsupport::writeFile(journal, bytes);

  MessageDb messages(file("dupes").c_str(), 100, 100, kToday);
  RunJournal::Scope scope{{in}, area, ""};
  RunJournal j;
  j.open(journal, &messages, nullptr, &scope);
  for (const auto& name : {"00000001.pkt", "ABCDE000.dps", ".varok-1.msg.tmp"})
    EXPECT_EQ(testsupport::readFile(outside + sep + name), planted) << name;
  EXPECT_FALSE(testsupport::fileExists(outside + sep + "1.msg"));
  EXPECT_EQ(testsupport::readFile(in + sep + "notapacket.txt"), planted);
  ASSERT_EQ(j.warnings().size(), 5u);
  for (size_t i = 0; i < 5; ++i)
    EXPECT_EQ(j.warnings()[i], "Run journal entry for " + entries[i].path +
                                   " lies outside the directories of this configuration: dropped");
  for (uint32_t key = 1; key <= 5; ++key) EXPECT_FALSE(knows(messages, key)) << key;
  EXPECT_TRUE(knows(messages, 6));
  EXPECT_TRUE(j.handledBefore(in + sep + "00000006.pkt"));
}

// A journal begins with the directories of the run that wrote it. Opened under another
// configuration (another packet directory, or the same name for another directory: the inbound
// moved, or mounted elsewhere) it is set aside beside itself, with a warning, and not replayed:
// the packets are checked again where they are now, never cut as dupes of themselves.
TEST_F(RunJournalTest, AJournalOfAnotherConfigurationIsSetAside) {
  const std::string in = file("in"), other = file("other");
  testsupport::makeDir(in);
  testsupport::makeDir(other);
  const std::string packet = in + testsupport::kSeparator + "00000001.pkt";
  struct Row {
    const char* name;
    std::function<void()> change;
    RunJournal::Scope scope;
    bool replayed;
  } rows[] = {
      {"the same", [] {}, {{in}, "", ""}, true},
      {"another packet directory", [] {}, {{other}, "", ""}, false},
      {"a packet directory more", [] {}, {{in, other}, "", ""}, false},
      {"another message area", [] {}, {{in}, other, ""}, false},
      {"another directory under the same name",
       [&] {
         std::filesystem::rename(in, file("moved"));
         testsupport::makeDir(in);
         std::filesystem::rename(file("moved") + testsupport::kSeparator + "00000001.pkt", packet);
       },
       {{in}, "", ""},
       false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::remove(journal.c_str());
    std::remove((journal + ".old").c_str());
    std::remove(file("dupes").c_str());
    std::filesystem::remove_all(file("moved"));
    testsupport::writeFile(packet, "p");
    RunJournal::Scope wrote{{in}, "", ""};
    {
      RunJournal j;
      j.open(journal, nullptr, nullptr, &wrote);
      j.record(packet, Outcome::kKept, 1, 1, nullptr, {message(1)});
    }
    row.change();
    MessageDb messages(file("dupes").c_str(), 100, 100, kToday);
    RunJournal j;
    j.open(journal, &messages, nullptr, &row.scope);
    EXPECT_EQ(knows(messages, 1), row.replayed);
    EXPECT_EQ(j.handledBefore(packet), row.replayed);
    EXPECT_EQ(testsupport::fileExists(journal + ".old"), !row.replayed);
    if (!row.replayed) {
      ASSERT_EQ(j.warnings().size(), 1u);
      EXPECT_EQ(j.warnings()[0], "Run journal " + journal +
                                     " was written under another configuration: set aside as " +
                                     journal + ".old, not replayed");
    }
  }
}

// A run killed after its packets took their final form, then the toss, then a packet sent again
// under its old name, byte for byte: the entry counts (its records go in, so the packet is a
// dupe packet), and the new file is not left alone as the run's own. The file the run left, or
// the original still there, are told by their identity.
TEST_F(RunJournalTest, APacketSentAgainAfterTheTossIsNoUnfinishedPacket) {
  const std::string packet = file("00000001.pkt"), staged = file("staged");
  const std::string original(100, 'o'), rewritten(60, 'r');
  struct Row {
    const char* name;
    Outcome outcome;
    std::string found;  // what is there under the name afterwards
    bool sentAgain;     // as another file
    bool counts, leftAlone;
  } rows[] = {
      {"kept, still there", Outcome::kKept, original, false, true, true},
      {"kept, sent again", Outcome::kKept, original, true, true, false},
      {"rewritten, as left", Outcome::kRewritten, rewritten, false, true, true},
      {"rewritten, never finished", Outcome::kRewritten, original, false, false, false},
      {"rewritten, sent again as it came", Outcome::kRewritten, original, true, true, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::remove(file("dupes").c_str());
    std::remove(packet.c_str());
    testsupport::writeFile(packet, original);
    // The file sent again is made first: wine's file references (NT's identity of a file) have
    // no sequence part to tell a reused one.
    const std::string again = file("again");
    testsupport::writeFile(again, row.found);
    RunJournal::Entry e;
    e.path = packet;
    e.outcome = row.outcome;
    e.originalSize = 100;
    e.finalSize = row.outcome == Outcome::kKept ? 100 : 60;
    e.messages = {message(1)};
    e.originalId = identityOf(packet);
    e.finalId = e.originalId;
    bool finished = row.found == rewritten || row.sentAgain;
    if (row.outcome == Outcome::kRewritten && finished) {
      testsupport::writeFile(staged, rewritten);
      e.finalId = identityOf(staged);
      std::filesystem::rename(staged, packet);
    }
    if (row.sentAgain)  // the toss, then the link
      std::filesystem::rename(again, packet);
    else
      std::remove(again.c_str());
    testsupport::writeFile(journal, RunJournal::encodeEntry(e));
    MessageDb messages(file("dupes").c_str(), 100, 100, kToday);
    RunJournal j;
    j.open(journal, &messages, nullptr);
    EXPECT_EQ(knows(messages, 1), row.counts);
    EXPECT_EQ(j.handledBefore(packet), row.leftAlone);
  }
}

}  // namespace

#include "driver/Databases.h"

#include <gtest/gtest.h>

#include <string>

#include "driver/Parameters.h"
#include "platform/platform.h"
#include "support/DbTestSupport.h"
#include "support/TestSupport.h"

using namespace dbtest;
using testsupport::fileExists;
using testsupport::readFile;
using testsupport::writeFile;

namespace {

class DatabasesTest : public testsupport::TempDirTest {
 protected:
  std::string msgName = file("dupes.");
  std::string pktName = file("dupes.pdb");

  // Both databases written back on day 100, each holding one record first seen that day.
  void makeDatabasesOfDay100() {
    MessageDb m(msgName.c_str(), 25000, 10000, 100);
    m.insert(message(1, 1, "old", 100));
    PacketDb p(pktName.c_str(), 4000, 2000, 100);
    p.insert(packet(1, 1, 0, 100));
  }

  // Opens both on day `today`, cleans with the settings and tells which records are left.
  std::string cleanOn(uint16_t today, const GrandVarok::Parameters& params,
                      bool withPackets = true) {
    MessageDb m(msgName.c_str(), 25000, 10000, today);
    std::unique_ptr<PacketDb> p;
    if (withPackets) p = std::make_unique<PacketDb>(pktName.c_str(), 4000, 2000, today);
    GrandVarok::cleanDatabases(&m, p.get(), params, today);
    std::string left = m.used() ? "m" : "-";
    if (p) left += p->used() ? "p" : "-";
    return left;
  }
};

}  // namespace

TEST_F(DatabasesTest, CleaningAtStartUp) {
  struct Row {
    const char* what;
    int32_t today, cleanDays, autoClean, statMode;
    bool withPackets;
    std::string left;  // m, p: the record of the message or packet database is still there
  } rows[] = {
      {"nothing asked", 200, 0, 0, 0, true, "mp"},
      {"--clean drops older records in both", 200, 30, 0, 0, true, "--"},
      {"--clean keeps records of its age", 130, 30, 0, 0, true, "mp"},
      {"--clean on the day of the last write-back", 100, 1, 0, 0, true, "mp"},
      {"--clean wins over AutoClean", 200, 150, 7, 0, true, "mp"},
      {"AutoClean on another day", 200, 0, 7, 0, true, "--"},
      {"AutoClean on the same day does nothing", 100, 0, 7, 0, true, "mp"},
      {"statistics mode never cleans", 200, 30, 7, 1, true, "mp"},
      {"without the packet database", 200, 30, 0, 0, false, "-"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    zoClass::platform::removeFile(msgName.c_str());
    zoClass::platform::removeFile(pktName.c_str());
    makeDatabasesOfDay100();
    GrandVarok::Parameters params;
    params.cleanDays = row.cleanDays;
    params.autoCleanDays = row.autoClean;
    params.statMode = row.statMode;
    EXPECT_EQ(cleanOn(static_cast<uint16_t>(row.today), params, row.withPackets), row.left);
  }
}

TEST_F(DatabasesTest, NewDatabaseCarriesTodayAndIsNotAutoCleaned) {
  GrandVarok::Parameters params;
  params.autoCleanDays = 1;
  MessageDb m(msgName.c_str(), 25000, 10000, 300);
  DData d = message(1, 1, nullptr, 300);
  d.seenDay = 1;  // very old, yet not cleaned today
  m.insert(d);
  GrandVarok::cleanDatabases(&m, nullptr, params, 300);
  EXPECT_EQ(m.used(), 1u);
}

TEST_F(DatabasesTest, CheckMagicKeepsDatabasesAndDeletesEverythingElse) {
  struct Row {
    const char* what;
    std::string content;
    bool readOnly;
    bool kept;
  } rows[] = {
      {"database", std::string("T204\x01\x02\x0a\0\0\0", 10), false, true},
      {"database magic only", "T204", false, true},
      {"foreign format", "T203 and more", false, false},
      {"shorter than the magic", "T20", false, false},
      {"empty", "", false, false},
      {"read-only foreign file", "FOREIGN", true, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    std::string name = file("checked");
    writeFile(name, row.content);
    if (row.readOnly) {
      ASSERT_TRUE(zoClass::platform::setFileMode(name.c_str(), 0444));
    }
    GrandVarok::checkMagic(name.c_str());
    EXPECT_EQ(fileExists(name), row.kept);
    if (row.kept) {
      EXPECT_EQ(readFile(name), row.content);
    }
    zoClass::platform::removeFile(name.c_str());
  }
  GrandVarok::checkMagic(file("missing").c_str());  // nothing to do, nothing thrown
  GrandVarok::checkMagic(nullptr);
}

TEST_F(DatabasesTest, CheckMagicKeepsADatabaseThatAnotherRunHolds) {
  { MessageDb(msgName.c_str(), 5, 5, kToday); }
  MessageDb held(msgName.c_str(), 5, 5, kToday);
  GrandVarok::checkMagic(msgName.c_str());
  EXPECT_TRUE(fileExists(msgName));
}

// A pack that a kill interrupted leaves its temporary file: the next open removes it, and the
// database whose pack did not happen is packed by the next run, whatever the other's day.
TEST_F(DatabasesTest, InterruptedPackIsDoneByTheNextRun) {
  makeDatabasesOfDay100();
  {
    // The message database was packed and written back on day 200; the packet database's
    // pack was killed: its file is of day 100 still, with the temporary beside it.
    MessageDb m(msgName.c_str(), 25000, 10000, 200);
  }
  writeFile(file("dupes.$_$"), "half a pack");
  GrandVarok::Parameters params;
  params.autoCleanDays = 7;
  EXPECT_EQ(cleanOn(200, params), "m-");
  EXPECT_FALSE(fileExists(file("dupes.$_$")));
}

// A real run object over a temporary inbound, for the tests of the packet handler and of dupe
// disposal: each start makes a new one with its own settings and log; the day of every record
// is fixed.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "db/DData.h"
#include "db/PData.h"
#include "db/zoHashTable.h"
#include "driver/Log.h"
#include "driver/Varok.h"
#include "packet/DupeKeys.h"
#include "packet/PacketRun.h"
#include "support/PacketBuilder.h"
#include "support/PacketTestUtil.h"
#include "support/TestSupport.h"

namespace packettest {

// 26 March 2002.
constexpr uint16_t kTestDay = 14191;

// The clock of a test run: the day kTestDay, the date and time of now.
inline zoClass::RunClock testClock() {
  zoClass::RunClock clock = zoClass::RunClock::read();
  clock.today = kTestDay;
  return clock;
}

class RunTest : public testsupport::TempDirTest {
 protected:
  void SetUp() override { testsupport::makeDir(in); }
  void TearDown() override { stop(); }

  // Starts a run: a configuration with the inbound, the log and databases in the temporary
  // directory, the dupe area DUPES from and to 2:345/678, and the lines given; then the
  // options (quiet by default, so that the test output stays short).
  void start(const std::vector<std::string>& lines = {},
             const std::vector<std::string>& options = {"-q"}) {
    run.reset();
    log.close();
    std::string text = "PktDir " + in + "\nDupeArea DUPES\nPktFrom 2:345/678\nPktTo 2:345/678\n" +
                       "Log " + file("varok.log") + "\nDupeBase " + file("dupes") + "\n";
    for (const auto& l : lines) text += l + "\n";
    testsupport::writeFile(file("varok.cfg"), text);
    std::vector<std::string> args = {"varok", "-c", file("varok.cfg")};
    args.insert(args.end(), options.begin(), options.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    run = std::make_unique<GrandVarok::Varok>(log, static_cast<int>(args.size()), argv.data(),
                                              testClock());
  }
  // Ends the run as the driver does: the inbound's dupe packet is finished, then summary,
  // statistics, databases written back.
  void stop() {
    if (run) GrandVarok::finishPacketDirectory(run->context(), in.c_str());
    run.reset();
    log.close();
  }

  // The key the handler makes for this message.
  GrandVarok::MessageKey keyOf(const testsupport::PktMsg& msg) {
    std::string path = testsupport::PacketBuilder().add(msg).write(file("key.bin"));
    ReadResult read = readPacket(path);
    return GrandVarok::makeMessageKey(read.messages.at(0));
  }
  // Is this message in the message database?
  bool knows(const testsupport::PktMsg& msg) {
    GrandVarok::MessageKey key = keyOf(msg);
    GrandVarok::DData probe(key.hashKey, key.checkKey), out(0, 0);
    return run->context().msgDb->find(probe, out) != 0;
  }

  std::string in = file("in");
  GrandVarok::Log log;
  std::unique_ptr<GrandVarok::Varok> run;
};

}  // namespace packettest

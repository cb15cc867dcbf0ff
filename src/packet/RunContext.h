// What the handling of packets needs of the run that drives it, handed to it by reference: the
// settings it reads, where its lines go, the run's day, the counters, the two databases, the
// journal, the list of handled packets and the dupe packet being written. Nothing below the
// driver reads the run's options, console or log any other way.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "db/DbForward.h"
#include "db/LinkStatistics.h"
#include "lib/Addr.h"
#include "lib/DateTime.h"
#include "lib/Str.h"
#include "lib/printfFormat.h"
#include "lib/zoArray.h"
#include "lib/zoFile.h"
#include "packet/DupeDisposal.h"
#include "packet/DupePacket.h"
#include "packet/HandledPackets.h"
#include "packet/RunJournal.h"
#include "packet/RunOutput.h"

namespace GrandVarok {

// The settings of the run that packet handling reads, filled by the driver at start-up.
struct PacketSettings {
  // The node's addresses, each followed by its zone-0 twin (null: packets to any address).
  const zoClass::zoArray<zoClass::Addr, 3>* addresses = nullptr;
  zoClass::Str msgArea;    // stored reports go here; absent: into the dupe packet
  zoClass::Str dupeArea;   // the area of the reports in the dupe packet
  zoClass::Str badArea;    // failing packets are copied here; absent: nowhere
  zoClass::Addr pktFrom;   // the dupe packet's origin ...
  zoClass::Addr pktTo;     // ... and destination
  bool showNormal = true;  // the normal console lines
  bool showInfo = false;   // the detailed console lines
  bool noKill = false;     // dupe messages stay in their packets
  bool noRename = false;   // dupe packets stay under their names
  bool pktInfo = false;    // reports carry the packet information line
  bool killPath = false;   // a dupe that came the very path again gets no report
  bool killPkt = false;    // dupe packets are deleted
  // Nothing is changed: what would become of dupes and packets is told instead (tellDryRun).
  bool dryRun = false;
};

// What the run counted. dupes counts the current packet directory until the end of the run,
// when it holds the total.
struct RunCounters {
  int64_t dupes = 0;
  int64_t packets = 0;
  int64_t dupePackets = 0;
  int64_t messages = 0;
  int64_t totalBytes = 0;
  int64_t leftAlone = 0;  // packets left alone because a run handled them before
  int64_t failed = 0;     // packets whose handling failed (copied to Bad)
  int64_t notMoved = 0;   // dupe packets that could not be renamed or deleted
  // What each sending link (the origin of packets) gave the run: the messages of its packets
  // put in their final form, the dupes cut out of them, its dupe packets.
  std::map<zoClass::Addr, LinkTotals> links;
};

// The run as packet handling sees it.
class RunContext {
 public:
  RunContext(const PacketSettings& settings, RunOutput& output, const zoClass::RunClock& clock)
      : settings(settings), output(output), clock(clock) {}
  RunContext(const RunContext&) = delete;
  RunContext& operator=(const RunContext&) = delete;

  // A console line in the given colour, and a log line, formatted printf-style.
  void show(uint8_t colour, const char* fmt, ...) VAROK_PRINTF(3, 4);
  void showError(uint8_t colour, const char* fmt, ...) VAROK_PRINTF(3, 4);
  void log(const char* fmt, ...) VAROK_PRINTF(2, 3);

  const PacketSettings& settings;
  RunOutput& output;
  // The run's clock, read once at start-up (lib/DateTime.h): clock.today is the day of every
  // record the run stores and of the databases' day stamps, clock.now the date of the dupe
  // packets it writes and of its statistics.
  const zoClass::RunClock clock;
  RunCounters counts;
  std::unique_ptr<MessageDb, MessageDbDeleter> msgDb;
  std::unique_ptr<PacketDb, PacketDbDeleter> pktDb;  // null with --nopkt
  // What the handled packets taught the databases, until both are written back.
  RunJournal journal;
  // The packets left in the packet directories for the tosser, by earlier runs and this one.
  HandledPackets handled;
  DupePacket dupe;
  // Descriptions in the bad directory of packets that could not be read, removed once handled.
  StaleDescriptions staleDescriptions;
  // The list of handled packets was lost (damaged, or missing beside databases that were in
  // use): every packet may be one a run left, so no dupe packet is deleted this run.
  bool inDoubt = false;
  int nextReport = -1;  // the next stored-report number of MsgArea, once the area was scanned
};

}  // namespace GrandVarok

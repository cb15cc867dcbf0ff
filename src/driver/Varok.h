// The run object: start-up in the constructor, the run mode's work in run(), the end of the run
// in the destructor.
#pragma once

#include <cstdint>
#include <ctime>
#include <memory>

#include "db/DbForward.h"
#include "lib/zoFile.h"
#include "packet/HandledPackets.h"
#include "packet/RunJournal.h"

namespace GrandVarok {
// Destroying a database writes it back; defined with the databases.
struct MessageDbDeleter {
  void operator()(MessageDb* db) const;
};
struct PacketDbDeleter {
  void operator()(PacketDb* db) const;
};

class Varok {
 public:
  // Start-up: options, configuration, log, checks, databases, cleaning. Throws zoExcept; an
  // empty message ends the program silently (the help, version and URL screens).
  Varok(int argc, char** argv);
  // End of the run: summary and statistics (unless -S), databases written back.
  ~Varok();
  Varok(const Varok&) = delete;
  Varok& operator=(const Varok&) = delete;

  // The statistics report (-S), or every packet directory in configuration order.
  void run();

  // With AutoUpdate: keeps fileName when it begins with the database magic, else deletes it.
  static void checkMagic(const char* fileName);

  // Run counters, 64-bit in memory. dupes counts the current packet directory until the end of
  // the run, when it holds the total.
  int64_t dupes = 0;
  int64_t packets = 0;
  int64_t dupePackets = 0;
  int64_t messages = 0;
  int64_t totalBytes = 0;
  std::time_t startTime = 0;

  zoClass::zoFile dupeOut;  // the dupe packet of the current packet directory
  std::unique_ptr<MessageDb, MessageDbDeleter> msgDb;
  std::unique_ptr<PacketDb, PacketDbDeleter> pktDb;  // null with --nopkt
  // What the handled packets taught the databases, until both are written back (not with -S).
  RunJournal journal;
  // The packets left in the packet directories for the tosser, by earlier runs and this one.
  HandledPackets handled;
  int64_t leftAlone = 0;  // packets left alone because a run handled them before
  // The list of handled packets was lost (damaged, or missing beside databases that were in
  // use): every packet may be one a run left, so no dupe packet is deleted this run.
  bool inDoubt = false;
  int nextReport = -1;  // the next stored-report number of MsgArea, once the area was scanned
};

}  // namespace GrandVarok

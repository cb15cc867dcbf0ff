// The run object: start-up in the constructor, the run mode's work in run(), the end of the run
// in the destructor.
#pragma once

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "db/DbForward.h"
#include "driver/Databases.h"
#include "driver/Log.h"
#include "driver/Parameters.h"
#include "lib/zoFile.h"
#include "packet/RunContext.h"

namespace GrandVarok {
class Varok {
 public:
  // Start-up: options, configuration, log (opened in log, which outlives the run), checks,
  // databases, cleaning. clock is the run's clock, which the caller reads once. Throws
  // zoExcept; an empty message ends the program silently (the help, version and URL screens).
  Varok(Log& log, int argc, char** argv, const zoClass::RunClock& clock);
  // End of the run: summary and statistics (unless -S), databases written back.
  ~Varok();
  Varok(const Varok&) = delete;
  Varok& operator=(const Varok&) = delete;

  // The statistics report (-S), or every packet directory in configuration order.
  void run();
  // After run: 2 when a packet or bundle failed or a dupe packet could not be renamed or
  // deleted (the tosser will see it), else 0.
  int exitStatus() const;

  // The run as packet handling sees it: counters, the databases, the journal (not with -S),
  // the list of handled packets, the dupe packet of the current directory.
  RunContext& context() { return ctx_; }

 private:
  // The steps of start-up: options and configuration (the lines the reader ignored are
  // returned), the log (which tells them), the journal of a run that did not finish, the list
  // of packets left for the tosser.
  std::vector<std::string> readSettings(int argc, char** argv);
  void openLog(const std::vector<std::string>& ignoredLines);
  void replayJournal();
  void loadHandledList();

  // In the order of construction.
  Parameters params_;              // filled once during start-up, then only read
  PacketSettings packetSettings_;  // what packet handling reads of them
  Log& log_;
  ConsoleAndLog output_;
  int unpackFailed_ = 0;       // bundles that could not be unpacked
  DryRunDirectory dryRunDir_;  // empty unless --dry-run; goes after ctx_, which holds its files
  RunContext ctx_;
};

}  // namespace GrandVarok

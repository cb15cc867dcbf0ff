// The run object: start-up in the constructor, the run mode's work in run(), the end of the run
// in the destructor.
#pragma once

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>

#include "db/DbForward.h"
#include "driver/Log.h"
#include "driver/Parameters.h"
#include "lib/zoFile.h"
#include "packet/RunContext.h"

namespace GrandVarok {
class Varok {
 public:
  // Start-up: options, configuration, log (opened in log, which outlives the run), checks,
  // databases, cleaning. today is the run's day number (ctx.today), which the caller takes
  // from the clock once. Throws zoExcept; an empty message ends the program silently (the
  // help, version and URL screens).
  Varok(Log& log, int argc, char** argv, uint16_t today);
  // End of the run: summary and statistics (unless -S), databases written back.
  ~Varok();
  Varok(const Varok&) = delete;
  Varok& operator=(const Varok&) = delete;

  // The statistics report (-S), or every packet directory in configuration order.
  void run();
  // After run: 2 when a packet or bundle failed or a dupe packet could not be renamed or
  // deleted (the tosser will see it), else 0.
  int exitStatus() const;

  // With AutoUpdate: keeps fileName when it begins with the database magic, else deletes it.
  static void checkMagic(const char* fileName);

  // A dry run's private directory, which holds the copies of the databases it works on, and is
  // removed with everything in it when the run object goes (after ctx, which holds them open).
  // The run holds the lock of its file "lock" until then: a directory whose lock can be had
  // belongs to a dry run that was killed, and the next run removes it.
  struct PrivateDirectory {
    std::string path;
    zoClass::zoFile lock;
    PrivateDirectory() = default;
    PrivateDirectory(const PrivateDirectory&) = delete;
    PrivateDirectory& operator=(const PrivateDirectory&) = delete;
    ~PrivateDirectory();
  };

  Parameters params;              // filled once during start-up, then only read
  PacketSettings packetSettings;  // what packet handling reads of them
  Log& log;
  std::time_t startTime = 0;

 private:
  ConsoleAndLog output_;
  int unpackFailed_ = 0;  // bundles that could not be unpacked

 public:
  PrivateDirectory dryRunDir;  // empty unless --dry-run

 public:
  // The run as packet handling sees it: counters, the databases, the journal (not with -S),
  // the list of handled packets, the dupe packet of the current directory.
  RunContext ctx;
};

}  // namespace GrandVarok

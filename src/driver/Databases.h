// Opening, cleaning and the AutoUpdate check of the two databases, as the run object uses them.
#pragma once

#include <cstdint>
#include <string>

#include "db/DbForward.h"
#include "lib/zoFile.h"

namespace GrandVarok {

struct Parameters;
class RunContext;

// A dry run's private directory, which holds the copies of the databases it works on, and is
// removed with everything in it when it goes (after the run context, which holds them open).
// The run holds the lock of its file "lock" until then: a directory whose lock can be had
// belongs to a dry run that was killed, and the next run removes it.
struct DryRunDirectory {
  std::string path;
  zoClass::zoFile lock;

  DryRunDirectory() = default;
  DryRunDirectory(const DryRunDirectory&) = delete;
  DryRunDirectory& operator=(const DryRunDirectory&) = delete;
  ~DryRunDirectory();
};

// Opens the message database and, unless --nopkt, the packet database (each after the
// AutoUpdate check when configured) into ctx. With --dry-run the run works on copies in a
// private directory of its own (dryRunDir): a missing database starts empty there, and one of a
// foreign format too when AutoUpdate would delete it. The files themselves are only read.
void openDatabases(const Parameters& params, RunContext& ctx, DryRunDirectory& dryRunDir);
// Cleans both databases at start-up when --clean or a due AutoClean asks for it; never in
// statistics mode. For the given tables (the packet database may be null), settings and the
// run's day number: AutoClean packs a table whose day stamp is another day's.
void cleanDatabases(MessageDb* messages, PacketDb* packets, const Parameters& params,
                    uint16_t today);
// cleanDatabases would pack at least one of them.
bool cleaningDue(MessageDb* messages, PacketDb* packets, const Parameters& params, uint16_t today);
// With AutoUpdate: keeps fileName when it begins with the database magic, else deletes it.
void checkMagic(const char* fileName);

}  // namespace GrandVarok

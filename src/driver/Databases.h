// Opening, cleaning and the AutoUpdate check of the two databases, as the run object uses them.
#pragma once

#include <cstdint>

#include "driver/Varok.h"

namespace GrandVarok {

struct Parameters;

// Opens the message database and, unless --nopkt, the packet database (each after the
// AutoUpdate check when configured).
void openDatabases(Varok& run);
// With --dry-run the run works on copies in a private directory of its own (run.dryRunDir): a
// missing database starts empty there, and one of a foreign format too when AutoUpdate would
// delete it. The files themselves are only read.
//
// Cleans both databases at start-up when --clean or a due AutoClean asks for it; never in
// statistics mode.
void cleanDatabases(Varok& run);
// The same for the given tables (the packet database may be null), settings and the run's day
// number: AutoClean packs a table whose day stamp is another day's.
void cleanDatabases(MessageDb* messages, PacketDb* packets, const Parameters& params,
                    uint16_t today);
// cleanDatabases would pack at least one of them.
bool cleaningDue(MessageDb* messages, PacketDb* packets, const Parameters& params, uint16_t today);

}  // namespace GrandVarok

// The statistics of a run as the run object uses them.
#pragma once

#include "db/DbForward.h"
#include "lib/DateTime.h"

namespace GrandVarok {

struct Parameters;
struct RunCounters;
class Log;

// End of a normal run: the summary in the log (and on the console with --info), the run's
// totals added to the statistics file (unless --dry-run) under the run's date, with the seconds
// since the run's clock was read. Failures of the file are ignored.
void updateStatistics(const Parameters& params, const RunCounters& counts,
                      const zoClass::RunClock& clock, Log& log);
// Statistics mode: the accumulated totals and the fill of both databases (either may be null);
// -R resets them.
void reportStatistics(const Parameters& params, const MessageDb* messages, const PacketDb* packets,
                      const zoClass::DateTime& now);

}  // namespace GrandVarok

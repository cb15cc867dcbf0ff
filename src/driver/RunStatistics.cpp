// The statistics of a run: the summary at its end, the report of -S.
#include "driver/RunStatistics.h"

#include <ctime>
#include <string>

#include "db/DData.h"
#include "db/PData.h"
#include "db/Statistics.h"
#include "db/zoHashTable.h"
#include "driver/Log.h"
#include "driver/Parameters.h"
#include "lib/DateTime.h"
#include "lib/zoConsole.h"
#include "packet/RunContext.h"
#include "platform/platform.h"

namespace GrandVarok {

void updateStatistics(const Parameters& params, const RunCounters& counts,
                      const zoClass::RunClock& clock, Log& log) {
  RunTotals totals;
  totals.packets = counts.packets;
  totals.messages = counts.messages;
  totals.dupes = counts.dupes;
  totals.dupePackets = counts.dupePackets;
  totals.seconds = static_cast<int64_t>(std::time(nullptr) - clock.started);
  totals.bytes = counts.totalBytes;
  std::string text = summaryText(totals);
  log.line("%s", text.c_str());
  if (params.showInfo()) zoClass::message(10, "%s", text.c_str());
  if (params.dryRun) return;
  addToStatisticsFile(params.statFile.c_str(), totals, clock.now);
  // Written by every run, as the totals are, so that the leftover of a killed run goes too.
  addToLinksFile(params.linksFile.c_str(), counts.links, clock.now);
}

void reportStatistics(const Parameters& params, const MessageDb* messages, const PacketDb* packets,
                      const zoClass::DateTime& now) {
  TableFill m, p;
  if (messages) m = TableFill{messages->size(), messages->used()};
  if (packets) p = TableFill{packets->size(), packets->used()};
  auto print = [](const std::string& text) {
    zoClass::platform::writeStdout(text.data(), text.size());
  };
  bool reset = params.statReset != 0 && !params.dryRun;
  reportStatisticsFile(params.statFile.c_str(), reset, now, messages ? &m : nullptr,
                       packets ? &p : nullptr, print);
  // Then what each link gave over the same days, from the links file beside it.
  reportLinksFile(params.linksFile.c_str(), reset, now, print);
}

}  // namespace GrandVarok

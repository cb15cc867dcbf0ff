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
#include "driver/Varok.h"
#include "lib/DateTime.h"
#include "lib/zoConsole.h"
#include "platform/platform.h"

namespace GrandVarok {

void updateStatistics(Varok& run) {
  RunTotals totals;
  totals.packets = run.ctx.counts.packets;
  totals.messages = run.ctx.counts.messages;
  totals.dupes = run.ctx.counts.dupes;
  totals.dupePackets = run.ctx.counts.dupePackets;
  totals.seconds = static_cast<int64_t>(std::time(nullptr) - run.startTime);
  totals.bytes = run.ctx.counts.totalBytes;
  std::string text = summaryText(totals);
  run.log.line("%s", text.c_str());
  if (run.params.showInfo()) zoClass::message(10, "%s", text.c_str());
  if (!run.params.dryRun) addToStatisticsFile(run.params.statFile.c_str(), totals, run.ctx.now);
}

void reportStatistics(Varok& run) {
  const zoClass::DateTime& today = run.ctx.now;
  TableFill messages, packets;
  if (run.ctx.msgDb) messages = TableFill{run.ctx.msgDb->size(), run.ctx.msgDb->used()};
  if (run.ctx.pktDb) packets = TableFill{run.ctx.pktDb->size(), run.ctx.pktDb->used()};
  reportStatisticsFile(
      run.params.statFile.c_str(), run.params.statReset != 0 && !run.params.dryRun, today,
      run.ctx.msgDb ? &messages : nullptr, run.ctx.pktDb ? &packets : nullptr,
      [](const std::string& text) { zoClass::platform::writeStdout(text.data(), text.size()); });
}

}  // namespace GrandVarok

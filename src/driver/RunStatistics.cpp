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
  totals.packets = run.packets;
  totals.messages = run.messages;
  totals.dupes = run.dupes;
  totals.dupePackets = run.dupePackets;
  totals.seconds = static_cast<int64_t>(std::time(nullptr) - run.startTime);
  totals.bytes = run.totalBytes;
  std::string text = summaryText(totals);
  logLine("%s", text.c_str());
  if (theParams.showInfo()) zoClass::message(10, "%s", text.c_str());
  zoClass::DateTime today;
  today.now();
  addToStatisticsFile(theParams.statFile.c_str(), totals, today);
}

void reportStatistics(Varok& run) {
  zoClass::DateTime today;
  today.now();
  TableFill messages, packets;
  if (run.msgDb) messages = TableFill{run.msgDb->size(), run.msgDb->used()};
  if (run.pktDb) packets = TableFill{run.pktDb->size(), run.pktDb->used()};
  reportStatisticsFile(
      theParams.statFile.c_str(), theParams.statReset != 0, today, run.msgDb ? &messages : nullptr,
      run.pktDb ? &packets : nullptr,
      [](const std::string& text) { zoClass::platform::writeStdout(text.data(), text.size()); });
}

}  // namespace GrandVarok

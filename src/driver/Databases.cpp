// Opening, cleaning and the AutoUpdate check of the two databases.
#include "driver/Databases.h"

#include <cstring>

#include "db/DData.h"
#include "db/DbFormat.h"
#include "db/PData.h"
#include "db/zoHashTable.h"
#include "driver/Parameters.h"
#include "driver/Varok.h"
#include "lib/Str.h"
#include "lib/zoFile.h"

namespace GrandVarok {

namespace {
constexpr int32_t kMessageDbSize = 25000;
constexpr int32_t kMessageDbGrowth = 10000;
constexpr int32_t kPacketDbSize = 4000;
constexpr int32_t kPacketDbGrowth = 2000;

}  // namespace

void openDatabases(Varok& run) {
  if (run.params.autoUpdate) Varok::checkMagic(run.params.dupeBase.c_str());
  run.ctx.msgDb.reset(new MessageDb(run.params.dupeBase.c_str(), kMessageDbSize, kMessageDbGrowth));
  if (run.params.noPkt) return;
  if (run.params.autoUpdate) Varok::checkMagic(run.params.pktDbFile.c_str());
  run.ctx.pktDb.reset(new PacketDb(run.params.pktDbFile.c_str(), kPacketDbSize, kPacketDbGrowth));
}

void cleanDatabases(Varok& run) {
  cleanDatabases(run.ctx.msgDb.get(), run.ctx.pktDb.get(), run.params);
}

void cleanDatabases(MessageDb* messages, PacketDb* packets, const Parameters& params) {
  if (params.statMode || !messages) return;
  if (params.cleanDays > 0) {
    messages->pack(params.cleanDays);
    if (packets) packets->pack(params.cleanDays);
    return;
  }
  if (params.autoCleanDays <= 0) return;
  // The first run of a day that finds a file of another day packs it. Each database by its own
  // day stamp: a pack of the packet database that a kill interrupted is done by the next run.
  if (messages->dayStamp() != MessageDb::dayNumber()) messages->pack(params.autoCleanDays);
  if (packets && packets->dayStamp() != PacketDb::dayNumber()) packets->pack(params.autoCleanDays);
}

void Varok::checkMagic(const char* fileName) {
  // Leaves the reading steps when the file is not a database.
  struct intex {};
  try {
    zoClass::zoFile file(fileName, "rb");
    char magic[sizeof zoClass::dbformat::kMagic];
    if (file.read(magic, sizeof magic) < sizeof magic ||
        std::memcmp(magic, zoClass::dbformat::kMagic, sizeof magic) != 0)
      throw intex();
    return;
  } catch (const intex&) {
  } catch (...) {
    // Not opened or not read: not a database either.
  }
  zoClass::DosStr(fileName).remove();  // with the read-only retry
}

}  // namespace GrandVarok

// Opening, cleaning and the AutoUpdate check of the two databases.
#include "driver/Databases.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "db/DData.h"
#include "db/DbFormat.h"
#include "db/PData.h"
#include "db/zoHashTable.h"
#include "driver/Parameters.h"
#include "driver/Varok.h"
#include "lib/SafeFile.h"
#include "lib/Str.h"
#include "lib/dupeEx.h"
#include "lib/zoFile.h"
#include "platform/platform.h"

namespace GrandVarok {

namespace {
constexpr int32_t kMessageDbSize = 25000;
constexpr int32_t kMessageDbGrowth = 10000;
constexpr int32_t kPacketDbSize = 4000;
constexpr int32_t kPacketDbGrowth = 2000;

namespace platform = zoClass::platform;

// Why the database file name could not be opened or created (a table error of the given kind).
std::string databaseCause(const std::string& name, int kind) {
  switch (kind) {
    case zoClass::kHtBadFormat:
      return name +
             ": not a database of this format (AutoUpdate in the configuration replaces such a "
             "file by an empty database)";
    case zoClass::kHtNoMemory:
      return name + ": not enough memory for its index";
    case zoClass::kHtCannotPack:
      return name + ": its packed copy cannot be written";
    default:
      break;
  }
  int err = 0;
  if (platform::exists(name.c_str())) {
    std::FILE* f = platform::openFile(name.c_str(), "r+b", false, true, &err);
    if (f) std::fclose(f);
    return fileCause(name, err);
  }
  std::string dir = zoClass::SafeFile::directoryOf(name);
  if (!platform::isDirectory(dir.c_str())) return fileCause(name, ENOENT);
  std::FILE* f = platform::openFile(name.c_str(), "wb", false, true, &err);
  if (!f) return fileCause(name, err);
  std::fclose(f);
  platform::removeFile(name.c_str());
  return name + ": cannot be created";
}

// Opens a table, an error of it carrying the file and the system's reason as its cause.
template <class Table>
Table* openTable(const std::string& name, int32_t size, int32_t growBy) {
  try {
    return new Table(name.c_str(), size, growBy);
  } catch (const typename Table::zoHTException& e) {
    throw dupeEx("%s", e.what()).withCause(databaseCause(name, e.kind()));
  }
}

}  // namespace

void openDatabases(Varok& run) {
  if (run.params.autoUpdate) Varok::checkMagic(run.params.dupeBase.c_str());
  run.ctx.msgDb.reset(
      openTable<MessageDb>(run.params.dupeBase.str(), kMessageDbSize, kMessageDbGrowth));
  if (run.params.noPkt) return;
  if (run.params.autoUpdate) Varok::checkMagic(run.params.pktDbFile.c_str());
  run.ctx.pktDb.reset(
      openTable<PacketDb>(run.params.pktDbFile.str(), kPacketDbSize, kPacketDbGrowth));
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

// Opening, cleaning and the AutoUpdate check of the two databases.
#include "driver/Databases.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "db/DData.h"
#include "db/DbFormat.h"
#include "db/PData.h"
#include "db/zoHashTable.h"
#include "driver/Parameters.h"
#include "lib/SafeFile.h"
#include "lib/Str.h"
#include "lib/dupeEx.h"
#include "lib/zoExcept.h"
#include "lib/zoFile.h"
#include "packet/DryRun.h"
#include "packet/DupeDisposal.h"
#include "packet/RunContext.h"
#include "platform/platform.h"

namespace GrandVarok {

namespace {
constexpr int32_t kMessageDbSize = 25000;
constexpr int32_t kMessageDbGrowth = 10000;
constexpr int32_t kPacketDbSize = 4000;
constexpr int32_t kPacketDbGrowth = 2000;

namespace platform = zoClass::platform;

// Why the database file name could not be opened or created (a table error of the given kind;
// detail: what is wrong with a file of a bad format).
std::string databaseCause(const std::string& name, int kind, const char* detail) {
  switch (kind) {
    case zoClass::kHtBadFormat: {
      std::error_code ec;
      uintmax_t bytes = std::filesystem::file_size(name, ec);
      return name + ": not a database of this format" + (*detail ? ": " : "") + detail +
             " (AutoUpdate in the configuration replaces such a file by an empty database, and "
             "what its " +
             (ec ? std::string("?") : std::to_string(bytes)) + " bytes remember is lost)";
    }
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
Table* openTable(const std::string& name, int32_t size, int32_t growBy, uint16_t today) {
  try {
    return new Table(name.c_str(), size, growBy, today);
  } catch (const typename Table::zoHTException& e) {
    throw dupeEx("%s", e.what()).withCause(databaseCause(name, e.kind(), e.detail()));
  }
}

bool hasMagic(const char* fileName) {
  try {
    zoClass::zoFile file(fileName, "rb");
    char magic[sizeof zoClass::dbformat::kMagic];
    return file.read(magic, sizeof magic) == sizeof magic &&
           std::memcmp(magic, zoClass::dbformat::kMagic, sizeof magic) == 0;
  } catch (const zoClass::zoExcept&) {
    return false;
  }
}

// The copy of a database that a dry run works on, named as in the private directory.
std::string copyForDryRun(const Parameters& params, RunContext& ctx, const DryRunDirectory& dir,
                          const char* fileName, const char* as) {
  std::string copy = dir.path;
  copy += zoClass::platform::separator();
  copy += as;
  if (!zoClass::platform::exists(fileName)) return copy;  // starts empty, as it would
  if (params.autoUpdate && !hasMagic(fileName)) {
    tellDryRun(ctx, std::string("Would delete the database ") + fileName +
                        " of a foreign format (AutoUpdate)");
    return copy;
  }
  try {
    // Others may read while it is copied, but no run may write it.
    zoClass::zoFile in(fileName, "rb", "w");
    zoClass::zoFile out(copy.c_str(), "wb");
    std::vector<char> block(65536);
    for (;;) {
      size_t got = in.read(block.data(), block.size());
      if (got) out.write(block.data(), got);
      if (got < block.size()) break;
    }
  } catch (const zoClass::zoExcStream& e) {
    throw dupeEx("File %s error: %s", fileName, e.what());
  }
  return copy;
}

constexpr char kDryRunPrefix[] = "varok-dry-";
constexpr char kDryRunLock[] = "lock";

// Where a dry run makes its private directory: the system's directory for temporary files.
std::string dryRunParent() {
  std::error_code ec;
  std::filesystem::path tmp = std::filesystem::temp_directory_path(ec);
  return ec || tmp.empty() ? std::string(1, '.') : tmp.string();
}

// The private directories of dry runs that were killed: their lock can be had, or they hold no
// lock (killed right after the directory was made, before its lock). Those of dry runs still
// going, and of other users, stay. (One that another run removes in the moment between its
// directory and its lock stops with the error that it cannot make its directory.)
void removeDryRunLeftovers(const std::string& parent) {
  namespace fs = std::filesystem;
  std::vector<zoClass::platform::DirEntry> entries;
  int err = 0;
  // The status of the directory's other entries is never asked.
  auto dryRunName = [](const char* name, void*) {
    return std::strncmp(name, kDryRunPrefix, sizeof kDryRunPrefix - 1) == 0;
  };
  if (!zoClass::platform::listDirectory(parent.c_str(), &entries, &err, dryRunName, nullptr))
    return;
  for (const auto& e : entries) {
    if (!(e.attrib & zoClass::platform::kAttrDirectory)) continue;  // the filter kept the name
    std::string dir = parent + zoClass::platform::separator() + e.name;
    std::string lock = dir + zoClass::platform::separator() + kDryRunLock;
    std::error_code ec;
    if (!fs::is_directory(fs::symlink_status(dir, ec))) continue;
    if (zoClass::platform::exists(lock.c_str())) {
      try {
        zoClass::zoFile held(lock.c_str(), "r+b", "w");
      } catch (const zoClass::zoExcept&) {
        continue;  // a dry run still going, or no right to it
      }
    }
    fs::remove_all(dir, ec);
  }
}

void openDatabaseCopies(const Parameters& params, RunContext& ctx, DryRunDirectory& dir) {
  const std::string parent = dryRunParent();
  int err = 0;
  dir.path = zoClass::platform::makePrivateDirectory(parent.c_str(), kDryRunPrefix, &err);
  if (dir.path.empty())
    throw dupeEx("Cannot make a directory for the dry run in %s: %s", parent.c_str(),
                 std::strerror(err));
  std::string lock = dir.path + zoClass::platform::separator() + kDryRunLock;
  try {
    dir.lock = zoClass::zoFile(lock.c_str(), "w+b", "w");
  } catch (const zoClass::zoExcStream& e) {
    throw dupeEx("Cannot make a directory for the dry run in %s: %s", parent.c_str(),
                 std::strerror(e.errNum()));
  }
  std::string messages = copyForDryRun(params, ctx, dir, params.dupeBase.c_str(), "dupes");
  ctx.msgDb.reset(
      new MessageDb(messages.c_str(), kMessageDbSize, kMessageDbGrowth, ctx.clock.today));
  if (params.noPkt) return;
  std::string packets = copyForDryRun(params, ctx, dir, params.pktDbFile.c_str(), "dupes.pdb");
  ctx.pktDb.reset(new PacketDb(packets.c_str(), kPacketDbSize, kPacketDbGrowth, ctx.clock.today));
}

}  // namespace

void openDatabases(const Parameters& params, RunContext& ctx, DryRunDirectory& dir) {
  removeDryRunLeftovers(dryRunParent());
  if (params.dryRun) {
    openDatabaseCopies(params, ctx, dir);
    return;
  }
  if (params.autoUpdate) checkMagic(params.dupeBase.c_str());
  ctx.msgDb.reset(openTable<MessageDb>(params.dupeBase.str(), kMessageDbSize, kMessageDbGrowth,
                                       ctx.clock.today));
  // Near the end of what a file can address, a table packs itself, dropping what the run's
  // cleaning would drop.
  const int32_t dueDays = params.cleanDays > 0 ? params.cleanDays : params.autoCleanDays;
  ctx.msgDb->setDueDays(dueDays);
  if (params.noPkt) return;
  if (params.autoUpdate) checkMagic(params.pktDbFile.c_str());
  ctx.pktDb.reset(
      openTable<PacketDb>(params.pktDbFile.str(), kPacketDbSize, kPacketDbGrowth, ctx.clock.today));
  ctx.pktDb->setDueDays(dueDays);
}

bool cleaningDue(MessageDb* messages, PacketDb* packets, const Parameters& params, uint16_t today) {
  if (params.statMode || !messages) return false;
  if (params.cleanDays > 0) return true;
  if (params.autoCleanDays <= 0) return false;
  return messages->dayStamp() != today || (packets && packets->dayStamp() != today);
}

void cleanDatabases(MessageDb* messages, PacketDb* packets, const Parameters& params,
                    uint16_t today) {
  if (params.statMode || !messages) return;
  if (params.cleanDays > 0) {
    messages->pack(params.cleanDays);
    if (packets) packets->pack(params.cleanDays);
    return;
  }
  if (params.autoCleanDays <= 0) return;
  // The first run of a day that finds a file of another day packs it. Each database by its own
  // day stamp: a pack of the packet database that a kill interrupted is done by the next run.
  if (messages->dayStamp() != today) messages->pack(params.autoCleanDays);
  if (packets && packets->dayStamp() != today) packets->pack(params.autoCleanDays);
}

void checkMagic(const char* fileName) {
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

DryRunDirectory::~DryRunDirectory() {
  lock.close();
  if (path.empty()) return;
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
}

}  // namespace GrandVarok

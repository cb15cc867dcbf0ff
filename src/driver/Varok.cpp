#include "driver/Varok.h"

#include <cstdio>
#include <ctime>
#include <exception>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "bundle/Unpack.h"
#include "db/DData.h"
#include "db/PData.h"
#include "db/zoHashTable.h"
#include "driver/BundleOutput.h"
#include "driver/Config.h"
#include "driver/ConfigCheck.h"
#include "driver/Databases.h"
#include "driver/Log.h"
#include "driver/Options.h"
#include "driver/Parameters.h"
#include "driver/RunStatistics.h"
#include "driver/RuntimeError.h"
#include "lib/Str.h"
#include "lib/dupeEx.h"
#include "lib/zoConsole.h"
#include "lib/zoExcept.h"
#include "packet/DryRun.h"
#include "packet/DupeDisposal.h"
#include "packet/PacketRun.h"
#include "packet/pktFile.h"
#include "platform/platform.h"

namespace GrandVarok {

namespace {
constexpr uint8_t kReadingColour = 11;
constexpr uint8_t kWarningColour = 12;
constexpr uint8_t kLeftColour = 3;

// A warning of the run: on the console in the warning colour (unless --quiet) and in the log.
void warn(const Parameters& p, Log& log, const std::string& text) {
  if (p.showNormal()) zoClass::message(kWarningColour, "%s\n", text.c_str());
  log.line("! %s\n", text.c_str());
}

// The list of handled packets was lost: every packet may be one a run left for the tosser, so
// this run deletes no dupe packet. It writes the list anew, and the next run is sure again.
void warnInDoubt(const Parameters& p, Log& log, const std::string& listName, const char* how) {
  warn(p, log,
       "List of handled packets " + listName + " is " + how + ": no dupe packet is deleted");
}
}  // namespace

Varok::Varok(Log& log, int argc, char** argv, const zoClass::RunClock& clock)
    : log_(log), output_(log), ctx_(packetSettings_, output_, clock) {
  Parameters& p = params_;
  p.programPath = zoClass::platform::programPath(argc > 0 && argv && argv[0] ? argv[0] : "varok");
  std::vector<std::string> ignoredLines = readSettings(argc, argv);
  openLog(ignoredLines);
  checkConfig(p);
  fillPacketSettings(p, packetSettings_);
  if (p.dryRun)
    tellDryRun(ctx_, "Dry run: what a run would do is told here, and nothing is changed");

  openDatabases(p, ctx_, dryRunDir_);
  if (!p.statMode) {
    // Before cleaning: what a run that did not finish had handled counts as seen on its day.
    replayJournal();
    loadHandledList();
  }
  if (p.dryRun && cleaningDue(ctx_.msgDb.get(), ctx_.pktDb.get(), p, ctx_.clock.today))
    tellDryRun(ctx_, "Would clean the databases of records older than " +
                         std::to_string(p.cleanDays > 0 ? p.cleanDays : p.autoCleanDays) + " days");
  // A dry run's copies too: the packets are then checked as a real run would check them.
  cleanDatabases(ctx_.msgDb.get(), ctx_.pktDb.get(), p, ctx_.clock.today);
}

std::vector<std::string> Varok::readSettings(int argc, char** argv) {
  Parameters& p = params_;
  // Every option message is a problem for --check-config.
  int optionProblems = 0;
  OptionOutput optionOutput = consoleOptionOutput();
  optionOutput.message = [print = optionOutput.message, &optionProblems](uint8_t colour,
                                                                         const std::string& text) {
    ++optionProblems;
    print(colour, text);
  };
  readOptions(p, argc, argv, optionOutput);

  if (p.cfgFile.absent())
    p.cfgFile = defaultConfigFile(p.programPath, VAROK_DEFAULT_CONFIG).c_str();
  if (p.showNormal())
    zoClass::message(kReadingColour, "Reading configuration from %s\n",
                     shownName(p.cfgFile.str()).c_str());
  // Nothing more happens: no log, no database, no packet.
  if (p.checkOnly) throw ConfigCheckDone{reportConfigCheck(p, optionProblems)};

  // Lines the reader ignores are told in every run, once the log is open.
  std::vector<std::string> ignoredLines;
  readConfig(p, [&p, &ignoredLines](int number, const std::string& line) {
    std::string problem = ignoredLineProblem(line);
    if (!problem.empty())
      ignoredLines.push_back(shownName(p.cfgFile.str()) + ":" + std::to_string(number) + ": " +
                             problem);
  });
  nameRunFiles(p);
  return ignoredLines;
}

void Varok::openLog(const std::vector<std::string>& ignoredLines) {
  const Parameters& p = params_;
  try {
    log_.open(p.logFile.c_str());
  } catch (const zoClass::zoExcStream& e) {
    throw dupeEx("Error opening log-file %s", p.logFile.c_str())
        .withCause(fileCause(p.logFile.str(), e.errNum()));
  }
  prepareFaultReport(log_.stream());
  log_.startLine(ctx_.clock.now);
  for (const std::string& warning : ignoredLines) warn(p, log_, warning);
}

void Varok::replayJournal() {
  const Parameters& p = params_;
  const std::string& journalName = p.journalFile;
  if (p.dryRun) {
    // The journal is left for the real run, which first completes what it describes.
    if (zoClass::platform::exists(journalName.c_str()))
      tellDryRun(ctx_, "A run that did not finish left its journal " + journalName +
                           ": a real run completes that run first");
    return;
  }
  try {
    RunJournal::Scope scope;
    scope.packetDirs = p.pktDirs;
    if (!p.msgArea.absent()) scope.msgArea = p.msgArea.str();
    if (!p.badArea.absent()) scope.badDir = p.badArea.str();
    ctx_.journal.open(journalName, ctx_.msgDb.get(), ctx_.pktDb.get(), &scope);
  } catch (const zoClass::zoExcStream& e) {
    throw dupeEx("File %s error: %s", journalName.c_str(), e.what())
        .withCause(fileCause(journalName, e.errNum()));
  } catch (const zoClass::zoExcept& e) {
    // A database that cannot take the records the journal holds for it.
    throw dupeEx("File %s error: %s", journalName.c_str(), e.what());
  }
  for (const std::string& warning : ctx_.journal.warnings()) warn(p, log_, warning);
  // Stored reports that a run which did not finish wrote but could not put in place, and that
  // the journal did not claim: their packets are handled afresh.
  if (!p.msgArea.absent()) pktFile::removeTempLeftovers(p.msgArea.c_str());
}

void Varok::loadHandledList() {
  const Parameters& p = params_;
  // A dry run reads the list as every run does, and never saves it.
  const std::string& listName = p.handledList;
  switch (ctx_.handled.load(listName)) {
    case HandledPackets::State::kLoaded:
      break;
    case HandledPackets::State::kMissing:
      // The first run, or the first of this build: in doubt only when the databases knew
      // packets already. The run writes the list, so the next one is sure again.
      ctx_.inDoubt =
          (ctx_.msgDb && ctx_.msgDb->used() > 0) || (ctx_.pktDb && ctx_.pktDb->used() > 0);
      if (ctx_.inDoubt) warnInDoubt(p, log_, listName, "missing");
      break;
    case HandledPackets::State::kDamaged:
      ctx_.inDoubt = true;
      warnInDoubt(p, log_, listName, "damaged");
      break;
  }
}

namespace {

// A dry run: what would become of the bundles of the packet directories.
void tellBundles(RunContext& ctx, const Parameters& p) {
  namespace platform = zoClass::platform;
  UnpackSettings s = unpackSettingsOf(p);
  for (const std::string& dir : p.pktDirs) {
    std::vector<platform::DirEntry> entries;
    int err = 0;
    if (!platform::listDirectory(dir.c_str(), &entries, &err)) continue;
    for (const auto& e : entries) {
      if (!e.regular || (e.attrib & platform::kAttrHidden)) continue;
      if (!isBundleName(e.name) || e.size == 0) continue;
      std::string bundle = dir;
      if (!dir.empty() && !platform::isSeparator(dir.back())) bundle += platform::separator();
      bundle += e.name;
      unsigned char head[512] = {};
      size_t length = 0;
      if (std::FILE* f = platform::openFile(bundle.c_str(), "rb", false, false, &err)) {
        length = std::fread(head, 1, sizeof head, f);
        std::fclose(f);
      }
      ArchiveType type = archiveTypeOf(head, length);
      bool external = false;
      for (const auto& u : s.unpackers) external = external || u.type == type;
      if (type == ArchiveType::kUnknown)
        tellDryRun(ctx,
                   "Would " +
                       (p.badArea.absent() ? std::string("leave bundle ") + bundle
                                           : "move bundle " + bundle + " to " + p.badArea.str()) +
                       ": not a bundle of a known archive type");
      else if (!external && !readsInProcess(type))
        tellDryRun(ctx,
                   "Would leave bundle " + bundle + ": no unpacker for " + archiveTypeName(type));
      else
        tellDryRun(ctx, "Would unpack bundle " + bundle + " (" + archiveTypeName(type) +
                            "); the packets in it are not checked by a dry run");
    }
  }
}

// A run that cut dupes or found dupe packets logs what each sending link gave it, so that the
// sysop hunting a dupe loop sees first where the dupes come from.
void logLinks(RunCounters& counts, Log& log) {
  bool dupes = false;
  for (const auto& [addr, link] : counts.links) dupes = dupes || link.dupes || link.dupePackets;
  if (!dupes) return;
  auto counted = [](int64_t n, const char* what) {
    return std::to_string(n) + " " + what + (n == 1 ? "" : "s");
  };
  for (auto& [addr, link] : counts.links) {
    zoClass::Addr shown = addr;
    log.line("$ Link %s: %s, %s cut, %s\n", shown.toText(),
             counted(link.messages, "message").c_str(), counted(link.dupes, "dupe").c_str(),
             counted(link.dupePackets, "dupe packet").c_str());
  }
}

}  // namespace

void Varok::run() {
  if (params_.statMode) {
    if (params_.dryRun && params_.statReset)
      tellDryRun(ctx_, "Would reset the statistics " + params_.statFile.str());
    reportStatistics(params_, ctx_.msgDb.get(), ctx_.pktDb.get(), ctx_.clock.now);
    return;
  }
  // Bundles first: their packets are then checked like every other.
  if (params_.unpack && params_.dryRun) {
    tellBundles(ctx_, params_);
  } else if (params_.unpack) {
    ConsoleUnpackOutput out(params_, log_);
    UnpackTotals unpacked = unpackBundles(unpackSettingsOf(params_), out);
    unpackFailed_ = unpacked.failed;
    // The storage refused a write: no packet is handled, and the tosser waits for the next run.
    if (!unpacked.storageFailure.empty())
      throw dupeEx("A bundle could not be unpacked")
          .withCause(unpacked.storageFailure +
                     "; the run stops, and the packets wait for the next run");
  }
  // dupes counts one directory at a time; the directories already done are kept here, and
  // added back even when an error ends the run, so that the summary holds all of them.
  struct Total {
    int64_t& dupes;
    int64_t done = 0;
    ~Total() { dupes += done; }
  } total{ctx_.counts.dupes};
  for (const std::string& dir : params_.pktDirs) {
    handlePacketDirectory(ctx_, dir.c_str());
    finishPacketDirectory(ctx_, dir.c_str());
    total.done += ctx_.counts.dupes;
    ctx_.counts.dupes = 0;
  }
  logLinks(ctx_.counts, log_);
  const int64_t leftAlone = ctx_.counts.leftAlone;
  if (leftAlone > 0) {
    const char* what = leftAlone == 1 ? "packet" : "packets";
    if (params_.showNormal())
      zoClass::message(kLeftColour, "Left for the tosser: %lld %s handled before\n",
                       static_cast<long long>(leftAlone), what);
    log_.line("$ Left for the tosser: %lld %s handled before\n", static_cast<long long>(leftAlone),
              what);
  }
}

int Varok::exitStatus() const {
  bool partly = ctx_.counts.failed > 0 || ctx_.counts.notMoved > 0 || unpackFailed_ > 0;
  return partly ? 2 : 0;
}

Varok::~Varok() {
  // An error that ends the run is on its way out: the run did not finish.
  bool failing = std::uncaught_exceptions() > 0;
  if (!params_.statMode) {
    try {
      updateStatistics(params_, ctx_.counts, ctx_.clock, log_);
    } catch (...) {
      // A statistics file that cannot be updated does not spoil the run.
    }
  }
  if (params_.dryRun) {  // the databases are copies, and the list of handled packets stays
    ctx_.msgDb.reset();
    ctx_.pktDb.reset();
    return;
  }
  // Writing a database back can fail; that is reported here, as nothing can be thrown from
  // here, and the other database is still written back.
  bool written = true;
  auto writeBack = [&](auto& db) {
    if (!db) return;
    try {
      db->writeBack();
    } catch (const zoClass::zoExcStream& e) {
      written = false;
      reportRuntimeError(log_, e.what(), fileCause(db->fileName(), e.errNum()));
    } catch (const zoClass::zoExcept& e) {
      written = false;
      reportRuntimeError(log_, e.what(), db->fileName() + ": not written back");
    }
    db.reset();
  };
  writeBack(ctx_.msgDb);
  writeBack(ctx_.pktDb);
  // The packets left for the tosser, whether or not the run got to its end: the list holds
  // only packets in their final form, whose records are in the databases or in the journal.
  if (!params_.statMode) {
    try {
      ctx_.handled.save();
    } catch (const dupeEx& e) {
      written = false;
      reportRuntimeError(log_, e.what(), e.cause());
    } catch (const zoClass::zoExcept& e) {
      written = false;
      reportRuntimeError(log_, e.what());
    }
  }
  // Only once both databases hold what a run that finished learnt is its journal of no more
  // use. After a runtime error the next run replays it: the poll script leaves the inbound
  // alone then, and what this run handled must stay as it is, not be taken for dupes of itself.
  if (written && !failing) ctx_.journal.finish();
  ctx_.dupe.close();
}

}  // namespace GrandVarok

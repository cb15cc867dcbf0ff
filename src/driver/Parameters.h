// The settings of a run, filled once during start-up from the options and the configuration
// file and only read afterwards.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "lib/Addr.h"
#include "lib/Str.h"
#include "lib/zoArray.h"

namespace GrandVarok {

struct Parameters {
  zoClass::Str cfgFile;              // -c, --cfg; else the program path with extension cfg
  std::vector<std::string> pktDirs;  // "PktDir ", in configuration order
  std::vector<int> pktDirLines;      // the configuration line of each (0: not from a file)
  zoClass::zoArray<zoClass::Addr, 3> addresses;  // "Address ": each followed by its zone-0 twin
  zoClass::Str dupeArea;                         // "DupeArea "
  zoClass::Str dupeBase;      // "DupeBase "; else the program path without extension
  zoClass::Str pktDbFile;     // dupeBase with extension pdb
  zoClass::Str logFile;       // "Log "; else the program path with extension log
  zoClass::Str msgArea;       // "MsgArea "
  zoClass::Str statFile;      // dupeBase with extension sdb
  std::string journalFile;    // dupeBase with extension jnl: the run's journal
  std::string handledList;    // dupeBase with extension hpl: the packets left for the tosser
  std::string linksFile;      // dupeBase with extension sdl: what each sending link gave
  zoClass::Str badArea;       // "Bad "
  zoClass::Addr pktTo;        // "PktTo "
  zoClass::Addr pktFrom;      // "PktFrom "
  int32_t quiet = 0;          // -q, --quiet
  int32_t info = 0;           // -i, --info
  int32_t noKill = 0;         // -k, --nokill
  int32_t cleanDays = 0;      // --clean NNN
  int32_t autoCleanDays = 0;  // "AutoClean "
  int32_t noPkt = 0;          // -p, --nopkt
  int32_t noRename = 0;       // -r, --noren
  int32_t pktInfo = 0;        // -f, --pktinf
  int32_t statMode = 0;       // -S
  int32_t statReset = 0;      // -R
  int32_t autoUpdate = 0;     // "AutoUpdate"
  int32_t killPath = 0;       // -h, --killpth
  int32_t killPkt = 0;        // -t, --killpkt
  int32_t unpack = 0;         // "Unpack": bundles are unpacked before the packet run
  int32_t dryRun = 0;         // --dry-run: says what the run would do, and changes nothing
  int32_t checkOnly = 0;      // --check-config: lists the problems of the configuration
  // "Unpacker ": the archive type (upper case) and the command line of its external unpacker.
  std::vector<std::pair<std::string, std::string>> unpackers;

  std::string programPath;  // the running program file

  Parameters() = default;
  Parameters(const Parameters&) = delete;
  Parameters& operator=(const Parameters&) = delete;

  // Output levels: the normal lines are shown unless --quiet; the detailed ones only with
  // --info and without --quiet.
  bool showNormal() const { return !quiet; }
  bool showInfo() const { return info && !quiet; }
};

struct PacketSettings;

// Names the files of the run that the configuration may leave unnamed: the log beside the
// program, the message database (DupeBase) beside it too, and the files named after DupeBase
// (packet database, statistics, journal, list of handled packets).
void nameRunFiles(Parameters& params);

// What packet handling reads of the settings.
void fillPacketSettings(const Parameters& params, PacketSettings& settings);

}  // namespace GrandVarok

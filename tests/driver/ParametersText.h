// The settings that differ from their defaults, as one line of text, so that a table row can
// say in a few words what a command line or a configuration file should give.
#pragma once

#include <string>

#include "driver/Parameters.h"

namespace drivertest {

// Items come in the fixed order of the code below, not in the order the settings were given, so an
// expected string in a table must follow it. For example, quiet 1 and cleanDays 30 give "quiet=1
// cleanDays=30", and nothing set gives an empty string.
inline std::string parametersText(GrandVarok::Parameters& p) {
  std::string out;
  auto add = [&out](const std::string& item) {
    if (!out.empty()) out += ' ';
    out += item;
  };
  // Only absent() leaves a string out. One that is present but empty still shows, as "logFile=".
  auto text = [&add](const char* name, const zoClass::Str& s) {
    if (!s.absent()) add(std::string(name) + "=" + s.str());
  };
  // Zero counts as not set. Any other value is printed as its number, so switches and day counts
  // can share this helper.
  auto flag = [&add](const char* name, int32_t v) {
    if (v) add(std::string(name) + "=" + std::to_string(v));
  };
  text("cfgFile", p.cfgFile);
  if (!p.pktDirs.empty()) {
    std::string dirs;
    for (const auto& d : p.pktDirs) dirs += (dirs.empty() ? "" : ",") + d;
    add("pktDirs=[" + dirs + "]");
  }
  if (p.addresses.count()) {
    std::string list;
    for (int i = 0; i < p.addresses.count(); ++i)
      list += std::string(i ? "," : "") + p.addresses[i].toText();
    add("addresses=[" + list + "]");
  }
  text("dupeArea", p.dupeArea);
  text("dupeBase", p.dupeBase);
  text("logFile", p.logFile);
  text("msgArea", p.msgArea);
  text("badArea", p.badArea);
  // An address counts as set as soon as one of its four parts is not zero.
  if (p.pktTo.zone || p.pktTo.net || p.pktTo.node || p.pktTo.point)
    add(std::string("pktTo=") + p.pktTo.toText());
  if (p.pktFrom.zone || p.pktFrom.net || p.pktFrom.node || p.pktFrom.point)
    add(std::string("pktFrom=") + p.pktFrom.toText());
  flag("quiet", p.quiet);
  flag("info", p.info);
  flag("noKill", p.noKill);
  flag("cleanDays", p.cleanDays);
  flag("autoCleanDays", p.autoCleanDays);
  flag("noPkt", p.noPkt);
  flag("noRename", p.noRename);
  flag("pktInfo", p.pktInfo);
  flag("statMode", p.statMode);
  flag("statReset", p.statReset);
  flag("autoUpdate", p.autoUpdate);
  flag("killPath", p.killPath);
  flag("killPkt", p.killPkt);
  flag("unpack", p.unpack);
  flag("dryRun", p.dryRun);
  flag("checkOnly", p.checkOnly);
  if (!p.unpackers.empty()) {
    std::string list;
    // Pairs keep the order of the list and are written as first:second.
    for (const auto& u : p.unpackers) list += (list.empty() ? "" : ",") + u.first + ":" + u.second;
    add("unpackers=[" + list + "]");
  }
  return out;
}

}  // namespace drivertest

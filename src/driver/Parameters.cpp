/*
 * Completes the settings once the configuration has been read: first the file names it left open,
 * then the subset that packet handling works from.
 */
#include "driver/Parameters.h"

#include "driver/Config.h"
#include "packet/RunContext.h"

namespace GrandVarok {

void nameRunFiles(Parameters& p) {
  if (p.logFile.absent()) p.logFile = changedExt(p.programPath, "log").c_str();
  if (p.dupeBase.absent()) p.dupeBase = changedExt(p.programPath, "").c_str();
  // By now dupeBase is set, by the configuration or just above; the five names below all derive
  // from it.
  p.pktDbFile = changedExt(p.dupeBase.str(), "pdb").c_str();
  p.statFile = changedExt(p.dupeBase.str(), "sdb").c_str();
  p.journalFile = changedExt(p.dupeBase.str(), "jnl");
  p.handledList = changedExt(p.dupeBase.str(), "hpl");
  p.linksFile = changedExt(p.dupeBase.str(), "sdl");
}

void fillPacketSettings(const Parameters& p, PacketSettings& s) {
  // A pointer, not a copy: p must outlive s.
  s.addresses = &p.addresses;
  s.msgArea = p.msgArea;
  s.dupeArea = p.dupeArea;
  s.badArea = p.badArea;
  s.pktFrom = p.pktFrom;
  s.pktTo = p.pktTo;
  s.showNormal = p.showNormal();
  s.showInfo = p.showInfo();
  s.noKill = p.noKill != 0;
  s.noRename = p.noRename != 0;
  s.pktInfo = p.pktInfo != 0;
  s.killPath = p.killPath != 0;
  s.killPkt = p.killPkt != 0;
  s.dryRun = p.dryRun != 0;
}

}  // namespace GrandVarok

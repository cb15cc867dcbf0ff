/*
 * Hands packet handling its part of the run's settings, with integer flags turned into bools.
 */
#include "driver/Parameters.h"

#include "packet/RunContext.h"

namespace GrandVarok {

void fillPacketSettings(const Parameters& p, PacketSettings& s) {
  // Only a pointer is kept, so p must outlive s.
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

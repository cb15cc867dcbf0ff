// Placeholder until the packet run exists: no packet is touched.
#include "packet/PacketRun.h"

namespace GrandVarok {

void handlePacketDirectory(Varok&, const char*) {}
void finishPacketDirectory(Varok&, const char*) {}

}  // namespace GrandVarok

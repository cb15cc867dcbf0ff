// The run over one packet directory, as the run object drives it.
#pragma once

namespace GrandVarok {

class Varok;

// Hands every packet of dir (files of eight characters, a dot and pkt) to the packet handler.
void handlePacketDirectory(Varok& run, const char* dir);
// Closes the directory's dupe packet, if one was opened, and renames the finished dupe packets
// of dir from dps to pkt.
void finishPacketDirectory(Varok& run, const char* dir);

}  // namespace GrandVarok

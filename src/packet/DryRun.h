// A dry run (PacketSettings::dryRun): the decisions of a real run, told instead of carried out,
// each on a line of its own on the console (unless --quiet) and in the log. The packet run makes
// the choice between the two, once, where it would act.
#pragma once

#include <string>

namespace GrandVarok {

class RunContext;
class pktFile;
struct MessageView;
struct PacketRewrite;

// One line of what the run would do.
void tellDryRun(RunContext& run, const std::string& text);
// What would become of the dupe packet at path (see disposeDupePacket); nothing is changed.
// Returns true when it would still be there under its name.
bool tellDupePacket(RunContext& run, const char* path, bool mayDelete);
// A dupe message that a real run would cut (or keep with --nokill) and report: told, and kept
// where it is, no report written.
void tellDupeMessage(RunContext& run, pktFile& packet, const MessageView& msg, bool samePath,
                     PacketRewrite& state);
// What would become of a packet handled to its end: deleted, rewritten without its dupes, or
// nothing (kept as it is).
void tellPacketEnd(RunContext& run, const char* path, bool deleting, const PacketRewrite& state);
// The dupe packets (dps) of dir: the finished ones that would be renamed to pkt, and those that a
// killed run left unfinished, which would be removed.
void tellFinishedDupePackets(RunContext& run, const char* dir);

}  // namespace GrandVarok

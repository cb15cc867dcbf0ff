// What becomes of a dupe once it has been found: a dupe packet is renamed out of the way,
// deleted or left alone; a dupe message is cut out of its packet, which is rewritten behind the
// reading (packet/PacketRewrite.h), and a report on it (packet/DupeReports.h) goes to the
// stored-message area (MsgArea) or, as echomail of the dupe area, into the dupe packet of the
// directory (packet/DupePacket.h). A packet that cannot be handled is copied into the bad
// directory. A dry run tells these instead (packet/DryRun.h).
#pragma once

#include <map>
#include <string>
#include <vector>

#include "packet/PacketHeader.h"

namespace GrandVarok {

class DData;
class RunContext;
struct PacketSettings;
struct PacketRewrite;
class pktFile;
struct MessageView;

// A dupe packet, closed unchanged: deleted with --killpkt (unless mayDelete is false: a packet
// the run is in doubt about is never deleted), left alone with --noren, else renamed to
// extension DUP, or d00 to d99 when that name is taken (unchanged when all are). Returns true
// when the packet is still there under its name.
bool disposeDupePacket(const PacketSettings& settings, const char* path, bool mayDelete = true);

// A dupe message, found with the stored (or pending) record found: reported unless it is a
// same-path dupe (stored message in MsgArea, or a message of the dupe area in the dupe packet,
// which is created when the directory has none open), and cut unless --nokill. The message's
// text is replaced by the report, made in report, which the message's text is then pointed at.
// Throws dupeEx "Error creating .msg-file: %s", "Error creating dupe .pkt-file" and the dupe
// packet's stream errors.
void handleDupeMessage(RunContext& run, pktFile& packet, MessageView& msg, long start,
                       const PacketHeader& header, const DData& found, bool samePath,
                       PacketRewrite& state, std::string& report);

// Copies a failing packet into the directory badArea under its own name, with a description file
// (extension dsc) holding the error text. Failures are ignored.
void copyToBad(const char* badArea, const char* path, const char* errorText);

// The descriptions in a bad directory that have no copy beside them: those of packets that could
// not be read at all (held by another program, say). Once such a packet has been handled, its
// description is stale and goes. Read once, when first needed.
class StaleDescriptions {
 public:
  // The packet at path was put in its final form: a description of it alone is removed.
  void packetHandled(const char* badArea, const std::string& path);

 private:
  bool read_ = false;
  // The descriptions without a copy: by their name without extension, case folded.
  std::map<std::string, std::string> described_;
};

}  // namespace GrandVarok

/*
 * Says on the console and in the log what a run would do with dupe packets and dupe messages. The
 * tell functions build their text from the settings, the packet and the names already on the disk,
 * and hand it to tellDryRun. tellDupeMessage counts the would-be cuts in the PacketRewrite it is
 * given and tellPacketEnd reads that count, so a packet's messages must be told before its end.
 */
#include "packet/DryRun.h"

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "lib/Str.h"
#include "lib/walkDir.h"
#include "lib/zoExcept.h"
#include "packet/DupePacket.h"
#include "packet/PacketRewrite.h"
#include "packet/RunContext.h"
#include "packet/pMsg.h"
#include "packet/pktFile.h"
#include "platform/platform.h"

namespace GrandVarok {

namespace platform = zoClass::platform;
using zoClass::DosStr;
using zoClass::zoExcept;

namespace {

constexpr uint8_t kDryRunColour = 14;

// The area tag of an echomail message: its first line after "AREA:".
std::string areaOf(const MessageView& msg) {
  std::string_view text = msg.text;
  size_t end = text.find('\r');
  if (end == std::string_view::npos) end = text.size();
  // The test also keeps end - 5 from wrapping and substr from throwing on a short text. For
  // "AREA:TEST" and a carriage return, end is 9 and the tag is the 4 characters from 5 on; an end
  // of 5 or less gives an empty tag.
  return end > 5 ? std::string(text.substr(5, end - 5)) : std::string();
}

// Where the report on a dupe message would go.
std::string reportPlace(const RunContext& run, const pktFile& packet) {
  const PacketSettings& p = run.settings;
  // The stored-message area wins over the dupe packet, the same choice handleDupeMessage makes.
  if (!p.msgArea.absent()) return "a stored message in " + p.msgArea.str();
  DosStr dir(packet.path().c_str());
  dir.dirPart();
  return "the dupe packet of " + dir.str() + " (area " + p.dupeArea.str() + ")";
}

void noteFinished(const char* path, const zoClass::FindRecord&, void* user) {
  static_cast<std::vector<std::string>*>(user)->push_back(path);
}

}  // namespace

void tellDryRun(RunContext& run, const std::string& text) {
  // showNormal silences the console only; the log gets the line either way. The text is an
  // argument of %s, so a percent sign in a subject or path is not read as a format.
  if (run.settings.showNormal) run.show(kDryRunColour, "  ~ %s\n", text.c_str());
  run.log("~ %s\n", text.c_str());
}

bool tellDupePacket(RunContext& run, const char* path, bool mayDelete) {
  const PacketSettings& p = run.settings;
  if (p.killPkt && mayDelete) {
    tellDryRun(run, std::string("Would delete dupe packet ") + path);
    return false;
  }
  if (p.noRename) {
    tellDryRun(run, std::string("Would leave dupe packet ") + path + " as it is");
    return true;
  }
  DosStr target(path);
  target.changeExt("DUP");
  // Probes names where disposeDupePacket tries renames. Starting at -1 makes DUP the first name
  // tested: if it exists, n + 1 gives d00, and if that exists too, d01.
  for (int n = -1; n < 100 && platform::exists(target.c_str()); ++n) {
    char ext[16];  // room for any int, so that the compiler sees no truncation
    std::snprintf(ext, sizeof ext, "d%02d", n + 1);
    target = DosStr(path);
    target.changeExt(ext);
  }
  if (platform::exists(target.c_str())) {
    tellDryRun(run, std::string("Could not rename dupe packet ") + path + ": every name is taken");
    return true;
  }
  tellDryRun(run, std::string("Would rename dupe packet ") + path + " to " + target.str());
  return false;
}

void tellDupeMessage(RunContext& run, pktFile& packet, const MessageView& msg, bool samePath,
                     PacketRewrite& state) {
  std::string what = "dupe message \"" + std::string(msg.subject) + "\" of area " + areaOf(msg);
  std::string report = samePath ? std::string(", no report (it came the same path)")
                                : ", report into " + reportPlace(run, packet);
  if (run.settings.noKill) {
    keepMessage(packet, msg, state);
    tellDryRun(run, "Would keep " + what + " in " + packet.path() + report);
    return;
  }
  // Not reached with noKill, so tellPacketEnd announces no rewrite for messages that stay.
  ++state.wouldCut;
  tellDryRun(run, "Would cut " + what + " from " + packet.path() + report);
}

void tellPacketEnd(RunContext& run, const char* path, bool deleting, const PacketRewrite& state) {
  if (deleting) {
    tellDryRun(run, std::string("Would delete packet ") + path + ": no message is left in it");
  } else if (state.wouldCut > 0) {
    tellDryRun(run, std::string("Would rewrite packet ") + path + " without its " +
                        std::to_string(state.wouldCut) + " dupe message" +
                        (state.wouldCut == 1 ? "" : "s"));
  }
}

void tellFinishedDupePackets(RunContext& run, const char* dir) {
  std::vector<std::string> found;
  zoClass::walkDir(kDupePacketMask, dir, noteFinished, &found);
  for (const std::string& path : found) {
    // Stays true when opening or reading throws: such a packet is told as renamed, which is what
    // renameFinishedDupePackets tries with one it cannot read.
    bool finished = true;
    try {
      pktFile packet(path.c_str());
      finished = isFinishedDupePacket(packet);
    } catch (const zoExcept&) {
      // Held by another process: neither removed nor read.
    }
    DosStr target(path.c_str());
    target.changeExt("pkt");
    if (finished)
      tellDryRun(run, "Would rename dupe packet " + path + " to " + target.str());
    else
      tellDryRun(run, "Would remove " + path + ", a dupe packet a killed run left unfinished");
  }
}

}  // namespace GrandVarok

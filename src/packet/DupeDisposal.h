// What becomes of a dupe once it has been found: a dupe packet is renamed out of the way,
// deleted or left alone; a dupe message is cut out of its packet, which is rewritten behind the
// reading, and a report on it goes to the stored-message area (MsgArea) or, as echomail of the
// dupe area, into the dupe packet of the directory. Also the end of a packet (end mark, size,
// commit, deletion when nothing is left), the dupe packet's life in a directory, and the copy of
// a failing packet into the bad directory.
//
// The dupe packet of a directory is written under the name ABCDEnnn.dps, so that the walk over
// the directory's packets does not pick it up, and renamed to ABCDEnnn.pkt when the directory
// is done. The reports of a packet reach the disk before the packet is committed, and are taken
// back when its handling fails. A run that is killed leaves a dps without the end mark, which
// the next run removes before it looks at the directory (its content is only reports).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "packet/PacketHeader.h"

namespace zoClass {
class Addr;
struct DateTime;
}  // namespace zoClass

namespace GrandVarok {

class DData;
class RunContext;
struct PacketSettings;
class pMsg;
class pktFile;
struct MessageView;

// The rewrite state of one packet, kept by the handler from its first message to its end.
struct PacketRewrite {
  bool rewriting = false;  // a message was cut: kept ones behind it move forward
  long kept = 0;           // messages that stay in the packet
  bool broken = false;     // the message stream broke off (see pktFile.h) ...
  long brokenAt = 0;       // ... at this offset; the bytes from here on are kept verbatim
  // The packet's reports, taken back when its handling fails: where its first report went in
  // the dupe packet (-1: none yet), and the stored messages written for it.
  long reportsFrom = -1;
  // The stored reports, each written under a temporary name (first) and renamed to its final
  // one (second) once the packet has been put in its final form.
  std::vector<std::pair<std::string, std::string>> storedReports;
  int firstReportNumber = -1;  // the number of its first stored report
  long wouldCut = 0;           // a dry run: the dupe messages a real run would cut
  long dupes = 0;     // the dupes found, counted in the run's once the packet is in its final form
  long messages = 0;  // the messages read, likewise
};

// A dupe packet, closed unchanged: deleted with --killpkt (unless mayDelete is false: a packet
// the run is in doubt about is never deleted), left alone with --noren, else renamed to
// extension DUP, or d00 to d99 when that name is taken (unchanged when all are). Returns true
// when the packet is still there under its name.
bool disposeDupePacket(const PacketSettings& settings, const char* path, bool mayDelete = true);

// ---- A dry run (PacketSettings::dryRun): the same decisions, told instead of carried out.

// One line of what the run would do: on the console (unless --quiet) and in the log.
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

// A message that stays: counted, and written at the write position once rewriting has begun
// (before that it is already in place).
void keepMessage(pktFile& packet, const MessageView& msg, PacketRewrite& state);

// A dupe message, found with the stored (or pending) record found: counted in the packet's
// dupes, reported unless it is a same-path dupe (stored message in MsgArea, or a message of the
// dupe area in the dupe packet, which is created when the directory has none open), and cut
// unless --nokill. The message's text is replaced by the report, made in report, which the
// message's text is then pointed at. Throws dupeEx "Error creating .msg-file: %s", "Error
// creating dupe .pkt-file" and the dupe packet's stream errors.
void handleDupeMessage(RunContext& run, pktFile& packet, MessageView& msg, long start,
                       const PacketHeader& header, const DData& found, bool samePath,
                       PacketRewrite& state, std::string& report);

// The text that replaces a dupe message's text: with --pktinf the packet information line, then
// where and when the first copy was seen, then the message's own lines after its AREA line;
// without MsgArea the AREA line of the dupe area comes first.
std::string dupeReportText(const PacketSettings& settings, const pMsg& msg,
                           const PacketHeader& header, const DData& found);
// The same text for the message text given, appended to out.
void appendDupeReport(std::string& out, const PacketSettings& settings, std::string_view text,
                      const PacketHeader& header, const DData& found);

// The packets of a batch were made ready: their reports are put on the disk (the dupe packet,
// the stored reports under their temporary names) before any of the packets is changed, so
// no dupe is cut without its report. Throws zoExcStream.
void syncReports(RunContext& run, const std::vector<std::pair<std::string, std::string>>& stored);
// The packet is in its final form: its stored reports are renamed into place (under the next
// free number when their own was taken meanwhile). Never throws.
void installReports(const PacketRewrite& state);
// The packet's handling failed and it stays as it was: its reports are taken back (the dupe
// packet is cut back to where they began, its stored reports are removed), so that handling
// it again does not report its dupes twice. A dupe packet left with nothing but its header is
// removed. Never throws; returns 0, or the errno of a dupe packet that could not be cut back,
// which is then closed as it is (the journal of the run, which then must not finish, lets the
// next run cut it back).
int withdrawReports(RunContext& run, PacketRewrite& state);

// The end of a packet handled to its end: the end mark (or the broken-off rest) and the size
// when it was rewritten. Returns true when no message was kept (never one whose stream broke
// off): the packet is then to be deleted.
bool endPacket(pktFile& packet, const PacketRewrite& state);

// The 58-byte header of a dupe packet from PktFrom to PktTo, made at the given local time.
PacketHeader dupePacketHeader(const zoClass::Addr& from, const zoClass::Addr& to,
                              const zoClass::DateTime& now);

// Opens the dupe packet of the directory of packetPath as run.dupe: the first of
// ABCDE000.pkt to ABCDEFFE.pkt of which neither the pkt nor the dps name exists, created as dps
// with its header. Throws zoExcStream when it cannot be created and dupeEx "Error creating
// dupe .pkt-file" when every name is taken.
void createDupePacket(RunContext& run, const char* packetPath);
// Writes the end mark into the open dupe packet and closes it; nothing when none is open.
// Throws zoExcStream when the dupe packet cannot be finished (it is then removed).
void closeDupePacket(RunContext& run);
// Renames every ????????.dps of dir to extension pkt; failures are ignored. Each renamed one is
// recorded in the run's journal first and then left for the tosser in the list of handled
// packets, its key in the packet database, so that later runs leave it alone.
void renameFinishedDupePackets(RunContext& run, const char* dir);
// Removes the dps files of dir that a killed run left half-written: those that do not hold a
// valid header and a message stream ending in an end mark that is the file's last two bytes.
// A dps that another process holds is left alone. Returns how many were removed.
int removeBrokenDupePackets(const char* dir);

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
  std::vector<std::string> names_;  // the descriptions' names, in upper case, sorted
};

}  // namespace GrandVarok

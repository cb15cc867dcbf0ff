// Dupe reports: the text that replaces a dupe message's, written as a stored message of the
// MsgArea (under a temporary name until its packet is in its final form) or appended to the
// dupe packet of the directory; put on the disk before the packets of a batch change, put in
// place after, taken back when their packet stays as it came.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "packet/PacketHeader.h"

namespace GrandVarok {

class DData;
class RunContext;
struct PacketSettings;
struct PacketRewrite;
class pMsg;
struct MessageView;

// The text that replaces a dupe message's text: with --pktinf the packet information line, then
// where and when the first copy was seen, then the message's own lines after its AREA line;
// without MsgArea the AREA line of the dupe area comes first.
std::string dupeReportText(const PacketSettings& settings, const pMsg& msg,
                           const PacketHeader& header, const DData& found);
// The same text for the message text given, appended to out.
void appendDupeReport(std::string& out, const PacketSettings& settings, std::string_view text,
                      const PacketHeader& header, const DData& found);

// The report msg (its text already the report's) as a stored message of the MsgArea, under a
// temporary name. Throws dupeEx "Error creating .msg-file: %s".
void writeStoredReport(RunContext& run, const MessageView& msg, const std::string& report,
                       PacketRewrite& state);
// The report msg at the end of the open dupe packet. Throws the dupe packet's stream errors.
void appendToDupePacket(RunContext& run, const MessageView& msg, PacketRewrite& state);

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

}  // namespace GrandVarok

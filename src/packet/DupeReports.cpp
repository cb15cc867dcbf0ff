#include "packet/DupeReports.h"

#include <cerrno>
#include <string>

#include "db/DData.h"
#include "lib/DateTime.h"
#include "lib/Message.h"
#include "lib/SafeFile.h"
#include "lib/coding.h"
#include "lib/dupeEx.h"
#include "lib/zoExcept.h"
#include "packet/DupeKeys.h"
#include "packet/PacketRewrite.h"
#include "packet/RunContext.h"
#include "packet/pMsg.h"
#include "platform/platform.h"

namespace GrandVarok {

namespace platform = zoClass::platform;
using zoClass::zoExcept;

namespace {

// The number of the next stored report of the MsgArea: above every message of the area, and
// above the reports this run wrote under temporary names that are not in place yet.
int reserveReportNumber(RunContext& run, const char* area) {
  if (run.nextReport < 0) run.nextReport = zoClass::nextMsgNumber(area);
  if (run.nextReport < 0) throw zoClass::zoExcStream(zoClass::zoExcStream::kOpen, errno);
  while (platform::exists(zoClass::oMessage::messagePath(area, run.nextReport).c_str()))
    ++run.nextReport;
  return run.nextReport++;
}

// A number in decimal, written backwards so that it ends at end; returns where it begins.
char* putNumberBefore(char* end, unsigned value) {
  do {
    *--end = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  return end;
}

// A number in decimal, appended to out.
void appendNumber(std::string& out, unsigned value) {
  char digits[12];
  char* p = putNumberBefore(digits + sizeof digits, value);
  out.append(p, static_cast<size_t>(digits + sizeof digits - p));
}

// The text form of an address (zone:net/node, and .point unless it is 0), appended to out in
// one piece.
void appendAddr(std::string& out, const zoClass::Addr& a) {
  char text[48];  // four numbers of ten digits and three separators at most
  char* p = text + sizeof text;
  if (a.point != 0) {
    p = putNumberBefore(p, a.point);
    *--p = '.';
  }
  p = putNumberBefore(p, a.node);
  *--p = '/';
  p = putNumberBefore(p, a.net);
  *--p = ':';
  p = putNumberBefore(p, a.zone);
  out.append(p, static_cast<size_t>(text + sizeof text - p));
}

// " at Mon D, YYYY" of the day seenDay days after the base date. The dupes of a run mostly
// share a few days, so the last one is kept.
const std::string& seenPhrase(uint16_t seenDay) {
  thread_local int lastDay = -1;
  thread_local std::string phrase;
  if (lastDay != seenDay) {
    zoClass::DateTime seen = zoClass::baseDate.addDays(seenDay);
    phrase = " at ";
    phrase += zoClass::monthName(seen.month());
    phrase += ' ';
    appendNumber(phrase, static_cast<unsigned>(seen.dayOfMonth()));
    phrase += ", ";
    phrase += std::to_string(seen.year());
    lastDay = seenDay;
  }
  return phrase;
}

}  // namespace

// One report at the end of the dupe packet. It stays in the stream's buffer until the packet
// is done (flushReports) or taken back (withdrawReports).
void appendToDupePacket(RunContext& run, const MessageView& msg, PacketRewrite& state) {
  if (state.reportsFrom < 0) state.reportsFrom = run.dupe.length();
  run.dupe.grew(static_cast<long>(writeMessage(run.dupe.file(), msg)));
}

// The report as a stored message of the MsgArea, written under a temporary name: it takes its
// own name only once its packet is in its final form. A file that was created but could not be
// written is removed again.
void writeStoredReport(RunContext& run, const MessageView& msg, const std::string& report,
                       PacketRewrite& state) {
  std::string made;
  try {
    const char* area = run.settings.msgArea.c_str();
    int n = reserveReportNumber(run, area);
    if (state.firstReportNumber < 0) state.firstReportNumber = n;
    std::string final = zoClass::oMessage::messagePath(area, n < 0 ? 0 : n);
    std::string temp = zoClass::SafeFile::tempPathFor(final);
    zoClass::oMessage stored(area, n, temp);
    made = temp;
    stored.setSubject(std::string(msg.subject).c_str());
    stored.setDate(std::string(msg.date).c_str());
    stored.setTo(std::string(msg.to).c_str());
    stored.setFrom(std::string(msg.from).c_str());
    stored.setText(report.c_str());
    stored.setAttr(0, 1);
    stored.writeOut();
    state.storedReports.emplace_back(temp, final);
    made.clear();
  } catch (const zoExcept& e) {
    if (!made.empty()) platform::removeFile(made.c_str());
    throw dupeEx("Error creating .msg-file: %s", e.what()).after(e);
  }
}

void appendDupeReport(std::string& out, const PacketSettings& p, std::string_view text,
                      const PacketHeader& header, const DData& found) {
  size_t cr = text.find('\r');
  size_t firstEnd = cr == std::string_view::npos ? text.size() : cr;
  const std::string& path = found.path.str();

  out.reserve(out.size() + text.size() + 256);
  if (p.msgArea.absent()) {
    out += "AREA:";
    out += p.dupeArea.str();
    out += '\r';
  }
  if (p.pktInfo) {
    PacketHeader shown = withoutPassword(header);
    out += "\x01PKTINFO ";
    out += zoClass::base64(shown.data(), shown.size());
    out += '\r';
  }
  out += "Dupe message in packet from ";
  appendAddr(out, originAddr(header));
  out += ". Original was received in area ";
  if (firstEnd > 5) out.append(text.substr(5, firstEnd - 5));
  out += seenPhrase(found.seenDay);
  out += "\rOriginal path  : ";
  if (path.empty())
    out += "<empty>";
  else
    out += path;
  out += "\rOriginal source: ";
  appendAddr(out, found.source);
  out += '\r';
  if (cr != std::string_view::npos) out.append(text.substr(cr + 1));
}

std::string dupeReportText(const PacketSettings& p, const pMsg& msg, const PacketHeader& header,
                           const DData& found) {
  std::string out;
  appendDupeReport(out, p, msg.text.str(), header, found);
  return out;
}

void syncReports(RunContext& run, const std::vector<std::pair<std::string, std::string>>& stored) {
  if (run.dupe.isOpen()) run.dupe.file().sync();
  for (const auto& report : stored)
    if (!platform::syncPath(report.first.c_str()))
      throw zoClass::zoExcStream(zoClass::zoExcStream::kWrite, errno ? errno : EIO);
}

void installReports(const PacketRewrite& state) {
  for (const auto& [temp, final] : state.storedReports)
    zoClass::oMessage::placeWritten(temp, final);
}

int withdrawReports(RunContext& run, PacketRewrite& state) {
  for (const auto& report : state.storedReports) platform::removeFile(report.first.c_str());
  state.storedReports.clear();
  // Their numbers are free again.
  if (state.firstReportNumber >= 0 && state.firstReportNumber < run.nextReport)
    run.nextReport = state.firstReportNumber;
  state.firstReportNumber = -1;
  int err = 0;
  if (state.reportsFrom >= 0 && run.dupe.isOpen()) {
    if (state.reportsFrom <= static_cast<long>(kPacketHeaderSize)) {
      // Its first reports: nothing else is in it.
      run.dupe.discard();
    } else {
      try {
        run.dupe.cutBack(state.reportsFrom);
      } catch (const zoClass::zoExcStream& e) {
        // The reports before these are those of packets already in their final form: the file
        // is kept as it is (without its end mark the next run finishes it from the journal of
        // this run, or takes it as broken).
        err = e.errNum() ? e.errNum() : EIO;
        run.dupe.close();
      }
    }
  }
  state.reportsFrom = -1;
  return err;
}

}  // namespace GrandVarok

#include "packet/DupeDisposal.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "db/DData.h"
#include "db/PData.h"
#include "db/zoHashTable.h"
#include "lib/DateTime.h"
#include "lib/Message.h"
#include "lib/SafeFile.h"
#include "lib/Str.h"
#include "lib/coding.h"
#include "lib/dupeEx.h"
#include "lib/walkDir.h"
#include "lib/zoExcept.h"
#include "lib/zoFile.h"
#include "packet/DupeKeys.h"
#include "packet/RunContext.h"
#include "packet/RunJournal.h"
#include "packet/pMsg.h"
#include "packet/pktFile.h"
#include "platform/platform.h"

namespace GrandVarok {

namespace platform = zoClass::platform;
using zoClass::DosStr;
using zoClass::Str;
using zoClass::zoExcept;
using zoClass::zoFile;

namespace {

constexpr char kDupeMask[] = "????????.[dD][pP][sS]";
constexpr int kDupeNames = 4095;  // ABCDE000 to ABCDEFFE
constexpr size_t kBadCopyBlock = 60000;
constexpr size_t kDupeBuffer = 65536;
constexpr char kEndMark[2] = {0, 0};

// The message as it goes into a packet, written in one piece: the header, then date, to,
// from, subject and text, each with its zero byte. Assembled in a buffer kept from one message
// to the next. Returns the bytes written.
size_t writeMessage(zoFile& out, const MessageView& msg) {
  thread_local std::string bytes;
  bytes.clear();
  msg.appendBytes(bytes);
  out.write(bytes.data(), bytes.size());
  return bytes.size();
}

// One report at the end of the dupe packet. It stays in the stream's buffer until the packet
// is done (flushReports) or taken back (withdrawReports).
void appendToDupePacket(RunContext& run, const MessageView& msg, PacketRewrite& state) {
  if (state.reportsFrom < 0) state.reportsFrom = run.dupe.length();
  run.dupe.grew(static_cast<long>(writeMessage(run.dupe.file(), msg)));
}

// The number of the next stored report of the MsgArea: above every message of the area, and
// above the reports this run wrote under temporary names that are not in place yet.
int reserveReportNumber(RunContext& run, const char* area) {
  if (run.nextReport < 0) run.nextReport = zoClass::nextMsgNumber(area);
  if (run.nextReport < 0) throw zoClass::zoExcStream(zoClass::zoExcStream::kOpen, errno);
  while (platform::exists(zoClass::oMessage::messagePath(area, run.nextReport).c_str()))
    ++run.nextReport;
  return run.nextReport++;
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

// A number in decimal, appended to out.
void appendNumber(std::string& out, unsigned value) {
  char digits[12];
  char* p = digits + sizeof digits;
  do {
    *--p = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  out.append(p, static_cast<size_t>(digits + sizeof digits - p));
}

// The text form of an address (zone:net/node, and .point unless it is 0), appended to out.
void appendAddr(std::string& out, const zoClass::Addr& a) {
  appendNumber(out, a.zone);
  out += ':';
  appendNumber(out, a.net);
  out += '/';
  appendNumber(out, a.node);
  if (a.point != 0) {
    out += '.';
    appendNumber(out, a.point);
  }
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

struct FinishedDupePackets {
  std::vector<std::string> paths;
};

void noteDupePacket(const char* path, const zoClass::FindRecord&, void* user) {
  static_cast<FinishedDupePackets*>(user)->paths.push_back(path);
}

// A dupe packet that a run finished: a valid header, whole messages, and an end mark that is
// the file's last two bytes.
bool isFinishedDupePacket(pktFile& packet) {
  if (packet.inputSize() < static_cast<long>(kPacketHeaderSize) + 2) return false;
  PacketHeader header = readPacketHeader(packet);
  try {
    checkHeader(header);
  } catch (const zoExcept&) {
    return false;
  }
  for (;;) {
    long start = packet.tell();
    pMsg msg(packet, header);
    if (msg.status == pMsg::Status::kMessage) continue;
    return msg.status == pMsg::Status::kEnd && start + 2 == packet.inputSize();
  }
}

struct BrokenScan {
  int removed = 0;
};

void removeIfBroken(const char* path, const zoClass::FindRecord&, void* user) {
  bool finished = true;
  try {
    pktFile packet(path);  // fails while another process writes it
    finished = isFinishedDupePacket(packet);
  } catch (const zoExcept&) {
    return;
  }
  if (!finished && platform::removeFile(path) == 0) ++static_cast<BrokenScan*>(user)->removed;
}

}  // namespace

// ---- Dupe packets

bool disposeDupePacket(const PacketSettings& p, const char* path, bool mayDelete) {
  if (p.killPkt && mayDelete) {
    DosStr(path).remove();
    return platform::exists(path);
  }
  if (p.noRename) return true;
  DosStr target(path);
  target.changeExt("DUP");
  if (DosStr::rename(path, target.c_str()) == 0) return false;
  for (int n = 0; n < 100; ++n) {
    char ext[16];  // room for any int, so that the compiler sees no truncation
    std::snprintf(ext, sizeof ext, "d%02d", n);
    target = DosStr(path);
    target.changeExt(ext);
    if (DosStr::rename(path, target.c_str()) == 0) return false;
  }
  return true;
}

// ---- A dry run

namespace {

constexpr uint8_t kDryRunColour = 14;

// The area tag of an echomail message: its first line after "AREA:".
std::string areaOf(const MessageView& msg) {
  std::string_view text = msg.text;
  size_t end = text.find('\r');
  if (end == std::string_view::npos) end = text.size();
  return end > 5 ? std::string(text.substr(5, end - 5)) : std::string();
}

// Where the report on a dupe message would go.
std::string reportPlace(const RunContext& run, const pktFile& packet) {
  const PacketSettings& p = run.settings;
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
  zoClass::walkDir(kDupeMask, dir, noteFinished, &found);
  for (const std::string& path : found) {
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

// ---- Messages

void keepMessage(pktFile& packet, const MessageView& msg, PacketRewrite& state) {
  ++state.kept;
  if (!state.rewriting) return;
  // Unchanged in a packet held in memory: its bytes move forward as they are.
  if (packet.memoryMode() && msg.textAsRead && msg.offset >= 0)
    packet.moveForward(msg.offset, msg.length);
  else
    writeMessage(packet, msg);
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

void handleDupeMessage(RunContext& run, pktFile& packet, MessageView& msg, long start,
                       const PacketHeader& header, const DData& found, bool samePath,
                       PacketRewrite& state, std::string& report) {
  const PacketSettings& p = run.settings;
  ++state.dupes;
  if (p.dryRun) {
    tellDupeMessage(run, packet, msg, samePath, state);
    return;
  }

  bool toArea = !p.msgArea.absent();
  // Also after a failed attempt earlier in the directory: every dupe tries again.
  if (!toArea && !run.dupe.isOpen()) createDupePacket(run, packet.path().c_str());

  // A same-path dupe gets no report, and its text is never written: it is either cut or, with
  // --nokill, kept where it is.
  if (!samePath) {
    report.clear();
    appendDupeReport(report, p, msg.text, header, found);
    msg.text = report;
    msg.textAsRead = false;
    if (toArea)
      writeStoredReport(run, msg, report, state);
    else
      appendToDupePacket(run, msg, state);
  }

  if (p.noKill) {
    keepMessage(packet, msg, state);
  } else if (!state.rewriting) {
    state.rewriting = true;
    packet.setWritePos(start);
  }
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

bool endPacket(pktFile& packet, const PacketRewrite& state) {
  if (state.rewriting) {
    if (state.broken)
      packet.copyRestFrom(state.brokenAt);
    else
      packet.write(kEndMark, sizeof kEndMark);
    packet.setSize(packet.writePos());
  }
  return state.kept == 0 && !state.broken;
}

// ---- The dupe packet of a directory

PacketHeader dupePacketHeader(const zoClass::Addr& from, const zoClass::Addr& to,
                              const zoClass::DateTime& now) {
  PacketHeader h{};
  uint8_t* b = h.data();
  zoClass::putU16(b + hdr::kOrigNode, from.node);
  zoClass::putU16(b + hdr::kDestNode, to.node);
  zoClass::putU16(b + hdr::kYear, static_cast<uint16_t>(now.year()));
  zoClass::putU16(b + hdr::kMonth, static_cast<uint16_t>(now.month() - 1));
  zoClass::putU16(b + hdr::kDay, static_cast<uint16_t>(now.dayOfMonth()));
  zoClass::putU16(b + hdr::kHour, static_cast<uint16_t>(now.hour()));
  zoClass::putU16(b + hdr::kMinute, static_cast<uint16_t>(now.minute()));
  zoClass::putU16(b + hdr::kSecond, static_cast<uint16_t>(now.second()));
  zoClass::putU16(b + hdr::kVersion, kPacketVersion);
  zoClass::putU16(b + hdr::kOrigNet, from.net);
  zoClass::putU16(b + hdr::kDestNet, to.net);
  b[hdr::kProductLow] = 0x00;
  b[hdr::kRevisionMajor] = 0xFF;
  zoClass::putU16(b + hdr::kOrigZoneOld, from.zone);
  zoClass::putU16(b + hdr::kDestZoneOld, to.zone);
  zoClass::putU16(b + hdr::kCapWordCopy, 0x0100);
  b[hdr::kProductHigh] = 0xFF;
  b[hdr::kRevisionMinor] = 0xFF;
  zoClass::putU16(b + hdr::kCapWord, 0x0001);
  zoClass::putU16(b + hdr::kOrigZone, from.zone);
  zoClass::putU16(b + hdr::kDestZone, to.zone);
  zoClass::putU16(b + hdr::kOrigPoint, from.point);
  zoClass::putU16(b + hdr::kDestPoint, to.point);
  return h;
}

void createDupePacket(RunContext& run, const char* packetPath) {
  DosStr dir(packetPath);
  dir.dirPart();
  dir.addSeparator();
  // The directory is listed once, and the names it holds are passed over without asking the
  // system about each of them: with most names taken, thousands of probes are slow where every
  // file system call is costly. A free-looking name is still checked, which also catches a name
  // that differs only in case on a system that ignores case.
  std::vector<char> taken(kDupeNames, 0);
  std::vector<platform::DirEntry> entries;
  int listErr = 0;
  if (platform::listDirectory(dir.c_str(), &entries, &listErr)) {
    for (const auto& entry : entries) {
      const std::string& e = entry.name;
      if (e.size() != 12 || e.compare(0, 5, "ABCDE") != 0) continue;
      unsigned n = 0;
      for (size_t i = 5; i < 8; ++i) {
        char c = e[i];
        n = n * 16 + static_cast<unsigned>(c >= 'A' ? c - 'A' + 10 : c - '0');
      }
      if (n >= static_cast<unsigned>(kDupeNames)) continue;
      char pktName[16], dpsName[16];
      std::snprintf(pktName, sizeof pktName, "ABCDE%03X.pkt", n);
      std::snprintf(dpsName, sizeof dpsName, "ABCDE%03X.dps", n);
      if (e == pktName || e == dpsName) taken[n] = 1;
    }
  }
  for (int n = 0; n < kDupeNames; ++n) {
    if (taken[static_cast<size_t>(n)]) continue;
    char name[16];
    std::snprintf(name, sizeof name, "ABCDE%03X.pkt", static_cast<unsigned>(n));
    DosStr pkt(dir.str() + name);
    DosStr dps(pkt);
    dps.changeExt("dps");
    // A dps of that name is a finished dupe packet of a killed run, still to be renamed: it
    // must not be overwritten.
    if (platform::exists(pkt.c_str()) || platform::exists(dps.c_str())) continue;
    zoFile made;
    try {
      made = zoFile(dps.c_str(), "wb", "w");
    } catch (const zoExcept&) {
      // Created, perhaps, but not made empty and locked: no dupe packet of this run.
      if (platform::exists(dps.c_str())) platform::removeFile(dps.c_str());
      throw;
    }
    made.setBuffer(kDupeBuffer);
    run.dupe.adopt(std::move(made), dps.str(), 0);
    zoClass::DateTime now;
    now.now();
    PacketHeader header = dupePacketHeader(run.settings.pktFrom, run.settings.pktTo, now);
    try {
      run.dupe.file().write(header.data(), header.size());
      run.dupe.file().flush();
      run.dupe.grew(static_cast<long>(header.size()));
    } catch (const zoExcept&) {
      run.dupe.discard();
      throw;
    }
    return;
  }
  throw dupeEx("Error creating dupe .pkt-file");
}

void closeDupePacket(RunContext& run) {
  if (!run.dupe.isOpen()) {
    run.dupe.close();
    return;
  }
  try {
    run.dupe.file().write(kEndMark, sizeof kEndMark);
    run.dupe.file().sync();
  } catch (const zoExcept&) {
    // It holds the reports of packets already in their final form: kept without its end mark,
    // the journal of this failed run lets the next run finish it.
    run.dupe.close();
    throw;
  }
  run.dupe.close();
}

void renameFinishedDupePackets(RunContext& run, const char* dir) {
  FinishedDupePackets found;
  zoClass::walkDir(kDupeMask, dir, noteDupePacket, &found);
  if (found.paths.empty()) return;
  // Each one's key, recorded in the journal before it takes its packet name: a run killed
  // after the rename still knows it as its own.
  struct Ready {
    std::string from, to;
    std::optional<PData> key;
  };
  std::vector<Ready> ready;
  std::vector<RunJournal::Entry> entries;
  for (const std::string& path : found.paths) {
    DosStr target(path.c_str());
    target.changeExt("pkt");
    Ready r{path, target.str(), std::nullopt};
    try {
      {
        pktFile whole(path.c_str());
        // Never finished (a write the disk refused): it holds only reports of packets that
        // stayed as they came, or none at all, and the next run removes it.
        if (!isFinishedDupePacket(whole)) continue;
      }
      pktFile packet(path.c_str());
      PacketHeader header = readPacketHeader(packet);
      PacketKey key = makePacketKey(static_cast<uint64_t>(packet.inputSize()), packet, header);
      PData record(key.hashKey, key.checkKey, run.today);
      record.header = leftByRunHeader(key.header);
      RunJournal::Entry e;
      e.path = r.to;
      e.outcome = RunJournal::Outcome::kDupePacket;
      e.originalSize = e.finalSize = packet.inputSize();
      if (run.pktDb) e.finalPacket = record;
      entries.push_back(std::move(e));
      r.key = record;
    } catch (const zoExcept&) {
      // Held or unreadable: renamed all the same, as it always was.
    }
    ready.push_back(std::move(r));
  }
  try {
    run.journal.append(entries);
  } catch (const zoExcept&) {
    return;  // left as dps: the next run renames them
  }
  for (const Ready& r : ready) {
    if (DosStr::rename(r.from.c_str(), r.to.c_str()) != 0) continue;
    if (r.key && run.pktDb) run.pktDb->insert(*r.key);
    run.handled.keep(r.to, r.key ? std::optional<uint32_t>(r.key->hashKey()) : std::nullopt);
  }
  platform::syncDirectory(dir);
}

int removeBrokenDupePackets(const char* dir) {
  BrokenScan scan;
  zoClass::walkDir(kDupeMask, dir, removeIfBroken, &scan);
  return scan.removed;
}

// ---- The bad directory

void copyToBad(const char* badArea, const char* path, const char* errorText) {
  DosStr target(badArea);
  target.addSeparator();
  DosStr name(path);
  name.namePart();
  target = DosStr(target.str() + name.str());
  DosStr described(target);
  described.changeExt("dsc");
  // Both written like every file here: under a temporary name, then renamed into place, which
  // replaces a link planted under the name instead of writing through it. The description
  // first, its name on the disk before the copy takes its own, so that no copy is ever found
  // without the reason it is there. A copy and a description that a run before left for the
  // same packet and error stay as they are.
  bool wrote = false;
  std::string description = std::string(errorText ? errorText : "") + platform::textLineEnd();
  if (!zoClass::SafeFile::holds(described.str(), description)) {
    try {
      zoClass::SafeFile out(described.str());
      out.file().write(description.data(), description.size());
      out.commit(true);
    } catch (const zoExcept&) {
    }
  }
  if (!zoClass::SafeFile::sameContent(path, target.str())) {
    try {
      zoFile in(path, "rb");
      zoClass::SafeFile out(target.str());
      std::vector<char> block(kBadCopyBlock);
      for (;;) {
        size_t got = in.read(block.data(), block.size());
        if (got) out.file().write(block.data(), got);
        if (got < block.size()) break;
      }
      wrote = true;
      out.commit(false);
    } catch (const zoExcept&) {
      // Nothing more is copied.
    }
  }
  if (wrote) platform::syncDirectory(badArea);
}

void StaleDescriptions::packetHandled(const char* badArea, const std::string& path) {
  auto upper = [](std::string name) {
    for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return name;
  };
  if (!read_) {
    read_ = true;
    std::vector<platform::DirEntry> entries;
    int err = 0;
    if (!platform::listDirectory(badArea, &entries, &err)) return;
    std::vector<std::string> copies;
    for (const auto& e : entries) {
      if (!e.regular) continue;
      std::string name = upper(e.name);
      if (name.size() > 4 && name.compare(name.size() - 4, 4, ".DSC") == 0)
        names_.push_back(name.substr(0, name.size() - 4));
      else
        copies.push_back(name.substr(0, name.rfind('.')));
    }
    std::sort(copies.begin(), copies.end());
    std::erase_if(names_, [&](const std::string& n) {
      return std::binary_search(copies.begin(), copies.end(), n);
    });
    std::sort(names_.begin(), names_.end());
  }
  if (names_.empty()) return;
  DosStr name(path.c_str());
  name.namePart();
  std::string stem = upper(name.str());
  stem = stem.substr(0, stem.rfind('.'));
  auto at = std::lower_bound(names_.begin(), names_.end(), stem);
  if (at == names_.end() || *at != stem) return;
  names_.erase(at);
  DosStr described(badArea);
  described.addSeparator();
  described = DosStr(described.str() + name.str());
  described.changeExt("dsc");
  if (platform::removeFile(described.c_str()) == 0) platform::syncDirectory(badArea);
}

}  // namespace GrandVarok

/*
 * Turns the text of the configuration file into settings and then judges them. A line goes from
 * the file reader to the keyword table, and the field found there decides how its value is stored.
 * Reading does not judge the directories it stores, so the checks have to run after the last line.
 * Errors of the file and of the settings both leave as dupeEx, most with a cause that says more
 * than the message.
 */
#include "driver/Config.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "driver/Options.h"
#include "driver/Parameters.h"
#include "lib/Addr.h"
#include "lib/Str.h"
#include "lib/dupeEx.h"
#include "lib/walkDir.h"
#include "lib/zoExcept.h"
#include "lib/zoFile.h"
#include "platform/platform.h"

namespace GrandVarok {

using zoClass::Addr;
using zoClass::Str;

// "Unpack" stands before "Unpacker " and is its beginning. This does no harm because "Unpack" is
// compared with the whole line, not as a prefix.
const ConfigKeyword kConfigKeywords[] = {
    {"PktDir ", ConfigKeyword::kPktDir},
    {"MsgArea ", ConfigKeyword::kMsgArea},
    {"Bad ", ConfigKeyword::kBad},
    {"DupeArea ", ConfigKeyword::kDupeArea},
    {"DupeBase ", ConfigKeyword::kDupeBase},
    {"Log ", ConfigKeyword::kLog},
    {"PktTo ", ConfigKeyword::kPktTo},
    {"PktFrom ", ConfigKeyword::kPktFrom},
    {"Address ", ConfigKeyword::kAddress},
    {"AutoUpdate", ConfigKeyword::kAutoUpdate},
    {"AutoClean ", ConfigKeyword::kAutoClean},
    {"Unpack", ConfigKeyword::kUnpack},
    {"Unpacker ", ConfigKeyword::kUnpacker},
};
// Counted here because other files see the array declared without a size, where sizeof cannot be
// used.
const size_t kConfigKeywordCount = sizeof kConfigKeywords / sizeof kConfigKeywords[0];

namespace {

void addAddresses(Parameters& params, const char* value) {
  zoClass::StrTok words(value, " \t\n\r");
  // Each word adds two entries: 2:50/7 is stored as 2:50/7 and again as 0:50/7.
  for (const char* word; (word = words.next()) != nullptr;) {
    Addr a;
    a.parse(word);
    params.addresses.append(a);
    // The same node without a zone, for packets whose header carries none.
    params.addresses.append(Addr(0, a.net, a.node, a.point));
  }
}

// "Unpacker ARC arc x %a": the archive type, then the command line. A later line for the same
// type replaces the earlier one; a line without a command is ignored.
void addUnpacker(Parameters& params, const char* value) {
  std::string text = value;
  size_t end = text.find_first_of(" \t");
  // The line's end is already trimmed, so a value without a blank is a type with no command.
  if (end == std::string::npos) return;
  std::string type = text.substr(0, end);
  // In capitals, "arc" and "ARC" are one type for the search below. From "arc arc x %a" come the
  // type "ARC" and the command "arc x %a", whose case is kept.
  for (char& c : type)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  size_t start = text.find_first_not_of(" \t", end);
  if (start == std::string::npos) return;
  std::string command = text.substr(start);
  for (auto& u : params.unpackers)
    if (u.first == type) {
      u.second = command;
      return;
    }
  params.unpackers.emplace_back(type, command);
}

// value is null for the two keywords without a value, so their cases must not use it. PktDir and
// Address lines add up, while for the plain settings a later line replaces an earlier one.
void apply(Parameters& params, ConfigKeyword::Field field, const char* value, int number) {
  switch (field) {
    case ConfigKeyword::kPktDir:
      params.pktDirs.emplace_back(value);
      // Grows together with pktDirs: the same index gives a directory and its line number.
      params.pktDirLines.push_back(number);
      break;
    case ConfigKeyword::kMsgArea:
      params.msgArea = value;
      break;
    case ConfigKeyword::kBad:
      params.badArea = value;
      break;
    case ConfigKeyword::kDupeArea:
      params.dupeArea = value;
      break;
    case ConfigKeyword::kDupeBase:
      params.dupeBase = value;
      break;
    case ConfigKeyword::kLog:
      params.logFile = value;
      break;
    case ConfigKeyword::kPktTo:
      params.pktTo.parse(value);
      break;
    case ConfigKeyword::kPktFrom:
      params.pktFrom.parse(value);
      break;
    case ConfigKeyword::kAddress:
      addAddresses(params, value);
      break;
    case ConfigKeyword::kAutoUpdate:
      params.autoUpdate = 1;
      break;
    case ConfigKeyword::kUnpack:
      params.unpack = 1;
      break;
    case ConfigKeyword::kUnpacker:
      addUnpacker(params, value);
      break;
    case ConfigKeyword::kAutoClean: {
      int32_t days = decimalNumber(value);
      // Zero is stored too, and it turns the daily cleaning off.
      if (days >= 0) params.autoCleanDays = days;  // a negative number keeps the earlier value
      break;
    }
  }
}

// The directory test of the start-up: it can be made the current directory (and left again).
bool validDirectory(const char* path) { return zoClass::chDir(path).ok(); }

// Why a directory is not valid.
std::string directoryCause(const std::string& path) {
  namespace platform = zoClass::platform;
  // Asked after the directory test has failed. The last cause is what remains once the path is
  // known to exist and to be a directory.
  if (!platform::exists(path.c_str())) return path + ": no such directory";
  if (!platform::isDirectory(path.c_str())) return path + ": not a directory";
  return path + ": cannot be entered (permission denied)";
}

}  // namespace

std::string shownName(const std::string& name) {
  std::string shown = name;
  zoClass::lowerAZ(shown);
  return shown;
}

void readConfigLine(Parameters& params, const std::string& rawLine, int number) {
  Str line(rawLine.c_str());  // up to the first zero byte
  // With the end trimmed, a keyword followed by blanks alone has lost the blank its table text
  // asks for. It matches nothing, so no setting is given an empty value.
  line.trimRight();
  line.trimLeft();
  const char* text = line.c_str();
  if (text[0] == '\0' || text[0] == ';') return;

  for (size_t i = 0; i < kConfigKeywordCount; ++i) {
    const ConfigKeyword& k = kConfigKeywords[i];
    if (k.field == ConfigKeyword::kAutoUpdate || k.field == ConfigKeyword::kUnpack) {
      if (zoClass::strCmpI(text, k.text) == 0) {
        apply(params, k.field, nullptr, number);
        return;
      }
      // Going on, not returning, lets "Unpacker ARC arc x %a" reach its own entry after failing as
      // "Unpack".
      continue;
    }
    // The length includes the blank: for "pktdir  /in" n is 7, the rest is " /in", and trimming
    // leaves "/in".
    size_t n = std::strlen(k.text);
    if (zoClass::strnCmpI(text, k.text, n) != 0) continue;
    Str value(text + n);
    value.trimLeft();
    apply(params, k.field, value.c_str(), number);
    return;
  }
}

// A configuration is some lines of text. A file far larger is none, and is refused before its
// lines are read: a huge one (a sparse file, say) would otherwise fill the memory.
constexpr long kMaxConfigSize = 1L << 20;

void readConfigFile(const Parameters& params,
                    const std::function<void(int number, const std::string& line)>& each) {
  zoClass::zoFile file(params.cfgFile.c_str(), "rt", "w");
  // A pipe or a device has no size to seek to, so the limit is applied to regular files alone.
  if (zoClass::platform::isRegularFile(params.cfgFile.c_str())) {
    file.seek(0, SEEK_END);
    long size = file.tell();
    // Without going back to the start, the loop below would find no lines.
    file.seek(0, SEEK_SET);
    if (size > kMaxConfigSize) throw zoClass::zoExcStream(zoClass::zoExcStream::kRead, EFBIG);
  }
  int number = 0;
  // The end of the file is an absent Str, not an empty one, so an empty line is counted and does
  // not stop the reading.
  for (Str line = file.readLine(); !line.absent(); line = file.readLine())
    each(++number, line.str());
}

void readConfig(Parameters& params,
                const std::function<void(int number, const std::string& line)>& each) {
  try {
    readConfigFile(params, [&params, &each](int number, const std::string& line) {
      // The settings already hold the line when each sees it.
      readConfigLine(params, line, number);
      if (each) each(number, line);
    });
  } catch (const zoClass::zoExcStream& e) {
    // The message shows the name in lower case, the cause is built from the real name.
    throw dupeEx("File %s error: %s", shownName(params.cfgFile.str()).c_str(), e.what())
        .withCause(fileCause(params.cfgFile.str(), e.errNum()));
  }
}

std::optional<std::pair<size_t, size_t>> samePacketDirectories(const Parameters& params) {
  std::vector<std::pair<uint64_t, uint64_t>> seen;
  // Runs beside seen and holds positions in pktDirs, which differ once a directory is skipped.
  // With a missing directory, A, B and A again, A is noted at 1 and the result is the pair 1 and
  // 3.
  std::vector<size_t> at;
  for (size_t i = 0; i < params.pktDirs.size(); ++i) {
    zoClass::platform::FileIdentity id;
    if (!zoClass::platform::directoryIdentity(params.pktDirs[i].c_str(), &id)) continue;
    const uint64_t device = id.device, inode = id.inode;
    for (size_t j = 0; j < seen.size(); ++j)
      if (seen[j] == std::make_pair(device, inode)) return std::make_pair(at[j], i);
    seen.emplace_back(device, inode);
    at.push_back(i);
  }
  return std::nullopt;
}

std::string samePacketDirectoriesText(const Parameters& params, std::pair<size_t, size_t> pair) {
  auto lineOf = [&params](size_t i) {
    // A missing number or 0 means the line is not known, and the text then leaves it out.
    int n = i < params.pktDirLines.size() ? params.pktDirLines[i] : 0;
    return n > 0 ? " (line " + std::to_string(n) + ")" : std::string();
  };
  // The later directory is named first, as it is the one that repeats.
  return "PktDir " + shownName(params.pktDirs[pair.second]) + lineOf(pair.second) +
         " is the same directory as PktDir " + shownName(params.pktDirs[pair.first]) +
         lineOf(pair.first) + ": it would be read twice";
}

namespace {
// One directory listed twice would be walked twice, and the second walk would take every
// packet of the first for a dupe packet.
void checkPacketDirectoriesApart(const Parameters& params) {
  if (auto pair = samePacketDirectories(params))
    throw dupeEx("Incorrect PktDir %s", shownName(params.pktDirs[pair->second]).c_str())
        .withCause(samePacketDirectoriesText(params, *pair));
}
}  // namespace

// The first failure throws, so the order of the tests decides which error is told.
void checkConfig(const Parameters& params) {
  if (!params.badArea.absent() && !validDirectory(params.badArea.c_str()))
    throw dupeEx("Incorrect Bad path %s", shownName(params.badArea.str()).c_str())
        .withCause(directoryCause(params.badArea.str()));
  if (!params.msgArea.absent()) {
    if (!validDirectory(params.msgArea.c_str()))
      throw dupeEx("Incorrect MsgArea %s", shownName(params.msgArea.str()).c_str())
          .withCause(directoryCause(params.msgArea.str()));
    checkPacketDirectoriesApart(params);  // those that exist are walked all the same
    return;  // stored messages need neither packet directories nor dupe packet settings
  }
  // An empty list would pass the loop below without complaint.
  if (params.pktDirs.empty()) throw dupeEx("PktDir   not defined");
  for (const std::string& dir : params.pktDirs)
    if (!validDirectory(dir.c_str()))
      throw dupeEx("Incorrect PktDir %s", shownName(dir).c_str()).withCause(directoryCause(dir));
  // Comes after the loop, because directories that do not exist would be skipped in the
  // comparison.
  checkPacketDirectoriesApart(params);
  if (params.dupeArea.absent()) throw dupeEx("DupeArea not defined");
  // A zone of 0 is refused whatever the other parts of the address hold.
  if (params.pktTo.zone == 0) throw dupeEx("Incorrect PktTo address");
  if (params.pktFrom.zone == 0) throw dupeEx("Incorrect PktFrom address");
}

std::string defaultConfigFile(const std::string& programPath, const char* builtIn) {
  std::string beside = changedExt(programPath, "cfg");
  // When neither a built-in name is given nor a file exists beside the program, the name beside it
  // is still returned, and opening it then reports the error.
  if (builtIn && *builtIn && !zoClass::platform::exists(beside.c_str())) return builtIn;
  return beside;
}

std::string changedExt(const std::string& path, const char* ext) {
  zoClass::DosStr s(path.c_str());
  s.changeExt(ext);
  return s.str();
}

}  // namespace GrandVarok

#include "driver/ConfigCheck.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "bundle/Unpack.h"
#include "db/DbFormat.h"
#include "driver/BundleOutput.h"
#include "driver/Config.h"
#include "driver/Parameters.h"
#include "lib/Addr.h"
#include "lib/SafeFile.h"
#include "lib/Str.h"
#include "lib/walkDir.h"
#include "lib/zoConsole.h"
#include "lib/zoExcept.h"
#include "lib/zoFile.h"
#include "platform/platform.h"

namespace GrandVarok {

namespace fs = std::filesystem;
namespace platform = zoClass::platform;

namespace {

constexpr uint8_t kProblemColour = 12;
constexpr uint8_t kFineColour = 10;

// Compares without the table's trailing blank, so a bare "PktDir" is still recognised and can be
// reported as lacking a value rather than as unknown. The result points into the table and is null
// when nothing matches.
const ConfigKeyword* keywordNamed(const std::string& word) {
  for (size_t i = 0; i < kConfigKeywordCount; ++i) {
    std::string name = kConfigKeywords[i].text;
    if (!name.empty() && name.back() == ' ') name.pop_back();
    if (zoClass::strCmpI(word.c_str(), name.c_str()) == 0) return &kConfigKeywords[i];
  }
  return nullptr;
}

// Gives the table's spelling, so messages show `PktDir` even if the line says "PKTDIR".
std::string keywordName(const ConfigKeyword& k) {
  std::string name = k.text;
  if (!name.empty() && name.back() == ' ') name.pop_back();
  return name;
}

// Has to name the same fields as the whole-line test in readConfigLine, or the check and the
// reader would disagree about a line.
bool takesNoValue(const ConfigKeyword& k) {
  return k.field == ConfigKeyword::kAutoUpdate || k.field == ConfigKeyword::kUnpack;
}

// A word that Addr reads as no address at all (0:0/0.0).
bool isAddress(const char* word) {
  // One part other than zero is enough, so an address without a zone passes here; the zone of
  // PktTo and PktFrom is tested separately in configProblems.
  zoClass::Addr a;
  a.parse(word);
  return a.zone != 0 || a.net != 0 || a.node != 0 || a.point != 0;
}

// What is wrong with the value of a keyword whose line the reader takes.
std::string valueProblem(const ConfigKeyword& k, const std::string& value) {
  const std::string name = keywordName(k);
  // Only a `;` at the start of a line makes a comment, so the reader stores "/in ; inbound" whole.
  // This test comes first and returns, hence a line yields at most one problem.
  if (value.find(';') != std::string::npos)
    return "Value of `" + name + "` holds `;` (a comment after a value is part of it): " + value;
  switch (k.field) {
    case ConfigKeyword::kAddress: {
      // Splits at the same characters as addAddresses, so the words judged are the ones stored.
      // The first bad word ends the search.
      zoClass::StrTok words(value.c_str(), " \t\n\r");
      for (const char* word; (word = words.next()) != nullptr;)
        if (!isAddress(word)) return std::string("Not an address in `Address`: ") + word;
      return "";
    }
    case ConfigKeyword::kPktTo:
    case ConfigKeyword::kPktFrom:
      if (!isAddress(value.c_str())) return "Not an address in `" + name + "`: " + value;
      return "";
    case ConfigKeyword::kAutoClean: {
      // "+7" is examined from index 1, and a lone "+" is caught by i >= value.size(). Reading
      // value[0] is allowed even for an empty string, where it gives a zero byte.
      size_t i = value[0] == '+' ? 1 : 0;
      if (value[0] == '-' || i >= value.size() || value[i] < '0' || value[i] > '9')
        return "`AutoClean` needs a number of days (0 or more): " + value;
      return "";
    }
    case ConfigKeyword::kUnpacker: {
      size_t end = value.find_first_of(" \t");
      // Without a blank, end is npos and substr returns the whole value, so the message can still
      // name the type.
      std::string type = value.substr(0, end);
      if (end == std::string::npos || value.find_first_not_of(" \t", end) == std::string::npos)
        return "`Unpacker " + type + "` without a command: the line is ignored";
      // addUnpacker does not look at the type and stores such a line all the same; this is the
      // place where an unknown one is noticed.
      if (archiveTypeNamed(type) == ArchiveType::kUnknown)
        return "Unknown archive type in `Unpacker`: " + type;
      return "";
    }
    // Directory and file names are not judged line by line: configProblems tests them once the
    // final values are known.
    default:
      return "";
  }
}

// The start-up test of a directory: it can be made the current directory (and left again).
bool validDirectory(const std::string& path) { return zoClass::chDir(path.c_str()).ok(); }

// A directory the program must write in: a probe of its own is made there and removed at once
// (permission bits alone do not tell: the superuser may write anywhere but on a read-only file
// system). Returns the system's reason when it cannot be made.
std::string writeProblem(const std::string& dir) {
  int err = 0;
  std::string probe = platform::makePrivateDirectory(dir.c_str(), ".varok-check-", &err);
  if (probe.empty()) return std::strerror(err);
  // With an error code, remove reports a failure there instead of throwing; the result is ignored
  // because the question of writing is already answered.
  std::error_code ec;
  fs::remove(probe, ec);
  return "";
}

// The first bytes of an existing database file are not the database magic.
bool foreignDatabase(const std::string& name) {
  // A missing file is not foreign. A name that exists but is no regular file also gives false
  // here, as plainFile reports it.
  if (!platform::isRegularFile(name.c_str())) return false;
  try {
    zoClass::zoFile file(name.c_str(), "rb");
    char magic[sizeof zoClass::dbformat::kMagic];
    // A file shorter than the magic, even an empty one, counts as foreign. The length is tested
    // first, so memcmp never sees bytes that were not read.
    return file.read(magic, sizeof magic) < sizeof magic ||
           std::memcmp(magic, zoClass::dbformat::kMagic, sizeof magic) != 0;
  } catch (const zoClass::zoExcept&) {
    return false;  // held by a run, say: the run reports it
  }
}

}  // namespace

namespace {

// A line split as the reader splits it: the keyword it names (null: none) and the rest.
struct SplitLine {
  std::string line;
  size_t end = std::string::npos;  // where the first word ends
  const ConfigKeyword* keyword = nullptr;
};

SplitLine splitLine(const std::string& rawLine) {
  zoClass::Str stripped(rawLine.c_str());
  stripped.trimRight();
  stripped.trimLeft();
  SplitLine s;
  s.line = stripped.str();
  if (s.line.empty() || s.line[0] == ';') return s;
  s.end = s.line.find_first_of(" \t");
  s.keyword = keywordNamed(s.line.substr(0, s.end));
  return s;
}

}  // namespace

std::string ignoredLineProblem(const std::string& rawLine) {
  SplitLine s = splitLine(rawLine);
  if (s.line.empty() || s.line[0] == ';') return "";
  if (!s.keyword) return "Unknown keyword `" + s.line.substr(0, s.end) + "`: the line is ignored";
  const std::string name = keywordName(*s.keyword);
  if (takesNoValue(*s.keyword))
    return s.end != std::string::npos ? "`" + name + "` takes no value: the line is ignored" : "";
  if (s.end == std::string::npos) return "`" + name + "` without a value: the line is ignored";
  if (s.line[s.end] == '\t')
    return "Tab after `" + name + "`: the line is ignored (a blank must follow the keyword)";
  return "";
}

std::string configLineProblem(const std::string& rawLine) {
  std::string ignored = ignoredLineProblem(rawLine);
  if (!ignored.empty()) return ignored;
  SplitLine s = splitLine(rawLine);
  if (!s.keyword || takesNoValue(*s.keyword)) return "";
  zoClass::Str value(s.line.c_str() + s.end + 1);
  value.trimLeft();
  return valueProblem(*s.keyword, value.str());
}

namespace {

using Problems = std::vector<std::string>;

// A directory the run writes in: missing (with the start-up error's text), or not writable.
void checkDirectory(Problems& problems, const std::string& dir, const std::string& missing,
                    const char* what) {
  if (!validDirectory(dir)) {
    problems.push_back(missing);
    return;
  }
  std::string reason = writeProblem(dir);
  if (!reason.empty())
    problems.push_back(std::string("Cannot write in the ") + what + " directory " + dir + ": " +
                       reason);
}

// The directories of packets and reports, and what a dupe packet needs.
void checkPacketSettings(Problems& problems, const Parameters& p, const std::string& cfg) {
  if (!p.badArea.absent())
    checkDirectory(problems, p.badArea.str(), "Incorrect Bad path " + shownName(p.badArea.str()),
                   "Bad");
  bool stored = !p.msgArea.absent();
  if (stored)
    checkDirectory(problems, p.msgArea.str(), "Incorrect MsgArea " + shownName(p.msgArea.str()),
                   "MsgArea");
  // With MsgArea start-up needs no packet directory, but one that is missing is walked as empty.
  if (p.pktDirs.empty() && !stored) problems.push_back("PktDir   not defined");
  for (const std::string& dir : p.pktDirs)
    checkDirectory(problems, dir, "Incorrect PktDir " + shownName(dir), "PktDir");
  if (auto pair = samePacketDirectories(p)) {
    int line = pair->second < p.pktDirLines.size() ? p.pktDirLines[pair->second] : 0;
    problems.push_back(cfg + ":" + std::to_string(line) + ": " +
                       samePacketDirectoriesText(p, *pair));
  }
  if (!stored) {
    if (p.dupeArea.absent()) problems.push_back("DupeArea not defined");
    if (p.pktTo.zone == 0) problems.push_back("Incorrect PktTo address");
    if (p.pktFrom.zone == 0) problems.push_back("Incorrect PktFrom address");
  }
}

// The log and the databases: their directories, names that must be plain files, databases of
// a foreign format.
void checkRunFiles(Problems& problems, const Parameters& p) {
  std::string logDir = zoClass::SafeFile::directoryOf(p.logFile.str());
  checkDirectory(problems, logDir,
                 "Error opening log-file " + p.logFile.str() + ": no directory " + logDir, "Log");
  std::string baseDir = zoClass::SafeFile::directoryOf(p.dupeBase.str());
  checkDirectory(problems, baseDir,
                 "Error creating db file " + p.dupeBase.str() + ": no directory " + baseDir,
                 "DupeBase");
  // A name the run must open as a file.
  auto plainFile = [&problems](const std::string& name, const std::string& error) {
    if (platform::exists(name.c_str()) && !platform::isRegularFile(name.c_str()))
      problems.push_back(error + ": " + name + " is no plain file");
  };
  plainFile(p.logFile.str(), "Error opening log-file " + p.logFile.str());
  plainFile(p.dupeBase.str(), "Error creating db file");
  if (!p.noPkt) plainFile(p.pktDbFile.str(), "Error creating db file");
  if (p.autoUpdate) return;
  for (const std::string& db : {p.dupeBase.str(), p.pktDbFile.str()}) {
    if (db == p.pktDbFile.str() && p.noPkt) continue;
    if (foreignDatabase(db))
      problems.push_back("Invalid format of the db file " + db +
                         " (AutoUpdate would replace it by an empty one)");
  }
}

}  // namespace

std::vector<std::string> configProblems(Parameters& p) {
  std::vector<std::string> problems;
  const std::string cfg = shownName(p.cfgFile.str());
  try {
    readConfigFile(p, [&](int number, const std::string& line) {
      std::string problem = configLineProblem(line);
      if (!problem.empty()) problems.push_back(cfg + ":" + std::to_string(number) + ": " + problem);
      readConfigLine(p, line, number);
    });
  } catch (const zoClass::zoExcStream& e) {
    // Nothing else can be told without the file.
    problems.push_back("File " + cfg + " error: " + e.what());
    return problems;
  }
  nameRunFiles(p);
  checkPacketSettings(problems, p, cfg);
  checkRunFiles(problems, p);
  return problems;
}

// optionProblems must not be negative, as it is cast to an unsigned type. Those problems are
// counted but not printed here: two from the file and one from the options give "3 problems
// found".
int reportConfigCheck(Parameters& p, int optionProblems) {
  std::vector<std::string> problems = configProblems(p);
  size_t count = problems.size() + static_cast<size_t>(optionProblems);
  if (p.showNormal()) {
    for (const std::string& problem : problems)
      zoClass::message(kProblemColour, "%s\n", problem.c_str());
    if (count == 0)
      zoClass::message(kFineColour, "No problem found: the configuration is fine\n");
    else
      zoClass::message(kProblemColour, "%zu problem%s found\n", count, count == 1 ? "" : "s");
  }
  // Does not depend on showNormal, so a quiet call still tells the outcome: 1 for any number of
  // problems, not the number itself.
  return count == 0 ? 0 : 1;
}

}  // namespace GrandVarok

// The configuration file: keyword lines read into the settings, and the checks of the settings
// made once the whole file has been read.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>

namespace GrandVarok {

struct Parameters;

// One keyword of the configuration file. The keyword text includes the blank that must follow
// it; "AutoUpdate" and "Unpack" have no value and must be the whole line.
struct ConfigKeyword {
  enum Field : unsigned char {
    kPktDir,
    kMsgArea,
    kBad,
    kDupeArea,
    kDupeBase,
    kLog,
    kPktTo,
    kPktFrom,
    kAddress,
    kAutoUpdate,
    kAutoClean,
    kUnpack,
    kUnpacker
  };
  const char* text;
  Field field;
};

// In the order they are tried; the first that matches decides.
extern const ConfigKeyword kConfigKeywords[];
extern const size_t kConfigKeywordCount;

// Reads one line of the file into params: white space stripped at the end and then at the
// start; empty lines, comments (";" first) and lines that match no keyword are ignored without
// a word. The keyword is compared without regard to the case of A to Z and must be followed by
// exactly one blank (a tab does not do); the value is the rest, further leading white space
// removed. A line is read up to its first zero byte. number is the line's number in the file
// (0: none), kept for what the checks tell.
void readConfigLine(Parameters& params, const std::string& line, int number = 0);

// Hands every line of the file params.cfgFile (text mode, other writers denied) to each, with
// its number from 1. Throws zoExcStream when the file cannot be opened or read, or is far larger
// than any configuration.
void readConfigFile(const Parameters& params,
                    const std::function<void(int number, const std::string& line)>& each);

// Reads the file params.cfgFile (text mode, other writers denied); each, when given, sees every
// line with its number once it is read. A file that cannot be opened or read throws dupeEx
// "File %s error: %s" with the name as shown.
void readConfig(Parameters& params,
                const std::function<void(int number, const std::string& line)>& each = nullptr);

// The checks of the settings, in this order: the bad directory, the message area (when it is
// set and valid nothing more is checked), the packet directories, the dupe area, the two packet
// addresses. A directory is valid when it can be made the current directory. Throws dupeEx, with
// a path as shown.
void checkConfig(const Parameters& params);

// Two packet directories of params that are one directory, however they are written (twice, with
// a trailing separator, through a symlink or a bind mount): the positions of the first such pair
// in pktDirs, or none. Directories that do not exist are not compared.
std::optional<std::pair<size_t, size_t>> samePacketDirectories(const Parameters& params);
// What is wrong with that pair, for the error's cause line and --check-config.
std::string samePacketDirectoriesText(const Parameters& params, std::pair<size_t, size_t> pair);

// A file or directory name as messages show it: A to Z turned to lower case. Only the text shown
// changes; the file is still opened by its own name, which on a file system that tells the case
// of letters apart may differ.
std::string shownName(const std::string& name);

// The configuration read when no -c or --cfg is given: the program's path with the extension cfg.
// A build may name a default of its own (a packaged program in /usr/bin reads
// /etc/varok/varok.cfg): it is used when builtIn is not empty and nothing exists beside the
// program under that name.
std::string defaultConfigFile(const std::string& programPath, const char* builtIn);

// path with its extension replaced by ext (an empty ext leaves the name ending in a dot).
std::string changedExt(const std::string& path, const char* ext);

}  // namespace GrandVarok

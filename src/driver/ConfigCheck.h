// The configuration check (--check-config): the options and the configuration file read as a
// run reads them, every problem found reported at once, and nothing touched (no log, no
// database, no packet).
#pragma once

#include <string>
#include <vector>

namespace GrandVarok {

struct Parameters;

// What the check of one configuration line finds wrong with it, or an empty text. line is the
// line as read; the reader itself ignores such lines without a word (an unknown or misspelt
// keyword, a tab after the keyword, a keyword without its value, a value after AutoUpdate or
// Unpack) or takes them otherwise than a sysop may mean (a ";" inside a value belongs to it).
std::string configLineProblem(const std::string& line);
// The same for the problems that make the reader ignore the line (an unknown keyword, a tab
// after the keyword, a missing or surplus value): every run warns of them.
std::string ignoredLineProblem(const std::string& line);

// Reads params.cfgFile into params and checks the settings as start-up would, but lists every
// problem instead of stopping at the first: a file that cannot be read, the problems of its
// lines ("name:line: text"), the start-up errors (same texts), directories that are missing or
// cannot be written in (Bad, MsgArea, every PktDir, the directories of DupeBase and Log; tried
// by making and removing a probe in each), a log or database name that is no plain file, and
// database files of a foreign format. The name
// defaults of start-up are filled in on the way.
std::vector<std::string> configProblems(Parameters& params);

// --check-config: the problems, one line each (unless --quiet), and a last line saying how many
// there were (the optionProblems messages that reading the options printed included) or that
// the configuration is fine. Returns the exit status: 1 with a problem, else 0.
int reportConfigCheck(Parameters& params, int optionProblems = 0);

// Thrown by start-up when the run was a configuration check; the entry point returns status.
struct ConfigCheckDone {
  int status;
};

}  // namespace GrandVarok

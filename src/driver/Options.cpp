#include "driver/Options.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "driver/Parameters.h"
#include "driver/Screens.h"
#include "lib/dupeEx.h"
#include "lib/zoConsole.h"

namespace zoClass {

namespace {

OptionDesc make(uint8_t kind, char key, const char* name) {
  OptionDesc d;
  d.kind = kind;
  d.key = key;
  // The short kinds pass a null name, which must not be assigned as text.
  if (name) d.name = name;
  return d;
}

// The first match wins and case counts: with the program's table, 'R' and 'r' set different flags.
const OptionDesc* findShort(const std::vector<OptionDesc>& table, char key) {
  for (const OptionDesc& d : table)
    if (!d.isLong() && d.key == key) return &d;
  return nullptr;
}

const OptionDesc* findLong(const std::vector<OptionDesc>& table, const char* name) {
  for (const OptionDesc& d : table)
    if (d.isLong() && d.name == name) return &d;
  return nullptr;
}

// Acts on one option; argument is null for the kinds that take none.
void apply(const OptionDesc& d, const char* argument) {
  switch (d.kind) {
    case kOptIntFlagShort:
    case kOptIntFlagLong:
      // A flag can only be raised: repeating it changes nothing, and no option lowers it again.
      if (d.intTarget) *d.intTarget = 1;
      break;
    case kOptByteFlagShort:
    case kOptByteFlagLong:
      if (d.byteTarget) *d.byteTarget = 1;
      break;
    case kOptTextShort:
    case kOptTextLong:
      if (d.textTarget) *d.textTarget = argument;
      break;
    case kOptCallShort:
      if (d.callShort) d.callShort(d.key, d);
      break;
    case kOptCallLong:
      if (d.callLong) d.callLong(d.name.c_str(), d);
      break;
    case kOptCallArgShort:
      if (d.callArgShort) d.callArgShort(d.key, argument);
      break;
    case kOptCallArgLong:
      if (d.callArgLong) d.callArgLong(d.name.c_str(), argument);
      break;
    default:
      break;
  }
}

// Either mark works in either place, so "/-help" is a long option just as "--help" is. A stray
// word such as "/etc" is therefore read as the short options e, t and c, unless an option before
// it takes it as its argument.
bool startsOption(char c) { return c == '-' || c == '/'; }

}  // namespace

OptionDesc OptionDesc::flag(char key, int32_t* target) {
  OptionDesc d = make(kOptIntFlagShort, key, nullptr);
  d.intTarget = target;
  return d;
}
OptionDesc OptionDesc::flag(const char* name, int32_t* target) {
  OptionDesc d = make(kOptIntFlagLong, 0, name);
  d.intTarget = target;
  return d;
}
OptionDesc OptionDesc::byteFlag(char key, uint8_t* target) {
  OptionDesc d = make(kOptByteFlagShort, key, nullptr);
  d.byteTarget = target;
  return d;
}
OptionDesc OptionDesc::byteFlag(const char* name, uint8_t* target) {
  OptionDesc d = make(kOptByteFlagLong, 0, name);
  d.byteTarget = target;
  return d;
}
OptionDesc OptionDesc::text(char key, Str* target) {
  OptionDesc d = make(kOptTextShort, key, nullptr);
  d.textTarget = target;
  // The target is reset while the table is built, before any word is parsed, so afterwards null
  // means that the option was not given. A value set earlier is lost.
  if (target) *target = static_cast<const char*>(nullptr);
  return d;
}
OptionDesc OptionDesc::text(const char* name, Str* target) {
  OptionDesc d = make(kOptTextLong, 0, name);
  d.textTarget = target;
  if (target) *target = static_cast<const char*>(nullptr);
  return d;
}
OptionDesc OptionDesc::call(char key, OptionCallShort handler) {
  OptionDesc d = make(kOptCallShort, key, nullptr);
  d.callShort = std::move(handler);
  return d;
}
OptionDesc OptionDesc::call(const char* name, OptionCallLong handler) {
  OptionDesc d = make(kOptCallLong, 0, name);
  d.callLong = std::move(handler);
  return d;
}
OptionDesc OptionDesc::callArg(char key, OptionCallArgShort handler) {
  OptionDesc d = make(kOptCallArgShort, key, nullptr);
  d.callArgShort = std::move(handler);
  return d;
}
OptionDesc OptionDesc::callArg(const char* name, OptionCallArgLong handler) {
  OptionDesc d = make(kOptCallArgLong, 0, name);
  d.callArgLong = std::move(handler);
  return d;
}

std::string optionCommandText(const char* envValue, int argc, const char* const* argv) {
  std::string text;
  if (envValue) {
    text += envValue;
    text += ' ';
  }
  // The program name in argv[0] is skipped, and a null argv or a null entry ends the loop.
  for (int i = 1; i < argc && argv && argv[i]; ++i) {
    const char* arg = argv[i];
    // The shell has already removed its quotes, so an argument with a space gets new ones;
    // otherwise "my file" would come back from the tokenizer as two words.
    if (std::strchr(arg, ' ')) {
      text += '"';
      text += arg;
      text += "\" ";
    } else {
      text += arg;
      text += ' ';
    }
  }
  return text;
}

void parseOptionText(const std::string& commandText, const std::vector<OptionDesc>& table,
                     const OptionHandlers& handlers) {
  // The words are taken all at once: the tokenizer's quote rules do not depend on what the
  // words mean.
  std::vector<std::string> words;
  StrTok tok(commandText.c_str(), " \t\n\r");
  for (const char* w; (w = tok.next()) != nullptr;) words.emplace_back(w);

  for (size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    // Taken before i moves: it tells whether a word is left to serve as an argument.
    bool hasNext = i + 1 < words.size();
    if (word.empty() || !startsOption(word[0])) {
      if (handlers.nonOption) handlers.nonOption(word.c_str());
      continue;
    }
    // The name is everything after the two marks, so "--cfg=x" is looked up whole and does not
    // match "cfg". A lone "-" is too short for this branch and falls through to the cluster loop,
    // which finds no letters in it and does nothing.
    if (word.size() >= 2 && startsOption(word[1])) {
      const char* name = word.c_str() + 2;
      const OptionDesc* d = findLong(table, name);
      if (!d) {
        if (handlers.unknownLong) handlers.unknownLong(name);
      } else if (!d->takesArgument()) {
        apply(*d, nullptr);
      } else if (!hasNext) {
        if (handlers.missingLong) handlers.missingLong(name);
        // This was the last word, so returning skips nothing.
        return;
      } else {
        ++i;  // the next word is the argument, whatever it looks like
        apply(*d, words[i].c_str());
      }
      continue;
    }
    // A cluster of short options; an argument is never taken from the rest of the word.
    for (size_t k = 1; k < word.size(); ++k) {
      char key = word[k];
      const OptionDesc* d = findShort(table, key);
      bool last = k + 1 == word.size();
      if (!d) {
        if (handlers.unknownShort) handlers.unknownShort(key);
      } else if (!d->takesArgument()) {
        apply(*d, nullptr);
      } else if (!last) {
        // Only the last letter of a cluster can have an argument. With the program's table, "-qc
        // my.cfg" sets quiet and takes the file name, while "-cq my.cfg" reports c as lacking its
        // argument, still sets quiet, and then reports my.cfg as a stray word.
        if (handlers.missingShort) handlers.missingShort(key);
      } else if (!hasNext) {
        if (handlers.missingShort) handlers.missingShort(key);
        return;
      } else {
        // The reference word still names the cluster, as it was bound before i moved; the outer
        // loop then goes on after the argument.
        ++i;
        apply(*d, words[i].c_str());
      }
    }
  }
}

void parseOptions(int argc, const char* const* argv, const char* envName,
                  const std::vector<OptionDesc>& table, const OptionHandlers& handlers) {
  // An unset variable gives null, which adds nothing to the text.
  const char* env = envName ? std::getenv(envName) : nullptr;
  parseOptionText(optionCommandText(env, argc, argv), table, handlers);
}

}  // namespace zoClass

namespace GrandVarok {

using zoClass::OptionDesc;

// A zero key or a null name means that the option lacks that form. Each kFlag row needs a member
// pointer, because the table builder applies it unchecked; the other effects leave it null.
const VarokOption kVarokOptions[] = {
    {'?', "help", VarokOption::kHelp, nullptr},
    {'c', "cfg", VarokOption::kConfigFile, nullptr},
    {'i', "info", VarokOption::kFlag, &Parameters::info},
    {'q', "quiet", VarokOption::kFlag, &Parameters::quiet},
    {'S', nullptr, VarokOption::kFlag, &Parameters::statMode},
    {'R', nullptr, VarokOption::kFlag, &Parameters::statReset},
    {'p', "nopkt", VarokOption::kFlag, &Parameters::noPkt},
    {'r', "noren", VarokOption::kFlag, &Parameters::noRename},
    {'f', "pktinf", VarokOption::kFlag, &Parameters::pktInfo},
    {'k', "nokill", VarokOption::kFlag, &Parameters::noKill},
    {'t', "killpkt", VarokOption::kFlag, &Parameters::killPkt},
    {'h', "killpth", VarokOption::kFlag, &Parameters::killPath},
    {0, "clean", VarokOption::kClean, nullptr},
    {0, "ver", VarokOption::kVersion, nullptr},
    {0, "version", VarokOption::kVersion, nullptr},  // the name scripts ask other programs for
    {0, "url", VarokOption::kUrl, nullptr},
    {0, "dry-run", VarokOption::kFlag, &Parameters::dryRun},
    {0, "check-config", VarokOption::kFlag, &Parameters::checkOnly},
};
// Computed from the array, so a new row is counted without further change.
const size_t kVarokOptionCount = sizeof kVarokOptions / sizeof kVarokOptions[0];

OptionOutput consoleOptionOutput() {
  OptionOutput out;
  out.message = [](uint8_t colour, const std::string& text) {
    zoClass::message(colour, "%s", text.c_str());
  };
  out.screens = &consoleScreens();
  return out;
}

namespace {

constexpr uint8_t kOptionColour = 6;
constexpr uint8_t kCleanColour = 12;

// A screen option: the screen, then the end of the program without a word.
void screenAndEnd(void (*print)(ScreenWriter&), const OptionOutput& out) {
  if (out.screens) print(*out.screens);
  throw dupeEx("%s", "");
}

}  // namespace

// The entries hold addresses within params, and the clean handler refers to params itself, but out
// is copied into the handlers, so a temporary will do for it.
std::vector<OptionDesc> varokOptionTable(Parameters& params, const OptionOutput& out) {
  std::vector<OptionDesc> table;
  for (size_t i = 0; i < kVarokOptionCount; ++i) {
    const VarokOption& o = kVarokOptions[i];
    switch (o.effect) {
      case VarokOption::kFlag:
        // Both forms become separate entries with the same target, so it does not matter which one
        // is used.
        if (o.key) table.push_back(OptionDesc::flag(o.key, &(params.*o.flag)));
        if (o.name) table.push_back(OptionDesc::flag(o.name, &(params.*o.flag)));
        break;
      case VarokOption::kConfigFile:
        if (o.key) table.push_back(OptionDesc::text(o.key, &params.cfgFile));
        if (o.name) table.push_back(OptionDesc::text(o.name, &params.cfgFile));
        break;
      case VarokOption::kClean:
        // Only the long form is entered for this effect, so its row must have a name.
        table.push_back(OptionDesc::callArg(o.name, [&params, out](const char*, const char* arg) {
          params.cleanDays = decimalNumber(arg);
          // Zero, a negative number and text without leading digits all end up here. The reset
          // also undoes an earlier valid option: "--clean 30 --clean x" leaves 0, and
          // cleanDatabases then goes by the AutoClean days instead.
          if (params.cleanDays <= 0) {
            params.cleanDays = 0;
            if (out.message)
              out.message(kCleanColour,
                          zoClass::formatText(1024 + std::strlen(arg),
                                              "Incorrect clean option `%s` ignored\n", arg));
          }
        }));
        break;
      case VarokOption::kHelp:
      case VarokOption::kVersion:
      case VarokOption::kUrl: {
        void (*print)(ScreenWriter&) = o.effect == VarokOption::kHelp      ? printHelp
                                       : o.effect == VarokOption::kVersion ? printVersion
                                                                           : printUrl;
        if (o.key)
          table.push_back(OptionDesc::call(
              o.key, [print, out](char, const OptionDesc&) { screenAndEnd(print, out); }));
        if (o.name)
          table.push_back(OptionDesc::call(
              o.name, [print, out](const char*, const OptionDesc&) { screenAndEnd(print, out); }));
        break;
      }
    }
  }
  return table;
}

namespace {

// The number of single-letter insertions, removals, changes and swaps of two neighbours that
// turn a into b.
size_t editDistance(const std::string& a, const std::string& b) {
  std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
  for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (size_t i = 1; i <= a.size(); ++i)
    for (size_t j = 1; j <= b.size(); ++j) {
      size_t change = d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1);
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, change});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  return d[a.size()][b.size()];
}

}  // namespace

const char* nearLongOption(const std::string& word) {
  const char* best = nullptr;
  size_t bestDistance = 3;
  for (size_t i = 0; i < kVarokOptionCount; ++i) {
    const char* name = kVarokOptions[i].name;
    if (!name) continue;
    size_t distance = editDistance(word, name);
    if (distance < bestDistance) {
      best = name;
      bestDistance = distance;
    }
  }
  return best;
}

zoClass::OptionHandlers varokOptionHandlers(const OptionOutput& out) {
  auto say = [out](std::string text) {
    if (out.message) out.message(kOptionColour, text);
  };
  auto withName = [](const char* fmt, const char* name) {
    return zoClass::formatText(1024 + std::strlen(name), fmt, name);
  };
  zoClass::OptionHandlers h;
  h.unknownShort = [say](char key) {
    say(zoClass::formatText(64, "Unknown option `%c` ignored\n", key));
  };
  // A long option mistyped would run the real job without it (a dry run that cuts dupes): the
  // program stops before anything is touched.
  h.unknownLong = [say, withName](const char* name) {
    if (const char* meant = nearLongOption(name))
      throw dupeEx("Unknown option `%s`: did you mean `--%s`? Nothing was done", name, meant);
    say(withName("Unknown option `%s` ignored\n", name));
  };
  h.missingShort = [say](char key) {
    say(zoClass::formatText(64, "Option `%c` required argument - ignored\n", key));
  };
  h.missingLong = [say, withName](const char* name) {
    say(withName("Option `%s` required argument - ignored\n", name));
  };
  h.nonOption = [say, withName](const char* name) {
    say(withName("Unknown option `%s` ignored\n", name));
  };
  return h;
}

// Building the table sets params.cfgFile to null, so a default for it has to be filled in after
// this call, not before.
void readOptions(Parameters& params, int argc, const char* const* argv, const OptionOutput& out) {
  zoClass::parseOptions(argc, argv, "VAROKOPT", varokOptionTable(params, out),
                        varokOptionHandlers(out));
}

}  // namespace GrandVarok

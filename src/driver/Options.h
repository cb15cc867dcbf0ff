// Options: the class library's general option reader, driven by a table of descriptors and five
// message handlers, and the program's own option table on top of it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "lib/Str.h"

namespace zoClass {

// The kind of a descriptor is its action times 8 plus its form: form 1 is a short option (one
// character after - or /), form 2 a long one (a name after -- or //).
enum OptionKind : uint8_t {
  kOptIntFlagShort = 1,  // the 32-bit integer at the target becomes 1
  kOptIntFlagLong = 2,
  kOptCallShort = 9,   // the handler gets the character and the descriptor
  kOptCallLong = 18,   // the handler gets the name and the descriptor
  kOptTextShort = 25,  // the text slot receives a copy of the argument
  kOptTextLong = 26,
  kOptCallArgShort = 33,   // the handler gets the character and the argument
  kOptCallArgLong = 42,    // the handler gets the name and the argument
  kOptByteFlagShort = 49,  // the byte at the target becomes 1
  kOptByteFlagLong = 50,
};

struct OptionDesc;
using OptionCallShort = std::function<void(char key, const OptionDesc& desc)>;
using OptionCallLong = std::function<void(const char* name, const OptionDesc& desc)>;
using OptionCallArgShort = std::function<void(char key, const char* argument)>;
using OptionCallArgLong = std::function<void(const char* name, const char* argument)>;

// One option the reader knows. Short options are found by their character, long ones by their
// whole name; both compare case-sensitively. Only the target that fits the kind is used.
struct OptionDesc {
  uint8_t kind = 0;
  char key = 0;      // short forms
  std::string name;  // long forms
  int32_t* intTarget = nullptr;
  uint8_t* byteTarget = nullptr;
  Str* textTarget = nullptr;
  OptionCallShort callShort;
  OptionCallLong callLong;
  OptionCallArgShort callArgShort;
  OptionCallArgLong callArgLong;

  bool isLong() const { return (kind & 7) == 2; }
  bool takesArgument() const {
    int action = kind >> 3;
    return action == 3 || action == 4 || action == 5;
  }

  static OptionDesc flag(char key, int32_t* target);
  static OptionDesc flag(const char* name, int32_t* target);
  static OptionDesc byteFlag(char key, uint8_t* target);
  static OptionDesc byteFlag(const char* name, uint8_t* target);
  // A text option makes its slot absent when the descriptor is built.
  static OptionDesc text(char key, Str* target);
  static OptionDesc text(const char* name, Str* target);
  static OptionDesc call(char key, OptionCallShort handler);
  static OptionDesc call(const char* name, OptionCallLong handler);
  static OptionDesc callArg(char key, OptionCallArgShort handler);
  static OptionDesc callArg(const char* name, OptionCallArgLong handler);
};

// What the reader says about words it cannot use. A handler may end reading by throwing; the
// reader does not catch, so the words after it are never read.
struct OptionHandlers {
  std::function<void(char key)> unknownShort;
  std::function<void(const char* name)> unknownLong;  // the name after the two lead characters
  std::function<void(char key)> missingShort;         // a short option without its argument
  std::function<void(const char* name)> missingLong;  // a long option without its argument
  std::function<void(const char* word)> nonOption;    // a word that begins with neither - nor /
};

// The one command text the options are read from: the value of the environment variable (when
// set) and a blank, then every argument after the program name followed by a blank, an argument
// that holds a blank being put in double quotes. envValue null means the variable is not set.
std::string optionCommandText(const char* envValue, int argc, const char* const* argv);

// Splits commandText with StrTok at blank, tab, LF and CR (double quotes group) and acts on every
// word by the table. Never fails on its own: bad words go to the handlers and are skipped.
void parseOptionText(const std::string& commandText, const std::vector<OptionDesc>& table,
                     const OptionHandlers& handlers);

// The environment variable envName, then the command line.
void parseOptions(int argc, const char* const* argv, const char* envName,
                  const std::vector<OptionDesc>& table, const OptionHandlers& handlers);

}  // namespace zoClass

namespace GrandVarok {

struct Parameters;
class ScreenWriter;

using zoClass::decimalNumber;  // lib/Str.h

// One option of the program as the help screen lists it; expanded into one or two descriptors.
struct VarokOption {
  enum Effect : uint8_t { kFlag, kConfigFile, kClean, kHelp, kVersion, kUrl };
  char key;          // 0: no short form
  const char* name;  // null: no long form
  Effect effect;
  int32_t Parameters::*flag;  // for kFlag
};

// Every option the program knows.
extern const VarokOption kVarokOptions[];
extern const size_t kVarokOptionCount;

// Where the option reader's output goes: the messages (with their colour) and the screens. The
// program's goes to the console by the message output rule.
struct OptionOutput {
  std::function<void(uint8_t colour, const std::string& text)> message;
  ScreenWriter* screens = nullptr;
};
OptionOutput consoleOptionOutput();

// The descriptors of kVarokOptions acting on params, and the program's message handlers.
std::vector<zoClass::OptionDesc> varokOptionTable(Parameters& params, const OptionOutput& out);
// The long option within two edits (letters inserted, removed, changed or two swapped) of word,
// the nearest first in table order; null when none is that near.
const char* nearLongOption(const std::string& word);
// An unknown long option near a known one (nearLongOption) throws dupeEx: a mistyped
// --dry-run must not run the real job. Other unknown words are reported and skipped.
zoClass::OptionHandlers varokOptionHandlers(const OptionOutput& out);

// Reads VAROKOPT and then the command line into params. The help, version and URL options print
// their screen and throw a dupeEx with an empty message.
void readOptions(Parameters& params, int argc, const char* const* argv, const OptionOutput& out);

}  // namespace GrandVarok

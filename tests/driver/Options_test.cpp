/*
 * Runs option reading from raw words to settings. optionCommandText joins the environment text and
 * the arguments into one string, and parseOptionText splits that again and acts through a
 * descriptor table and a set of handlers. Ordinary mistakes become coloured messages and reading
 * goes on, while a dupeEx ends it: with empty text after a screen, with an explanation after a
 * near miss. Most tests use the program's own table; one builds its own to reach the remaining
 * descriptor kinds.
 */
#include "driver/Options.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "driver/Parameters.h"
#include "driver/ParametersText.h"
#include "driver/Screens.h"
#include "lib/dupeEx.h"

using namespace GrandVarok;
using zoClass::OptionDesc;

namespace {

// Collects the screens as plain text.
class ScreenText : public ScreenWriter {
 public:
  void text(const std::string& piece) override { out += piece; }
  // Colour changes are dropped, so that a phrase searched for in a screen is not broken up by
  // them.
  void foreground(uint8_t) override {}
  std::string out;
};

// What one reading of the options did: the settings, the messages with their colours, which
// screen was printed, and whether reading ended silently.
struct Outcome {
  std::string params;
  std::string messages;  // each as "<colour>text"
  std::string screen;
  bool ended = false;
};

// Reads one set of words into fresh settings. The table and handlers write into p, o and screens,
// so these locals are declared first and outlive the parse. argv begins with a program name
// because optionCommandText leaves the first entry out.
Outcome readWords(const char* env, const std::vector<std::string>& args) {
  Parameters p;
  Outcome o;
  ScreenText screens;
  OptionOutput out;
  out.message = [&o](uint8_t colour, const std::string& text) {
    o.messages += "<" + std::to_string(colour) + ">" + text;
  };
  out.screens = &screens;
  std::vector<const char*> argv = {"varok"};
  for (const auto& a : args) argv.push_back(a.c_str());
  try {
    zoClass::parseOptionText(
        zoClass::optionCommandText(env, static_cast<int>(argv.size()), argv.data()),
        varokOptionTable(p, out), varokOptionHandlers(out));
  } catch (const dupeEx& e) {
    // Empty text marks the silent end after a screen. A near miss carries a message and would fail
    // here, so such words belong in the test that expects one.
    EXPECT_STREQ(e.what(), "");
    o.ended = true;
  }
  o.params = drivertest::parametersText(p);
  // Each screen is known by a phrase of its own. Output with none of them gives "?", which no row
  // expects, so a stray print fails the test instead of passing unnoticed.
  if (screens.out.find("Available options are:") != std::string::npos)
    o.screen = "help";
  else if (screens.out.find("Compiled ") != std::string::npos)
    o.screen = "version";
  else if (screens.out.find("For latest version") != std::string::npos)
    o.screen = "url";
  else if (!screens.out.empty())
    o.screen = "?";
  return o;
}

}  // namespace

TEST(OptionsTest, WordsGiveSettingsAndMessages) {
  // Settings left at their defaults do not appear in params. In the "/tmp" row the slash opens a
  // cluster like a dash: t sets killPkt, m is unknown, p sets noPkt. After "--clean 30 --clean x"
  // cleanDays is gone from the text, so a bad value also undoes an earlier good one. "12days"
  // counts as 12 because the number ends at the first other character, and a number too large
  // becomes 2147483647 instead of being refused.
  struct Row {
    const char* env;  // VAROKOPT, or null when not set
    std::vector<std::string> args;
    const char* params;
    const char* messages;
  } cases[] = {
      {nullptr, {}, "", ""},
      {nullptr, {"-SR"}, "statMode=1 statReset=1", ""},
      {nullptr, {"-qi"}, "quiet=1 info=1", ""},
      {nullptr, {"-prfkth"}, "noKill=1 noPkt=1 noRename=1 pktInfo=1 killPath=1 killPkt=1", ""},
      {nullptr,
       {"--quiet", "--info", "--nopkt", "--noren", "--pktinf", "--nokill", "--killpkt",
        "--killpth"},
       "quiet=1 info=1 noKill=1 noPkt=1 noRename=1 pktInfo=1 killPath=1 killPkt=1",
       ""},
      // No blank after -c: a cluster of eight options, and no argument from the same word.
      {nullptr,
       {"-cfoo.cfg"},
       "pktInfo=1",
       "<6>Option `c` required argument - ignored\n<6>Unknown option `o` ignored\n"
       "<6>Unknown option `o` ignored\n<6>Unknown option `.` ignored\n"
       "<6>Option `c` required argument - ignored\n<6>Unknown option `g` ignored\n"},
      {nullptr,
       {"-ci", "x"},
       "info=1",
       "<6>Option `c` required argument - ignored\n<6>Unknown option `x` ignored\n"},
      {nullptr, {"-i", "-c"}, "info=1", "<6>Option `c` required argument - ignored\n"},
      {nullptr, {"--clean"}, "", "<6>Option `clean` required argument - ignored\n"},
      {nullptr, {"-q", "--cfg"}, "quiet=1", "<6>Option `cfg` required argument - ignored\n"},
      // The word after an option that takes an argument is its argument, whatever it is.
      {nullptr, {"--clean", "--info"}, "", "<12>Incorrect clean option `--info` ignored\n"},
      {nullptr, {"-c", "-i"}, "cfgFile=-i", ""},
      {nullptr, {"--clean", "30"}, "cleanDays=30", ""},
      {nullptr, {"--clean", "0"}, "", "<12>Incorrect clean option `0` ignored\n"},
      {nullptr, {"--clean", "abc"}, "", "<12>Incorrect clean option `abc` ignored\n"},
      {nullptr, {"--clean", "-5"}, "", "<12>Incorrect clean option `-5` ignored\n"},
      {nullptr, {"--clean", "12days"}, "cleanDays=12", ""},
      {nullptr, {"--clean", "99999999999999999999"}, "cleanDays=2147483647", ""},
      {nullptr, {"--clean", "30", "--clean", "x"}, "", "<12>Incorrect clean option `x` ignored\n"},
      {nullptr, {"--frobnicate"}, "", "<6>Unknown option `frobnicate` ignored\n"},
      {nullptr, {"-x", "-I"}, "", "<6>Unknown option `x` ignored\n<6>Unknown option `I` ignored\n"},
      {nullptr, {"--"}, "", "<6>Unknown option `` ignored\n"},
      {nullptr, {"-", "/"}, "", ""},
      {nullptr, {"foo"}, "", "<6>Unknown option `foo` ignored\n"},
      {nullptr, {"/tmp"}, "noPkt=1 killPkt=1", "<6>Unknown option `m` ignored\n"},
      {nullptr, {"/c", "/tmp"}, "cfgFile=/tmp", ""},
      {nullptr, {"//cfg", "a.cfg", "/-info"}, "cfgFile=a.cfg info=1", ""},
      // VAROKOPT comes first, so the command line wins for values; flags add up.
      {"-c a.cfg -q", {"-c", "b.cfg"}, "cfgFile=b.cfg quiet=1", ""},
      {"", {"-i"}, "info=1", ""},
      {"-c \"my dir/a.cfg\"", {}, "cfgFile=my dir/a.cfg", ""},
      // An argument with a blank is quoted and so stays one word; a tab still splits.
      {nullptr, {"-c", "/my dir/v.cfg"}, "cfgFile=/my dir/v.cfg", ""},
      {nullptr, {"-c", "a\tb.cfg"}, "cfgFile=a", "<6>Unknown option `b.cfg` ignored\n"},
      {nullptr, {"-c", "two\nlines"}, "cfgFile=two", "<6>Unknown option `lines` ignored\n"},
      // An empty argument adds only a blank, so it is no word at all.
      {nullptr, {"", "-i", ""}, "info=1", ""},
      {nullptr, {"-c", "", "x.cfg"}, "cfgFile=x.cfg", ""},
      // A quote inside a word ends it and starts a quoted word.
      {nullptr, {"-i\"q\""}, "info=1", "<6>Unknown option `q` ignored\n"},
  };
  for (const Row& row : cases) {
    // Keeps an unset VAROKOPT, shown as "|", apart from an empty one, shown as "VAROKOPT= |".
    std::string trace = row.env ? std::string("VAROKOPT=") + row.env + " |" : "|";
    for (const auto& a : row.args) trace += " [" + a + "]";
    SCOPED_TRACE(trace);
    Outcome o = readWords(row.env, row.args);
    EXPECT_EQ(o.params, row.params);
    EXPECT_EQ(o.messages, row.messages);
    EXPECT_FALSE(o.ended);
    EXPECT_EQ(o.screen, "");
  }
}

// A long option mistyped (within two edits of one: a letter more, less, another, or two
// swapped; the case counts) stops the reading, naming the option that was meant.
TEST(OptionsTest, ANearMissOfALongOptionStops) {
  // "dry_run" has one letter replaced, "verison" has two swapped, "killpktt" has one too many and
  // "norn" lacks one. The check is not part of parseOptionText itself: with the handlers of
  // EveryKindOfDescriptorActs, "--Byte" is merely reported as unknown although "byte" is in the
  // table.
  struct Row {
    const char* word;
    const char* meant;
  } cases[] = {
      {"--dryrun", "dry-run"},           {"--dry_run", "dry-run"},
      {"--chek-config", "check-config"}, {"--checkconfig", "check-config"},
      {"--verison", "version"},          {"--Help", "help"},
      {"--killpktt", "killpkt"},         {"--norn", "noren"},
  };
  for (const Row& row : cases) {
    SCOPED_TRACE(row.word);
    Parameters p;
    OptionOutput out;
    std::vector<const char*> argv = {"varok", "-q", row.word, "-i"};
    try {
      zoClass::parseOptionText(zoClass::optionCommandText(nullptr, 4, argv.data()),
                               varokOptionTable(p, out), varokOptionHandlers(out));
      ADD_FAILURE() << "not stopped";
    } catch (const dupeEx& e) {
      // row.word + 2 steps over the two dashes, since the message names the option without them.
      EXPECT_EQ(std::string(e.what()), std::string("Unknown option `") + (row.word + 2) +
                                           "`: did you mean `--" + row.meant +
                                           "`? Nothing was done");
    }
    EXPECT_EQ(p.info, 0);  // nothing after it was read
  }
}

TEST(OptionsTest, TheFirstScreenOptionEndsReading) {
  // What came before the screen option stays in force and what follows is not read. "-x --ver -y
  // -i" thus reports x but not y, and leaves info unset. The same holds inside a cluster: in
  // "-q?i" the q takes effect, the question mark prints the help, and the i is not reached.
  struct Row {
    std::vector<std::string> args;
    const char* screen;
    const char* params;
    const char* messages;
  } cases[] = {
      {{"--help"}, "help", "", ""},
      {{"-?"}, "help", "", ""},
      {{"-q?i"}, "help", "quiet=1", ""},
      {{"--ver"}, "version", "", ""},
      {{"--version"}, "version", "", ""},
      {{"--version", "--help"}, "version", "", ""},
      {{"--url"}, "url", "", ""},
      {{"--help", "--ver"}, "help", "", ""},
      {{"--ver", "--help"}, "version", "", ""},
      {{"-x", "--ver", "-y", "-i"}, "version", "", "<6>Unknown option `x` ignored\n"},
      {{"-i", "--url", "-q"}, "url", "info=1", ""},
  };
  for (const Row& row : cases) {
    std::string trace;
    for (const auto& a : row.args) trace += " [" + a + "]";
    SCOPED_TRACE(trace);
    Outcome o = readWords(nullptr, row.args);
    EXPECT_TRUE(o.ended);
    EXPECT_EQ(o.screen, row.screen);
    EXPECT_EQ(o.params, row.params);
    EXPECT_EQ(o.messages, row.messages);
  }
}

TEST(OptionsTest, CommandTextQuotesArgumentsWithBlanks) {
  const char* argv[] = {"varok", "-c", "a b", "", "x\ty", "q\"uote"};
  // Each argument is followed by a blank, so the empty one leaves two blanks in a row. Only the
  // argument with a blank gets quotes; the tab and the inner quote pass through unchanged.
  EXPECT_EQ(zoClass::optionCommandText(nullptr, 6, argv), "-c \"a b\"  x\ty q\"uote ");
  EXPECT_EQ(zoClass::optionCommandText("-i", 1, argv), "-i ");
  // An empty environment text still adds its separating blank, unlike a null one. The count of 2
  // limits reading to "-c", though argv holds more.
  EXPECT_EQ(zoClass::optionCommandText("", 2, argv), " -c ");
}

// The kinds the program's own table does not use.
TEST(OptionsTest, EveryKindOfDescriptorActs) {
  // The descriptors keep pointers to these variables and the lambdas capture calls by reference,
  // so all of them must outlive the table.
  uint8_t shortByte = 0, longByte = 0;
  std::string calls;
  zoClass::Str text("old");
  std::vector<OptionDesc> table = {
      OptionDesc::byteFlag('b', &shortByte),
      OptionDesc::byteFlag("byte", &longByte),
      OptionDesc::call('k',
                       [&](char key, const OptionDesc& d) {
                         // The kind is checked inside the callback: a descriptor of another kind
                         // would write "?" and spoil the expected text.
                         calls += std::string("k:") + key +
                                  (d.kind == zoClass::kOptCallShort ? "9 " : "? ");
                       }),
      OptionDesc::call("call",
                       [&](const char* name, const OptionDesc& d) {
                         calls +=
                             std::string(name) + (d.kind == zoClass::kOptCallLong ? ":18 " : ":? ");
                       }),
      OptionDesc::callArg(
          'a',
          [&](char key, const char* arg) { calls += std::string("a:") + key + "=" + arg + " "; }),
      OptionDesc::callArg(
          "arg",
          [&](const char* name, const char* arg) { calls += std::string(name) + "=" + arg + " "; }),
      OptionDesc::text("text", &text),
  };
  EXPECT_TRUE(text.absent());  // building a text descriptor empties its slot
  // The kinds are compared as plain numbers, so renumbering the enumeration fails here even if the
  // parser still works.
  EXPECT_EQ(table[0].kind, 49);
  EXPECT_EQ(table[1].kind, 50);
  EXPECT_EQ(table[4].kind, 33);
  EXPECT_EQ(table[5].kind, 42);
  EXPECT_EQ(table[6].kind, 26);

  std::string unknown;
  zoClass::OptionHandlers h;
  h.unknownShort = [&](char key) { unknown += std::string("s:") + key + " "; };
  h.unknownLong = [&](const char* name) { unknown += std::string("l:") + name + " "; };
  h.nonOption = [&](const char* word) { unknown += std::string("w:") + word + " "; };
  // "-kb" calls back for k and then sets the flag for b, so one cluster can mix kinds. "--text" is
  // given twice and the later value, "u", remains. "-B" and "--Byte" differ from table entries
  // only by case and must reach the unknown handlers, and the bare word goes to nonOption.
  zoClass::parseOptionText("-kb --call -a 1 --arg two --text t --text u --byte -B --Byte word",
                           table, h);
  EXPECT_EQ(shortByte, 1);
  EXPECT_EQ(longByte, 1);
  EXPECT_EQ(calls, "k:k9 call:18 a:a=1 arg=two ");
  EXPECT_EQ(text.str(), "u");
  EXPECT_EQ(unknown, "s:B l:Byte w:word ");
}

TEST(OptionsTest, DecimalNumberIsTheUsualConversionClamped) {
  // Leading blanks and tabs are skipped, one sign is accepted, and digits count up to the first
  // other character. The sign must touch the digits, so " - 5" gives 0. Clamping goes by value and
  // not by length: the long row of zeros before 42 still gives 42, while 2147483648 is held at
  // INT32_MAX. Text without a number gives 0, just as null does.
  struct Row {
    const char* text;
    int32_t value;
  } cases[] = {
      {"42", 42},
      {"  \t42", 42},
      {"+7", 7},
      {"-3", -3},
      {"12abc", 12},
      {"abc", 0},
      {"", 0},
      {"-", 0},
      {" - 5", 0},
      {"2147483647", INT32_MAX},
      {"2147483648", INT32_MAX},
      {"-2147483648", INT32_MIN},
      {"-99999999999999999999", INT32_MIN},
      {"00000000000000000000000000000042", 42},
  };
  for (const Row& row : cases) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(decimalNumber(row.text), row.value);
  }
  EXPECT_EQ(decimalNumber(nullptr), 0);
}

/*
 * Checks what the help, address and version screens print, both as bare text and with their colour
 * changes. helpMarkup and urlMarkup build a markup string for a set of glyphs and build settings,
 * and printMarkup turns it into calls on a ScreenWriter, here a recorder. The expected screens are
 * written out in full, so a change of wording, padding or frame in the program needs the same
 * change here. The markup rules themselves are tested last, on short strings.
 */
#include "driver/Screens.h"

#include <gtest/gtest.h>

#include <string>

#include "lib/zoConsole.h"

using namespace GrandVarok;

namespace {

// Records a screen as plain text, and as text with every change of the foreground written in
// braces.
class Recorder : public ScreenWriter {
 public:
  // Text goes into both records and a colour only into tagged, so plain shows the layout as the
  // user sees it and tagged shows where each colour begins.
  void text(const std::string& piece) override {
    plain += piece;
    tagged += piece;
  }
  void foreground(uint8_t colour) override {
    tagged += "{" + std::to_string(colour) + "}";
    current = colour;
  }
  std::string plain, tagged;
  // Starts at 7, the colour the screens return to. A final value of 7 therefore means that no
  // other colour was left switched on.
  int current = 7;
};

Recorder printed(const std::string& markup) {
  Recorder r;
  printMarkup(markup, r);
  return r;
}

// Nothing is filled in, so the screens must show their "not set in this build" wording.
const BuildSettings kUnset{};
// In order: the maker, the page for the latest version, the home page, the FidoNet address and the
// e-mail address, as kUrlScreenSet shows them.
const BuildSettings kSet{"Jan Maker", "https://example.org/varok/", "https://example.org/",
                         "2:5020/9999", "jan@example.org"};

// Also the source of the ASCII screen in HelpScreenInAscii, which swaps the frame glyphs in a
// copy. A glyph newly used here must be added to the replacements there.
const char kHelpScreen[] =
    "  Varok, the FidoNet dupe checker (maker's name not set in this build)\n"
    "Available options are:         Options are case-sensitive!\n"
    " ┌─────────────────┬───────────────────────────────────────────────────────┐\n"
    " │ Options         │Description                                            │\n"
    " ╞═════════════════╪═══════════════════════════════════════════════════════╡\n"
    " │ --help     -?   │ this help screen                                      │\n"
    " │ --cfg config    │ defines configuration file                            │\n"
    " │ -c    config    │                                                       │\n"
    " ├─────────────────┼───────────────────────────────────────────────────────┤\n"
    " │ --info     -i   │ output detailed information                           │\n"
    " │ --quiet    -q   │ suppress output                                       │\n"
    " │ -S[R]           │ get statistics [& reset]. Other options are ignored   │\n"
    " ├─────────────────┼───────────────────────────────────────────────────────┤\n"
    " │ --nopkt    -p   │ don't check packet dupes                              │\n"
    " │ --noren    -r   │ don't rename dupe packets to .dup                     │\n"
    " │ --pktinf   -f   │ write packet info to varok messages                   │\n"
    " │ --nokill   -k   │ don't kill dupes (for debug purposes)                 │\n"
    " │ --killpkt  -t   │ kill packet dupes (silently)                          │\n"
    " │ --killpth  -h   │ kill dupes with the same path (silently; be careful!) │\n"
    " │ --clean NNN     │ clean database (deletes records older then NNN days)  │\n"
    " ├─────────────────┼───────────────────────────────────────────────────────┤\n"
    " │ --ver           │ version of this program                               │\n"
    " │ --url           │ where you can find latest version of this program     │\n"
    " ├─────────────────┼───────────────────────────────────────────────────────┤\n"
    " │ --dry-run       │ tell what a run would do, and change nothing          │\n"
    " │ --check-config  │ check the configuration, and do nothing else          │\n"
    " │ --version       │ version of this program, as --ver                     │\n"
    " └─────────────────┴───────────────────────────────────────────────────────┘\n";

const char kUrlScreenUnset[] =
    "┌──────────────────────┬────────────────────────────────────────────────────┐\n"
    "│ For latest version   │                                                    │\n"
    "│ of this program check│ not set in this build                              │\n"
    "├──────────────────────┼────────────────────────────────────────────────────┤\n"
    "│ Author's home page   │ not set in this build                              │\n"
    "│             FidoNet: │ not set in this build                              │\n"
    "│              E-mail: │ not set in this build                              │\n"
    "└──────────────────────┴────────────────────────────────────────────────────┘\n";

const char kUrlScreenSet[] =
    "┌──────────────────────┬────────────────────────────────────────────────────┐\n"
    "│ For latest version   │                                                    │\n"
    "│ of this program check│ https://example.org/varok/                         │\n"
    "├──────────────────────┼────────────────────────────────────────────────────┤\n"
    "│ Author's home page   │ https://example.org/                               │\n"
    "│             FidoNet: │ 2:5020/9999                                        │\n"
    "│              E-mail: │ jan@example.org                                    │\n"
    "└──────────────────────┴────────────────────────────────────────────────────┘\n";

// Characters, not bytes: a UTF-8 continuation byte takes no column.
size_t columns(const std::string& line) {
  size_t n = 0;
  // The top two bits of a continuation byte are 10. The frame glyph "│" is the bytes E2 94 82: E2
  // counts, 94 and 82 do not, so it adds one column.
  for (unsigned char c : line) n += (c & 0xC0) != 0x80;
  return n;
}

}  // namespace

TEST(ScreensTest, HelpScreenText) {
  Recorder r = printed(helpMarkup(zoClass::platform::Glyphs::kUtf8, kUnset));
  EXPECT_EQ(r.plain, kHelpScreen);
  EXPECT_EQ(r.current, 7);
  // Every row of the box is 76 characters wide.
  size_t start = r.plain.find(" ┌");
  // The search starts at the top border, which leaves out the two heading lines as they are not
  // part of the box. The text ends in a newline, so the last row is measured too before find gives
  // up.
  for (size_t end; (end = r.plain.find('\n', start)) != std::string::npos; start = end + 1)
    EXPECT_EQ(columns(r.plain.substr(start, end - start)), 76u)
        << r.plain.substr(start, end - start);
}

// Without UTF-8 the frame is drawn in ASCII, and is the same screen otherwise.
TEST(ScreensTest, HelpScreenInAscii) {
  std::string ascii = printed(helpMarkup(zoClass::platform::Glyphs::kAscii, kUnset)).plain;
  EXPECT_EQ(ascii.substr(ascii.find(" +"), 4), " +--");
  // No byte may reach 0x80, so a frame glyph left unconverted fails here, whatever its position.
  for (char c : ascii) EXPECT_LT(static_cast<unsigned char>(c), 0x80) << ascii;
  std::string drawn = kHelpScreen;
  // Corners and junctions all become "+". Each glyph takes three bytes in UTF-8, hence the length
  // 3 in the replacements, and each loop ends because the ASCII character put in cannot match the
  // glyph again.
  for (const char* glyph : {"┌", "┐", "└", "┘", "├", "┤", "┬", "┴", "┼", "╞", "╪", "╡"})
    for (size_t at; (at = drawn.find(glyph)) != std::string::npos;) drawn.replace(at, 3, "+");
  for (size_t at; (at = drawn.find("─")) != std::string::npos;) drawn.replace(at, 3, "-");
  for (size_t at; (at = drawn.find("═")) != std::string::npos;) drawn.replace(at, 3, "=");
  for (size_t at; (at = drawn.find("│")) != std::string::npos;) drawn.replace(at, 3, "|");
  EXPECT_EQ(ascii, drawn);
}

TEST(ScreensTest, HelpScreenColours) {
  std::string tagged = printed(helpMarkup(zoClass::platform::Glyphs::kUtf8, kSet)).tagged;
  // Fragments with the colour changes in braces. The padding follows the closing {7} and is as
  // wide as in the plain screen, so colours must not be counted as columns. Each piece is searched
  // for on its own, so their order is not checked.
  const char* pieces[] = {
      "  {12}Varok, the FidoNet dupe checker{13} by Jan Maker{7}\n",
      "Available options are:         {15}Options are case-sensitive!{7}\n",
      " │ {13}Options{7}         │{13}Description{7}           ",
      " │ {15}--help     -?{7}   │ this help screen ",
      " │ {15}-c    config{7}    │                 ",
      "│ don't rename dupe packets to {3}.dup{7}                     │",
      "│ kill dupes with the same path (silently; {12}be careful!{7}) │",
  };
  for (const char* piece : pieces) {
    SCOPED_TRACE(piece);
    EXPECT_NE(tagged.find(piece), std::string::npos) << tagged;
  }
}

TEST(ScreensTest, UrlScreenText) {
  EXPECT_EQ(printed(urlMarkup(zoClass::platform::Glyphs::kUtf8, kUnset)).plain, kUrlScreenUnset);
  Recorder set = printed(urlMarkup(zoClass::platform::Glyphs::kUtf8, kSet));
  EXPECT_EQ(set.plain, kUrlScreenSet);
  // The address alone is coloured, and the blanks that fill the cell come after the return to 7.
  EXPECT_NE(set.tagged.find("│ {13}2:5020/9999{7}      "), std::string::npos) << set.tagged;
  // A value the markup cannot carry is shown with '?' for those characters.
  BuildSettings odd = kSet;
  // The percent sign separates colours in the markup, so it would shift everything after it. It
  // and the quote each become one '?', which keeps the length of the value and so the right edge
  // of the box.
  odd.home = "https://example.org/a%20b\"c";
  EXPECT_NE(printed(urlMarkup(zoClass::platform::Glyphs::kUtf8, odd))
                .plain.find("│ https://example.org/a?20b?c    "),
            std::string::npos);
}

TEST(ScreensTest, VersionScreenText) {
  Recorder r;
  printVersion(r);
  // Put together from this file's own date and compiler macros, so it matches when the tested line
  // carries the same date and compiler. The minor number is padded to two digits: 13, 2 and 0 give
  // "13.02 (rev. 0)".
  std::string compiled = "Compiled " __DATE__ " using GNU C++ " + std::to_string(__GNUC__) + "." +
                         (__GNUC_MINOR__ < 10 ? "0" : "") + std::to_string(__GNUC_MINOR__) +
                         " (rev. " + std::to_string(__GNUC_PATCHLEVEL__) + ")";
  EXPECT_EQ(compiledLine(), compiled);
  // Without an argument the line depends on the build, so it is taken as it comes; the exact
  // wording is checked below with kUnset and kSet.
  std::string first = versionLine();
  EXPECT_EQ(r.tagged, "{15}" + first + "\n" + compiled + "{7}\n");
  EXPECT_EQ(versionLine(kUnset), "Varok (maker's name not set in this build), version 2.01.02");
  EXPECT_EQ(versionLine(kSet), "Varok by Jan Maker, version 2.01.02");
}

TEST(ScreensTest, MarkupQuirks) {
  // Pieces between percent signs are in turn text and colour. "a%12%red%7%b" is text a, colour 12,
  // text red, colour 7, text b, and the end adds a last {7} even for empty markup. A colour that
  // is no number, such as "off", becomes 0, and 29 comes out as 13, which is 16 less. A percent
  // sign at the very end adds no colour.
  struct Row {
    const char* markup;
    const char* tagged;
  } cases[] = {
      {"plain", "plain{7}"},
      {"a%12%red%7%b", "a{12}red{7}b{7}"},
      // A leading percent sign is skipped and the pairing shifts: 12 is text, red a colour.
      {"%12%red", "12{0}{7}"},
      // "%%" is no escape: a run of percent signs is one separator.
      {"50%%off", "50{0}{7}"},
      {"x%29%y", "x{13}y{7}"},
      {"x%", "x{7}"},
      {"", "{7}"},
  };
  for (const Row& row : cases) {
    SCOPED_TRACE(row.markup);
    EXPECT_EQ(printed(row.markup).tagged, row.tagged);
  }
}

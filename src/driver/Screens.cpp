#include "driver/Screens.h"

#include <string>

#include "driver/Options.h"
#include "lib/Str.h"
#include "lib/zoConsole.h"
#include "lib/zoExcept.h"
#include "platform/platform.h"

namespace GrandVarok {

using zoClass::theConsole;
using zoClass::zoConsole;

namespace {

class ConsoleScreenWriter : public ScreenWriter {
 public:
  void text(const std::string& piece) override {
    if (zoClass::platform::stdoutIsConsole()) {
      zoConsole& console = theConsole();
      console.print("%s", piece.c_str());
      console.video().flush();
    } else {
      zoClass::platform::writeStdout(piece.data(), piece.size());
      zoClass::platform::flushStdout();
    }
  }
  void foreground(uint8_t colour) override {
    // Off the console the colour is kept but plays no part; the console is not even made.
    uint8_t& current = zoClass::platform::stdoutIsConsole() ? theConsole().colour : plainColour_;
    current = static_cast<uint8_t>((current & 0xF0) | (colour & 0x0F));
  }

 private:
  uint8_t plainColour_ = 7;
};

// Code page 437 frame characters.
constexpr char kH = '\xC4', kV = '\xB3';  // single lines
constexpr char kTopLeft = '\xDA', kTopTee = '\xC2', kTopRight = '\xBF';
constexpr char kLeftTee = '\xC3', kCross = '\xC5', kRightTee = '\xB4';
constexpr char kBottomLeft = '\xC0', kBottomTee = '\xC1', kBottomRight = '\xD9';
constexpr char kH2 = '\xCD';  // double horizontal
constexpr char kLeftTee2 = '\xC6', kCross2 = '\xD8', kRightTee2 = '\xB5';

// Builds marked-up text row by row, counting the columns of each row so that cells can be
// padded. Colour numbers are only written where they change, and never two in a row (the
// markup cannot hold an empty text piece between them).
class Markup {
 public:
  explicit Markup(zoClass::platform::Glyphs set) : glyphs_(set) {}

  Markup& text(const std::string& piece) {
    if (piece.empty()) return *this;
    out_ += piece;
    column_ += static_cast<int>(piece.size());
    markerAt_ = std::string::npos;
    return *this;
  }
  // Frame characters in code page 437, one column each whatever their encoding.
  Markup& frame(const std::string& cp437) {
    if (cp437.empty()) return *this;
    out_ += zoClass::glyphs(cp437.c_str(), glyphs_);
    column_ += static_cast<int>(cp437.size());
    markerAt_ = std::string::npos;
    return *this;
  }
  Markup& colour(int c) {
    if (c == colour_) return *this;
    if (markerAt_ != std::string::npos) out_.resize(markerAt_);
    if (markerAt_ != std::string::npos && c == markerFrom_) {
      colour_ = c;  // the change taken back is no change at all
      markerAt_ = std::string::npos;
      return *this;
    }
    if (markerAt_ == std::string::npos) markerFrom_ = colour_;
    markerAt_ = out_.size();
    out_ += "%" + std::to_string(c) + "%";
    colour_ = c;
    return *this;
  }
  // Blanks up to the given column of the row.
  Markup& padTo(int column) {
    if (column > column_) text(std::string(static_cast<size_t>(column - column_), ' '));
    return *this;
  }
  Markup& endRow() {
    text("\n");
    column_ = 0;
    return *this;
  }
  int column() const { return column_; }
  const std::string& str() const { return out_; }

 private:
  zoClass::platform::Glyphs glyphs_;
  std::string out_;
  int column_ = 0;
  int colour_ = 7;
  size_t markerAt_ = std::string::npos;  // a colour marker not yet followed by text
  int markerFrom_ = 7;                   // the colour before that marker
};

// A setting of the build, made safe for the markup: '%' would end a text piece and '"' would be
// read as a quote.
std::string markupSafe(std::string v) {
  for (char& c : v)
    if (c == '%' || c == '"') c = '?';
  return v;
}

std::string makerPhrase(const BuildSettings& settings) {
  std::string maker = markupSafe(settings.maker);
  return maker.empty() ? " (maker's name not set in this build)" : " by " + maker;
}

std::string urlValue(const std::string& value) {
  std::string v = markupSafe(value);
  return v.empty() ? "not set in this build" : v;
}

// ---- The help box: one blank of indent, an option column of 17 and a description column of 55.

constexpr int kHelpIndent = 1;
constexpr int kOptionWidth = 17;
constexpr int kDescWidth = 55;

void helpLine(Markup& m, char left, char h, char mid, char right) {
  m.text(std::string(kHelpIndent, ' '));
  m.frame(std::string(1, left) + std::string(kOptionWidth, h) + mid + std::string(kDescWidth, h) +
          right);
  m.endRow();
}

// A description is a list of (colour, text) pieces.
struct Piece {
  int colour;
  const char* text;
};

void helpRow(Markup& m, const char* option, std::initializer_list<Piece> description) {
  int optionStart = kHelpIndent + 1;
  int descStart = optionStart + kOptionWidth + 1;
  m.text(std::string(kHelpIndent, ' ')).frame(std::string(1, kV));
  m.text(" ").colour(15).text(option).colour(7).padTo(optionStart + kOptionWidth);
  m.frame(std::string(1, kV));
  m.text(" ");
  for (const Piece& p : description) m.colour(p.colour).text(p.text);
  m.colour(7).padTo(descStart + kDescWidth).frame(std::string(1, kV)).endRow();
}

}  // namespace

BuildSettings buildSettings() {
  return BuildSettings{VAROK_MAKER, VAROK_URL_DOWNLOAD, VAROK_URL_HOME, VAROK_URL_FIDO,
                       VAROK_URL_EMAIL};
}

ScreenWriter& consoleScreens() {
  static ConsoleScreenWriter writer;
  return writer;
}

void printMarkup(const std::string& markup, ScreenWriter& out) {
  zoClass::StrTok pieces(markup.c_str(), "%");
  bool isText = true;
  for (const char* piece; (piece = pieces.next()) != nullptr; isText = !isText) {
    if (isText)
      out.text(piece);
    else
      out.foreground(static_cast<uint8_t>(decimalNumber(piece) & 0x0F));
  }
  out.foreground(7);
}

std::string helpMarkup(zoClass::platform::Glyphs set, const BuildSettings& settings) {
  Markup m(set);
  m.text("  ")
      .colour(12)
      .text("Varok, the FidoNet dupe checker")
      .colour(13)
      .text(makerPhrase(settings));
  m.colour(7).endRow();
  m.text("Available options are:").text(std::string(9, ' ')).colour(15);
  m.text("Options are case-sensitive!").colour(7).endRow();

  helpLine(m, kTopLeft, kH, kTopTee, kTopRight);
  int optionStart = kHelpIndent + 1;
  int descStart = optionStart + kOptionWidth + 1;
  m.text(std::string(kHelpIndent, ' ')).frame(std::string(1, kV));
  m.text(" ").colour(13).text("Options").colour(7).padTo(optionStart + kOptionWidth);
  m.frame(std::string(1, kV));
  m.colour(13).text("Description").colour(7).padTo(descStart + kDescWidth);
  m.frame(std::string(1, kV)).endRow();
  helpLine(m, kLeftTee2, kH2, kCross2, kRightTee2);

  helpRow(m, "--help     -?", {{7, "this help screen"}});
  helpRow(m, "--cfg config", {{7, "defines configuration file"}});
  helpRow(m, "-c    config", {});
  helpLine(m, kLeftTee, kH, kCross, kRightTee);

  helpRow(m, "--info     -i", {{7, "output detailed information"}});
  helpRow(m, "--quiet    -q", {{7, "suppress output"}});
  helpRow(m, "-S[R]", {{7, "get statistics [& reset]. Other options are ignored"}});
  helpLine(m, kLeftTee, kH, kCross, kRightTee);

  helpRow(m, "--nopkt    -p", {{7, "don't check packet dupes"}});
  helpRow(m, "--noren    -r", {{7, "don't rename dupe packets to "}, {3, ".dup"}});
  helpRow(m, "--pktinf   -f", {{7, "write packet info to varok messages"}});
  helpRow(m, "--nokill   -k", {{7, "don't kill dupes (for debug purposes)"}});
  helpRow(m, "--killpkt  -t", {{7, "kill packet dupes (silently)"}});
  helpRow(m, "--killpth  -h",
          {{7, "kill dupes with the same path (silently; "}, {12, "be careful!"}, {7, ")"}});
  helpRow(m, "--clean NNN", {{7, "clean database (deletes records older then NNN days)"}});
  helpLine(m, kLeftTee, kH, kCross, kRightTee);

  helpRow(m, "--ver", {{7, "version of this program"}});
  helpRow(m, "--url", {{7, "where you can find latest version of this program"}});
  helpLine(m, kLeftTee, kH, kCross, kRightTee);

  // The program's own long options, each a whole word, after the classic ones.
  helpRow(m, "--dry-run", {{7, "tell what a run would do, and change nothing"}});
  helpRow(m, "--check-config", {{7, "check the configuration, and do nothing else"}});
  helpRow(m, "--version", {{7, "version of this program, as --ver"}});
  helpLine(m, kBottomLeft, kH, kBottomTee, kBottomRight);
  return m.str();
}

// ---- The URL box: no indent, a label column of 22 and a value column of 52.

namespace {

constexpr int kLabelWidth = 22;
constexpr int kValueWidth = 52;

void urlLine(Markup& m, char left, char mid, char right) {
  m.frame(std::string(1, left) + std::string(kLabelWidth, kH) + mid + std::string(kValueWidth, kH) +
          right);
  m.endRow();
}

// A label left-aligned after one blank, or right-aligned before one.
void urlRow(Markup& m, const char* label, bool rightAligned, const std::string& value) {
  m.frame(std::string(1, kV));
  std::string l = label;
  if (rightAligned)
    m.padTo(1 + kLabelWidth - 1 - static_cast<int>(l.size())).text(l + " ");
  else
    m.text(" " + l);
  m.padTo(1 + kLabelWidth).frame(std::string(1, kV)).text(" ");
  m.colour(13).text(value).colour(7);
  m.padTo(1 + kLabelWidth + 1 + kValueWidth).frame(std::string(1, kV)).endRow();
}

}  // namespace

std::string urlMarkup(zoClass::platform::Glyphs set, const BuildSettings& settings) {
  Markup m(set);
  urlLine(m, kTopLeft, kTopTee, kTopRight);
  urlRow(m, "For latest version", false, "");
  urlRow(m, "of this program check", false, urlValue(settings.download));
  urlLine(m, kLeftTee, kCross, kRightTee);
  urlRow(m, "Author's home page", false, urlValue(settings.home));
  urlRow(m, "FidoNet:", true, urlValue(settings.fido));
  urlRow(m, "E-mail:", true, urlValue(settings.email));
  urlLine(m, kBottomLeft, kBottomTee, kBottomRight);
  return m.str();
}

std::string versionLine(const BuildSettings& settings) {
  return std::string(kProgramName) + makerPhrase(settings) + ", version " + kVersion;
}

std::string compiledLine() {
  return zoClass::formatText(256, "Compiled " __DATE__ " using GNU C++ %d.%02d (rev. %d)", __GNUC__,
                             __GNUC_MINOR__, __GNUC_PATCHLEVEL__);
}

void printHelp(ScreenWriter& out) { printMarkup(helpMarkup(zoClass::platform::textGlyphs()), out); }

void printUrl(ScreenWriter& out) { printMarkup(urlMarkup(zoClass::platform::textGlyphs()), out); }

// Two lines in white; the colour is back to normal before the last line end.
void printVersion(ScreenWriter& out) {
  out.foreground(15);
  out.text(versionLine() + "\n" + compiledLine());
  out.foreground(7);
  out.text("\n");
}

}  // namespace GrandVarok

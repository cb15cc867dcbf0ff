// The help, version and URL screens, and the printer of the colour markup they are written in.
#pragma once

#include <cstdint>
#include <string>

#include "platform/platform.h"

namespace GrandVarok {

// Where a screen goes: pieces of text in the current colour, and changes of the foreground.
class ScreenWriter {
 public:
  virtual ~ScreenWriter() = default;
  virtual void text(const std::string& piece) = 0;
  // Sets the low four bits of the current colour, keeping the background.
  virtual void foreground(uint8_t colour) = 0;
};

// The program's screens: every text piece by the message output rule, on the console in its
// current colour, plain to standard output otherwise (where the colour is kept but unused).
ScreenWriter& consoleScreens();

// Colour markup: the text is split at runs of '%'; the pieces alternate text and colour number,
// text first. A text piece is written as it is; a number piece (read like a decimal integer, low
// four bits) sets the foreground. At the end the foreground goes back to 7. So a marked-up text
// must begin with text, "%%" is no escape, and a text piece holds no double quote.
void printMarkup(const std::string& markup, ScreenWriter& out);

// The program, its maker and its version.
constexpr const char* kProgramName = "Varok";
constexpr const char* kVersion = "2.01.02";

// What a packager sets for the screens: the maker's name and where the program is found. An
// empty value is shown as not set in this build; no address is made up.
struct BuildSettings {
  std::string maker, download, home, fido, email;
};
// The settings this program was built with.
BuildSettings buildSettings();

// The screens as marked-up text, their frames shown as set says (the code page 437 bytes, UTF-8,
// or ASCII).
std::string helpMarkup(zoClass::platform::Glyphs set,
                       const BuildSettings& settings = buildSettings());
std::string urlMarkup(zoClass::platform::Glyphs set,
                      const BuildSettings& settings = buildSettings());
// The two lines of the version screen, without line ends.
std::string versionLine(const BuildSettings& settings = buildSettings());
std::string compiledLine();

// Print the screens, frames shown as the locale's character set wants them.
void printHelp(ScreenWriter& out);
void printVersion(ScreenWriter& out);
void printUrl(ScreenWriter& out);

}  // namespace GrandVarok

// The console window of the class library: a cursor, a current colour and characters written
// straight into the screen cells, with its own line wrapping and scrolling; and the rule by which
// every message of the program goes either to the coloured console or plain to standard output.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <string>

#include "lib/printfFormat.h"
#include "platform/platform.h"
#include "platform/zoVideo.h"

namespace zoClass {

class zoConsole {
 public:
  // A window over the whole screen of video, the cursor where the video's cursor is. In UTF-8
  // mode the continuation bytes of a character take no cell: they join the cell of their lead
  // byte.
  explicit zoConsole(zoVideo& video, bool utf8 = false);
  virtual ~zoConsole();
  zoConsole(const zoConsole&) = delete;
  zoConsole& operator=(const zoConsole&) = delete;

  // Writes one character at the cursor in the current colour and advances the cursor:
  // backspace, carriage return and line feed move it, every other byte is written as it is. The
  // cursor wraps after the right column; below the bottom row the window scrolls up.
  zoConsole& putChar(char c);
  // Formats into a buffer of 32000 characters (terminator included; longer output is cut) and
  // writes the text character by character.
  zoConsole& print(const char* fmt, ...) VAROK_PRINTF(2, 3);
  zoConsole& vprint(const char* fmt, va_list args);

  zoVideo& video() { return video_; }

  static constexpr size_t kPrintBuffer = 32000;

  int32_t top, left, bottom, right;  // the window
  int32_t row, column;               // the cursor
  uint8_t colour = 7;                // of the characters written next
  // Read the hardware cursor before every output, so that output written by other means (plain
  // standard output) is continued where it ended.
  uint8_t followCursor = 1;

 private:
  void begin();
  void put(unsigned char c);
  void nextRow();
  void end();

  zoVideo& video_;
  bool utf8_;
  // The cell last written, and the continuation bytes its character still waits for.
  int lastRow_ = -1, lastColumn_ = -1;
  int missing_ = 0;
};

// The console of the process, over the video of the console standard output is on; made on
// first use. Not for signal handlers.
zoConsole& theConsole();

// The message output rule: on a console the text goes through theConsole in colour, and the
// colour is set back to 7; otherwise it is written plain to standard output. Never both.
void message(uint8_t colour, const char* fmt, ...) VAROK_PRINTF(2, 3);
// The same for a text that keeps the console's current colour.
void messageText(const std::string& text);
// An error line: shown like message(), and also written plain to standard error when that is
// another file than standard output, so that a script that hides the output still sees it.
void errorMessage(uint8_t colour, const char* fmt, ...) VAROK_PRINTF(2, 3);

// The program's fixed texts are written in code page 437. In a UTF-8 locale its box-drawing
// characters (0xB0 to 0xDF), the check mark 0xFB and the small square 0xFE become the Unicode
// characters they stand for; without UTF-8 they are drawn in ASCII (frames of '+', '-', '=' and
// '|', the check mark '*', the square 'o'); on a console of code page 437 (NT) they stay as they
// are. Every other byte stays as it is.
std::string glyphs(const char* cp437Text);
std::string glyphs(const char* cp437Text, platform::Glyphs set);

}  // namespace zoClass

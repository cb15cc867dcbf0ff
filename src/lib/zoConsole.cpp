#include "lib/zoConsole.h"

#include <algorithm>
#include <cstdio>
#include <memory>

#include "lib/zoExcept.h"
#include "platform/platform.h"

namespace zoClass {

namespace {}  // namespace

zoConsole::zoConsole(zoVideo& video, bool utf8) : video_(video), utf8_(utf8) {
  top = 0;
  left = 0;
  bottom = std::max(video.rows(), 1) - 1;
  right = std::max(video.columns(), 1) - 1;
  video.cursor(row, column);
  row = std::clamp(row, top, bottom);
  column = std::clamp(column, left, right);
}

zoConsole::~zoConsole() = default;

void zoConsole::begin() {
  if (!followCursor) return;
  int r = row, c = column;
  video_.cursor(r, c);
  // Output by other means says nothing about our last cell.
  if (r != row || c != column) missing_ = 0;
  row = std::clamp(r, top, bottom);
  column = std::clamp(c, left, right);
}

void zoConsole::end() {
  video_.moveCursor(row, column);
  video_.flush();
}

// To the left column of the next row; below the bottom row the window scrolls up, characters
// and colours, and the bottom row is blanked in the current colour.
void zoConsole::nextRow() {
  column = left;
  if (++row <= bottom) return;
  video_.scrollUp(top, left, bottom, right, colour);
  row = bottom;
  --lastRow_;
}

void zoConsole::put(unsigned char c) {
  // A continuation byte joins the character of the cell last written. One that follows no lead
  // byte is a stray byte, which a terminal shows in a cell of its own.
  // When that cell has scrolled out of the window, the rest of its character goes with it.
  if (utf8_ && isUtf8Continuation(c) && missing_ > 0) {
    if (lastRow_ >= top) video_.appendToCell(lastRow_, lastColumn_, static_cast<char>(c));
    --missing_;
    return;
  }
  missing_ = 0;
  switch (c) {
    case '\b':
      if (column > left) --column;
      return;
    case '\r':
      column = left;
      return;
    case '\n':
      nextRow();
      return;
    default:
      break;
  }
  char ch = static_cast<char>(c);
  video_.writeText(row, column, &ch, 1, colour);
  lastRow_ = row;
  lastColumn_ = column;
  if (utf8_) missing_ = utf8FollowerCount(c);
  if (column < right)
    ++column;
  else
    nextRow();
}

zoConsole& zoConsole::putChar(char c) {
  begin();
  put(static_cast<unsigned char>(c));
  end();
  return *this;
}

zoConsole& zoConsole::print(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  vprint(fmt, args);
  va_end(args);
  return *this;
}

zoConsole& zoConsole::vprint(const char* fmt, va_list args) {
  std::string text = vformatText(kPrintBuffer, fmt, args);
  begin();
  for (char c : text) put(static_cast<unsigned char>(c));
  end();
  return *this;
}

zoConsole& theConsole() {
  // The video is made before the console and outlives it.
  struct Holder {
    std::unique_ptr<zoVideo> video = platform::makeConsoleVideo();
    zoConsole console{*video, platform::utf8Locale()};
  };
  static Holder holder;
  return holder.console;
}

namespace {

// Plain output has no buffer to fit: the whole text is written.
std::string formatAll(const char* fmt, va_list args) {
  va_list probe;
  va_copy(probe, args);
  int needed = std::vsnprintf(nullptr, 0, fmt, probe);
  va_end(probe);
  if (needed <= 0) return std::string();
  std::string text(static_cast<size_t>(needed) + 1, '\0');
  std::vsnprintf(text.data(), text.size(), fmt, args);
  text.resize(static_cast<size_t>(needed));
  return text;
}

}  // namespace

void message(uint8_t colour, const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  if (platform::stdoutIsConsole()) {
    zoConsole& console = theConsole();
    console.colour = colour;
    console.vprint(fmt, args);
    console.colour = 7;
    console.video().flush();
  } else {
    std::string text = formatAll(fmt, args);
    platform::writeStdout(text.data(), text.size());
    platform::flushStdout();
  }
  va_end(args);
}

void errorMessage(uint8_t colour, const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  std::string text = formatAll(fmt, args);
  va_end(args);
  message(colour, "%s", text.c_str());
  if (platform::stderrIsSeparate()) platform::writeStderr(text.data(), text.size());
}

void messageText(const std::string& text) {
  if (platform::stdoutIsConsole()) {
    theConsole().print("%s", text.c_str());
  } else {
    platform::writeStdout(text.data(), text.size());
    platform::flushStdout();
  }
}

namespace {

// Code page 437 0xB0 to 0xDF: shades, single and double frame lines, blocks.
const unsigned short kBoxGlyphs[48] = {
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // B0
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  // B8
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // C0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  // C8
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // D0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  // D8
};

// The same drawn in ASCII, for a locale without UTF-8 (cron's C locale, for one), where raw
// code page 437 bytes would show as garbage: shades and blocks '#', vertical lines '|', single
// horizontal lines '-', double ones '=', corners, tees and crossings '+'.
const char kBoxAscii[49] =
    "###|++++"   // B0
    "++|+++++"   // B8
    "++++-+++"   // C0
    "+++++=++"   // C8
    "++++++++"   // D0
    "+++#####";  // D8

void appendUtf8(std::string& out, unsigned cp) {
  // Every glyph here lies in U+0800..U+FFFF: three bytes.
  out += static_cast<char>(0xE0 | (cp >> 12));
  out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
  out += static_cast<char>(0x80 | (cp & 0x3F));
}

}  // namespace

std::string glyphs(const char* cp437Text) { return glyphs(cp437Text, platform::textGlyphs()); }

std::string glyphs(const char* cp437Text, platform::Glyphs set) {
  if (!cp437Text) return std::string();
  if (set == platform::Glyphs::kCodePage) return cp437Text;
  bool utf8 = set == platform::Glyphs::kUtf8;
  std::string out;
  for (const char* p = cp437Text; *p; ++p) {
    unsigned char b = static_cast<unsigned char>(*p);
    if (b >= 0xB0 && b <= 0xDF) {
      if (utf8)
        appendUtf8(out, kBoxGlyphs[b - 0xB0]);
      else
        out += kBoxAscii[b - 0xB0];
    } else if (b == 0xFB) {
      if (utf8)
        appendUtf8(out, 0x221A);
      else
        out += '*';
    } else if (b == 0xFE) {
      if (utf8)
        appendUtf8(out, 0x25A0);
      else
        out += 'o';
    } else {
      out += *p;
    }
  }
  return out;
}

}  // namespace zoClass

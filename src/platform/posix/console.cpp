// The POSIX console: the console test, the locale's character set, plain standard output and
// the terminal video.
#include "platform/posix/console.h"

#include <langinfo.h>
#include <locale.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"
#include "platform/posix/signals.h"

namespace zoClass::platform {

namespace {

// The video the console draws on, when standard output is a console; writeStdout keeps its
// cursor in step.
AnsiVideo* consoleVideo = nullptr;

// Plain output to a file or a pipe since the last flush, and its last byte: whether what has
// reached the file ends its line, for a notice that comes after it.
bool plainWritten = false;
char plainLastByte = '\n';

void appendUtf8(std::string& out, unsigned cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// The code page 437 pictures of the control bytes 0x00 to 0x1F, as a DOS screen shows them.
const unsigned short kControlGlyphs[32] = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022, 0x25D8, 0x25CB, 0x25D9,
    0x2642, 0x2640, 0x266A, 0x266B, 0x263C, 0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7,
    0x25AC, 0x21A8, 0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC};

// CGA colour bits are blue 1, green 2, red 4; ANSI numbers them red 1, green 2, blue 4.
int ansiColour(int cga) { return ((cga & 1) << 2) | (cga & 2) | ((cga & 4) >> 2); }

int envNumber(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v) return 0;
  char* end = nullptr;
  long n = std::strtol(v, &end, 10);
  if (*end || n <= 0) return 0;
  return static_cast<int>(std::min(n, 32767L));
}

void writeToStdout(const char* data, size_t length) {
  if (length) std::fwrite(data, 1, length, stdout);  // a failed console write is not reported
  std::fflush(stdout);
}

}  // namespace

// ---- AnsiVideo

AnsiVideo::AnsiVideo(int rows, int columns, Options options, Sink sink)
    : rows_(std::max(rows, 1)),
      columns_(std::max(columns, 1)),
      options_(options),
      sink_(std::move(sink)),
      row_(rows_ - 1),
      col_(0),
      wantRow_(rows_ - 1),
      wantCol_(0),
      noticesSeen_(options.followNotices ? interruptNoticesWritten() : 0) {}

AnsiVideo::~AnsiVideo() {
  flush();
  if (drawing_) setConsoleDrawing(false);
  if (consoleVideo == this) consoleVideo = nullptr;
}

std::string AnsiVideo::sgr(uint8_t attr) {
  if (attr == 7) return "\x1b[0m";
  int fg = attr & 0x0F, bg = (attr >> 4) & 0x0F;
  std::string s = "\x1b[0;" + std::to_string((fg & 8 ? 90 : 30) + ansiColour(fg & 7));
  // Black background is the terminal's own background, whatever colour that is.
  if (bg) s += ";" + std::to_string((bg & 8 ? 100 : 40) + ansiColour(bg & 7));
  return s + "m";
}

// Every call draws, until the flush: the signal handler holds a notice meanwhile. Before that
// it may have written one: follow it, and the line end it began with when the output before it
// ended within a line.
void AnsiVideo::sync() {
  if (!options_.followNotices) return;
  if (!drawing_) {
    drawing_ = true;
    setConsoleDrawing(true);
  }
  unsigned written = interruptNoticesWritten();
  if (written == noticesSeen_) return;
  std::string notice = interruptNoticeText();
  for (; noticesSeen_ != written; ++noticesSeen_) {
    if (col_ != 0 || wrap_) {
      follow('\r');
      follow('\n');
    }
    for (char c : notice) follow(static_cast<unsigned char>(c));
  }
  lastAttr_ = -1;
  wantRow_ = row_;
  wantCol_ = col_;
}

// Everything is sent: the handler may write a notice at once again, and the notices it held are
// written now, each on a line of its own behind the output. A character still missing bytes
// keeps the video drawing: a notice must not come between them.
void AnsiVideo::settle() {
  if (!options_.followNotices || !drawing_ || cellMissing_ > 0) return;
  for (;;) {
    setOutputEnd(col_ != 0 || wrap_ ? OutputEnd::kTerminalLine : OutputEnd::kLineStart);
    setConsoleDrawing(false);
    drawing_ = false;
    if (heldInterruptNotices() == 0) return;
    sync();
    const std::string notice = interruptNoticeText();
    for (unsigned n = takeHeldInterruptNotices(); n > 0; --n) {
      std::string text = col_ != 0 || wrap_ ? "\r\n" + notice : notice;
      sink_(text.data(), text.size());
      for (char c : text) follow(static_cast<unsigned char>(c));
    }
    lastAttr_ = -1;
    wantRow_ = row_;
    wantCol_ = col_;
  }
}

void AnsiVideo::sendScrolls() {
  for (; scrolls_ > 0; --scrolls_) {
    if (row_ < rows_ - 1) moveTo(rows_ - 1, 0);
    // From the pending-wrap state too, CR LF goes to the next row, which scrolls at the bottom.
    out_ += "\r\n";
    row_ = rows_ - 1;
    col_ = 0;
    wrap_ = false;
  }
}

void AnsiVideo::realize() {
  sendScrolls();
  moveTo(wantRow_, wantCol_);
}

void AnsiVideo::moveTo(int row, int col) {
  row = std::clamp(row, 0, rows_ - 1);
  col = std::clamp(col, 0, columns_ - 1);
  if (row == row_ && col == col_ && !wrap_) return;
  if (row > row_) {
    if (col_ != 0 || wrap_) out_ += '\r';
    out_.append(static_cast<size_t>(row - row_), '\n');
    row_ = row;
    col_ = 0;
    wrap_ = false;
  } else if (row < row_) {
    if (wrap_) {
      out_ += '\r';
      col_ = 0;
      wrap_ = false;
    }
    out_ += "\x1b[" + std::to_string(row_ - row) + "A";
    row_ = row;
  }
  if (wrap_) {
    // Terminals differ in what a backspace does in the pending-wrap state; CR does not.
    out_ += '\r';
    col_ = 0;
    wrap_ = false;
  }
  if (col > col_) {
    out_ += col - col_ == 1 ? std::string("\x1b[C") : "\x1b[" + std::to_string(col - col_) + "C";
  } else if (col < col_) {
    if (col == 0) {
      out_ += '\r';
    } else if (col_ - col <= 3) {
      out_.append(static_cast<size_t>(col_ - col), '\b');
    } else {
      out_ += "\r\x1b[" + std::to_string(col) + "C";
    }
  }
  col_ = col;
}

void AnsiVideo::setAttr(int attr) {
  if (!options_.colour || attr == lastAttr_) return;
  out_ += sgr(static_cast<uint8_t>(attr));
  lastAttr_ = attr;
}

// The terminal's cursor takes one cell: a pending wrap happens first (at the bottom the
// terminal scrolls), and after the last column the wrap is pending again.
void AnsiVideo::takeCell() {
  if (wrap_) {
    wrap_ = false;
    col_ = 0;
    if (row_ < rows_ - 1) ++row_;
  }
  if (col_ >= columns_ - 1) {
    col_ = columns_ - 1;
    wrap_ = true;
  } else {
    ++col_;
  }
}

// One byte of a cell. Control bytes are never sent as they are: they would move the terminal's
// cursor or start an escape sequence (a subject or a path could otherwise drive the terminal).
// They are shown as the pictures a DOS screen has for them, or as '?' without UTF-8.
void AnsiVideo::putCell(unsigned char b) {
  if (options_.utf8) {
    if (isUtf8Continuation(b) && cellMissing_ > 0) {
      out_ += static_cast<char>(b);
      --cellMissing_;
      return;
    }
    cellMissing_ = utf8FollowerCount(b);
  }
  takeCell();
  if (b < 0x20 || b == 0x7F) {
    if (b == 0)
      out_ += ' ';
    else if (!options_.utf8)
      out_ += '?';
    else
      appendUtf8(out_, b == 0x7F ? 0x2302 : kControlGlyphs[b]);
  } else if (!options_.utf8 && b >= 0x80 && b <= 0x9F) {
    out_ += '?';  // C1 control codes of an 8-bit terminal
  } else {
    out_ += static_cast<char>(b);
  }
}

void AnsiVideo::writeText(int row, int col, const char* text, int n, uint8_t attr) {
  sync();
  cellMissing_ = 0;
  sendScrolls();
  moveTo(row, col);
  setAttr(attr);
  for (int i = 0; i < n; ++i) putCell(static_cast<unsigned char>(text[i]));
}

// The byte belongs right behind the lead byte of its cell. The moves since then are still
// pending (flush holds them back while a character is incomplete), so it can be sent at once.
void AnsiVideo::appendToCell(int, int, char byte) {
  unsigned char b = static_cast<unsigned char>(byte);
  if (!options_.utf8 || !isUtf8Continuation(b) || cellMissing_ == 0) return;
  out_ += static_cast<char>(b);
  --cellMissing_;
}

void AnsiVideo::fill(int row, int col, char ch, uint8_t attr, int n) {
  n = std::clamp(n, 0, 1023);
  std::string run(static_cast<size_t>(n), ch);
  writeText(row, col, run.data(), n, attr);
}

void AnsiVideo::readRect(int top, int left, int bottom, int right, std::vector<Cell>& out) {
  out.assign(static_cast<size_t>(std::max(0, bottom - top + 1)) *
                 static_cast<size_t>(std::max(0, right - left + 1)),
             Cell());
}

// The console's window is the whole screen, so scrolling it is scrolling the terminal. The
// scroll is sent with the next cell or flush, behind any continuation bytes still to come.
void AnsiVideo::scrollUp(int, int, int, int, uint8_t) {
  sync();
  ++scrolls_;
}

void AnsiVideo::cursor(int& row, int& col) {
  sync();
  row = wantRow_;
  col = wantCol_;
}

void AnsiVideo::moveCursor(int row, int col) {
  sync();
  wantRow_ = std::clamp(row, 0, rows_ - 1);
  wantCol_ = std::clamp(col, 0, columns_ - 1);
}

void AnsiVideo::flush() {
  sync();
  if (cellMissing_ == 0) {
    realize();
    if (options_.colour && lastAttr_ != 7) {
      out_ += "\x1b[0m";
      lastAttr_ = 7;
    }
  }
  send();
  settle();
}

void AnsiVideo::send() {
  if (out_.empty()) return;
  sink_(out_.data(), out_.size());
  out_.clear();
}

// How a terminal moves its cursor over text: escape sequences take no cell, neither do the
// continuation bytes of UTF-8; "\n" goes to column 0 of the next row (the terminal driver adds
// the CR), scrolling at the bottom.
void AnsiVideo::follow(unsigned char b) {
  if (escape_ == 1) {
    escape_ = b == '[' ? 2 : 0;
    return;
  }
  if (escape_ == 2) {
    if (b >= 0x40 && b <= 0x7E) escape_ = 0;
    return;
  }
  switch (b) {
    case 0x1B:
      escape_ = 1;
      return;
    case '\n':
      if (row_ < rows_ - 1) ++row_;
      col_ = 0;
      wrap_ = false;
      return;
    case '\r':
      col_ = 0;
      wrap_ = false;
      return;
    case '\b':
      if (col_ > 0) --col_;
      wrap_ = false;
      return;
    case '\t':
      col_ = std::min((col_ / 8 + 1) * 8, columns_ - 1);
      wrap_ = false;
      return;
    default:
      break;
  }
  if (b < 0x20 || b == 0x7F) return;
  if (options_.utf8) {
    if (isUtf8Continuation(b) && followMissing_ > 0) {
      --followMissing_;
      return;
    }
    followMissing_ = utf8FollowerCount(b);
  }
  takeCell();
}

void AnsiVideo::plainText(const char* data, size_t length) {
  sync();
  cellMissing_ = 0;
  realize();
  if (options_.colour && lastAttr_ != 7) {
    out_ += "\x1b[0m";
    lastAttr_ = 7;
  }
  send();
  sink_(data, length);
  for (size_t i = 0; i < length; ++i) follow(static_cast<unsigned char>(data[i]));
  // Text that ends in the last column leaves the terminal waiting to wrap, a state no cell
  // position describes: let the wrap happen, so the cursor is in a cell again.
  if (wrap_) {
    out_ += "\r\n";
    wrap_ = false;
    col_ = 0;
    if (row_ < rows_ - 1) ++row_;
    send();
  }
  wantRow_ = row_;
  wantCol_ = col_;
  settle();
}

// ---- The console test, the locale, standard output

bool stdoutIsConsole() {
  if (!isatty(STDOUT_FILENO)) return false;
  const char* term = std::getenv("TERM");
  return !(term && std::strcmp(term, "dumb") == 0);
}

bool colourEnabled() {
  const char* v = std::getenv("NO_COLOR");
  return !v || !*v;
}

// The user's locale is looked at without making it the process's locale (setlocale(LC_ALL, ""))
// would change how numbers are printed and how bytes change case everywhere else). When the
// locale named by the environment is not installed, its name still tells the character set the
// terminal uses.
Glyphs textGlyphs() { return utf8Locale() ? Glyphs::kUtf8 : Glyphs::kAscii; }

bool utf8Locale() {
  static const bool utf8 = [] {
    if (locale_t loc = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0))) {
      bool yes = std::strcmp(nl_langinfo_l(CODESET, loc), "UTF-8") == 0;
      freelocale(loc);
      return yes;
    }
    const char* name = nullptr;
    for (const char* var : {"LC_ALL", "LC_CTYPE", "LANG"}) {
      const char* v = std::getenv(var);
      if (v && *v) {
        name = v;
        break;
      }
    }
    if (!name) return false;
    std::string lower;
    for (const char* p = name; *p; ++p)
      lower += static_cast<char>(*p >= 'A' && *p <= 'Z' ? *p + 32 : *p);
    return lower.find("utf-8") != std::string::npos || lower.find("utf8") != std::string::npos;
  }();
  return utf8;
}

void writeStdout(const char* data, size_t length) {
  if (consoleVideo) {
    consoleVideo->plainText(data, length);
  } else if (length) {
    std::fwrite(data, 1, length, stdout);
    plainWritten = true;
    plainLastByte = data[length - 1];
  }
}

void flushStdout() {
  if (consoleVideo) consoleVideo->flush();
  std::fflush(stdout);
  if (plainWritten && !consoleVideo)
    setOutputEnd(plainLastByte == '\n' ? OutputEnd::kLineStart : OutputEnd::kFileLine);
  plainWritten = false;
}

bool stderrIsSeparate() {
  struct stat out {
  }, err{};
  if (::fstat(STDOUT_FILENO, &out) != 0) return ::fstat(STDERR_FILENO, &err) == 0;
  if (::fstat(STDERR_FILENO, &err) != 0) return false;
  return out.st_dev != err.st_dev || out.st_ino != err.st_ino;
}

void writeStderr(const char* data, size_t length) {
  if (length) std::fwrite(data, 1, length, stderr);
  std::fflush(stderr);
}

std::string colouredText(const std::string& text, uint8_t colour) {
  if (colour == 7 || !stdoutIsConsole() || !colourEnabled()) return text;
  return AnsiVideo::sgr(colour) + text + AnsiVideo::sgr(7);
}

std::unique_ptr<zoVideo> makeConsoleVideo() {
  int rows = 0, columns = 0;
  winsize ws{};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0) {
    rows = ws.ws_row;
    columns = ws.ws_col;
  } else {
    rows = envNumber("LINES");
    columns = envNumber("COLUMNS");
  }
  if (rows <= 0) rows = 25;
  if (columns <= 0) columns = 80;
  auto video = std::make_unique<AnsiVideo>(
      rows, columns, AnsiVideo::Options{colourEnabled(), utf8Locale(), true}, writeToStdout);
  // Plain output follows the video only on a console: redirected output is written as it is.
  if (stdoutIsConsole()) consoleVideo = video.get();
  return video;
}

}  // namespace zoClass::platform

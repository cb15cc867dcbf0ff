// The NT console: the console test, the console video on the screen buffer, plain standard
// output, and the texts written from the console's control thread.
#include "platform/nt/console.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/platform.h"

namespace zoClass::platform {

namespace {

HANDLE stdoutHandle() { return GetStdHandle(STD_OUTPUT_HANDLE); }

bool usable(HANDLE h) {
  return h && h != INVALID_HANDLE_VALUE && GetFileType(h) != FILE_TYPE_UNKNOWN;
}

// Two standard handles lead to the same file: the same handle, the one console of the process,
// or the same file of a volume. Pipes and devices such as NUL have nothing to compare on NT: two
// of a kind are taken for one, so that `2>&1 | more` does not show each error line twice.
bool sameFile(HANDLE a, HANDLE b) {
  if (a == b) return true;
  DWORD type = GetFileType(a);
  if (type != GetFileType(b)) return false;
  DWORD mode;
  bool consoleA = GetConsoleMode(a, &mode) != 0, consoleB = GetConsoleMode(b, &mode) != 0;
  if (consoleA || consoleB) return consoleA && consoleB;
  if (type != FILE_TYPE_DISK) return true;
  BY_HANDLE_FILE_INFORMATION infoA, infoB;
  if (GetFileInformationByHandle(a, &infoA) && GetFileInformationByHandle(b, &infoB))
    return infoA.dwVolumeSerialNumber == infoB.dwVolumeSerialNumber &&
           infoA.nFileIndexHigh == infoB.nFileIndexHigh &&
           infoA.nFileIndexLow == infoB.nFileIndexLow;
  // The 128-bit identity (Windows 8 on): wine answers only this one for the files a POSIX
  // shell's `> log 2>&1` handed it.
  FILE_ID_INFO idA, idB;
  if (GetFileInformationByHandleEx(a, FileIdInfo, &idA, sizeof idA) &&
      GetFileInformationByHandleEx(b, FileIdInfo, &idB, sizeof idB))
    return idA.VolumeSerialNumber == idB.VolumeSerialNumber &&
           std::memcmp(&idA.FileId, &idB.FileId, sizeof idA.FileId) == 0;
  return false;
}

COORD at(int row, int col) { return COORD{static_cast<SHORT>(col), static_cast<SHORT>(row)}; }

}  // namespace

// ---- The notice gate

namespace {

// What the console video and the interrupt notice agree on. The notice comes on the console's
// control thread while the main flow may be drawing: it is written at once when the video is
// not drawing, else the video writes it at its flush, right after the line it was drawing.
struct NoticeGate {
  std::timed_mutex lock;
  std::condition_variable_any written;
  bool drawing = false;
  // Notices asked for and notices written; the video writes those still missing at its flush.
  unsigned long long asked = 0, done = 0;
  const char* text = nullptr;
  size_t length = 0;
  // Where the video left the console's cursor at its last flush, while nothing else has written
  // to the console since (a notice, plain output): the next drawing need not ask the console.
  bool cursorKnown = false;
  int cursorRow = 0, cursorColumn = 0;
  // The colour of the row a scroll made, still to be set: the row is drawn whole with the next
  // line the video writes into it, and anything else that writes first sets it first.
  bool fillPending = false;
  HANDLE fillHandle = nullptr;
  int fillRow = 0, fillColumns = 0;
  WORD fillAttr = 7;
  // Standard output is no console: the bytes written to it last did not end with a line end.
  bool midLine = false;
  char lastByte = '\n';  // of plain output not yet flushed
};

NoticeGate& gate() {
  static NoticeGate g;
  return g;
}

// Sets the colour of the row the last scroll made, the lock held.
void applyFill(NoticeGate& g) {
  if (!g.fillPending) return;
  g.fillPending = false;
  DWORD done = 0;
  FillConsoleOutputAttribute(g.fillHandle, g.fillAttr, static_cast<DWORD>(g.fillColumns),
                             COORD{0, static_cast<SHORT>(g.fillRow)}, &done);
}

// A notice that waits longer than this for the video to flush (a video asked for its cursor
// and then left alone, an abort on the drawing thread) is written all the same.
constexpr auto kNoticeWait = std::chrono::milliseconds(500);

// Writes the gate's notice, the lock held: on the console a line end first when the cursor is
// not in the left column, on a file or pipe when the text before did not end its line.
void showNotice(NoticeGate& g) {
  HANDLE h = stdoutHandle();
  if (h == INVALID_HANDLE_VALUE || !h || !g.text || g.length == 0) return;
  applyFill(g);
  CONSOLE_SCREEN_BUFFER_INFO info;
  bool console = GetConsoleScreenBufferInfo(h, &info) != 0;
  if (console ? info.dwCursorPosition.X != 0 : g.midLine) writeHandleText("\n", 1);
  writeHandleText(g.text, g.length);
  g.midLine = false;
  g.lastByte = '\n';
  g.cursorKnown = false;
}

}  // namespace

void writeNotice(const char* text, size_t length) {
  if (length == 0) return;
  NoticeGate& g = gate();
  std::unique_lock<std::timed_mutex> hold(g.lock, std::defer_lock);
  if (!hold.try_lock_for(kNoticeWait)) {
    // Held by a thread that does not let go (the abort of a thread that held it): written as
    // it comes.
    writeHandleText(text, length);
    return;
  }
  g.text = text;
  g.length = length;
  const unsigned long long ticket = ++g.asked;
  if (g.drawing) g.written.wait_for(hold, kNoticeWait, [&] { return g.done >= ticket; });
  if (g.done < ticket) {
    showNotice(g);
    ++g.done;
  }
}

// ---- ConsoleVideo

ConsoleVideo::ConsoleVideo(void* handle, int rows, int columns)
    : handle_(handle), rows_(rows > 0 ? rows : 1), columns_(columns > 0 ? columns : 1) {
  // A line end that does not also return to the left column (DISABLE_NEWLINE_AUTO_RETURN)
  // would leave the cursor where the video does not expect it.
  constexpr DWORD kNoAutoReturn = 0x0008;
  DWORD mode = 0;
  lineEndsScroll_ =
      GetConsoleMode(handle_, &mode) && (mode & ENABLE_PROCESSED_OUTPUT) && !(mode & kNoAutoReturn);
}

ConsoleVideo::~ConsoleVideo() {
  flush();
  settleFill();
}

std::unique_ptr<ConsoleVideo> ConsoleVideo::forStdout() {
  HANDLE h = stdoutHandle();
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (h == INVALID_HANDLE_VALUE || !h || !GetConsoleScreenBufferInfo(h, &info)) return nullptr;
  return std::make_unique<ConsoleVideo>(h, info.dwSize.Y, info.dwSize.X);
}

void ConsoleVideo::beginDrawing() {
  if (drawing_) return;
  NoticeGate& g = gate();
  std::lock_guard<std::timed_mutex> hold(g.lock);
  g.drawing = true;
  drawing_ = true;
}

// A run at the start of the row a scroll made is drawn to the row's end, the rest of it blank
// in the scroll's colour: the row is set with one call.
void ConsoleVideo::drawRun() {
  if (runChars_.empty()) return;
  NoticeGate& g = gate();
  std::lock_guard<std::timed_mutex> hold(g.lock);
  size_t width = runChars_.size();
  WORD blankAttr = 7;
  if (g.fillPending && g.fillHandle == handle_ && g.fillRow == runRow_ && runColumn_ == 0) {
    g.fillPending = false;
    blankAttr = g.fillAttr;
    width = std::max(width, static_cast<size_t>(columns_));
  } else {
    applyFill(g);
  }
  std::vector<CHAR_INFO> cells(width);
  for (size_t i = 0; i < width; ++i) {
    cells[i].Char.AsciiChar = i < runChars_.size() ? runChars_[i] : ' ';
    cells[i].Attributes = i < runChars_.size() ? runAttrs_[i] : blankAttr;
  }
  const SHORT n = static_cast<SHORT>(width);
  SMALL_RECT region{static_cast<SHORT>(runColumn_), static_cast<SHORT>(runRow_),
                    static_cast<SHORT>(runColumn_ + n - 1), static_cast<SHORT>(runRow_)};
  WriteConsoleOutputA(handle_, cells.data(), COORD{n, 1}, COORD{0, 0}, &region);
  runChars_.clear();
  runAttrs_.clear();
  runRow_ = -1;
}

// Sets what a scroll left to be set, before anything else is drawn or read.
void ConsoleVideo::settleFill() {
  NoticeGate& g = gate();
  std::lock_guard<std::timed_mutex> hold(g.lock);
  applyFill(g);
}

// Writes that reach past the row are cut there, as the in-memory grid does: the console would
// carry them on into the next row. A write that continues the pending run, or lands in it,
// joins it; any other draws the run first.
void ConsoleVideo::writeText(int row, int col, const char* text, int n, uint8_t attr) {
  beginDrawing();
  if (row < 0 || row >= rows_ || n <= 0) return;
  if (col < 0) {
    text -= col;
    n += col;
    col = 0;
  }
  if (col >= columns_ || n <= 0) return;
  if (n > columns_ - col) n = columns_ - col;
  const int runEnd = runColumn_ + static_cast<int>(runChars_.size());
  if (row != runRow_ || col < runColumn_ || col > runEnd) {
    drawRun();
    runRow_ = row;
    runColumn_ = col;
  }
  const size_t at = static_cast<size_t>(col - runColumn_);
  const size_t end = at + static_cast<size_t>(n);
  if (end > runChars_.size()) {
    runChars_.resize(end, ' ');
    runAttrs_.resize(end, 7);
  }
  runChars_.replace(at, static_cast<size_t>(n), text, static_cast<size_t>(n));
  std::fill(runAttrs_.begin() + static_cast<std::ptrdiff_t>(at),
            runAttrs_.begin() + static_cast<std::ptrdiff_t>(end), attr);
}

void ConsoleVideo::fill(int row, int col, char ch, uint8_t attr, int n) {
  if (n > 1023) n = 1023;
  if (n <= 0) return;
  std::string run(static_cast<size_t>(n), ch);
  writeText(row, col, run.data(), n, attr);
}

void ConsoleVideo::readRect(int top, int left, int bottom, int right, std::vector<Cell>& out) {
  beginDrawing();
  drawRun();
  settleFill();
  out.clear();
  if (bottom < top || right < left) return;
  const DWORD width = static_cast<DWORD>(right - left + 1);
  std::vector<char> chars(width);
  std::vector<WORD> attrs(width);
  for (int r = top; r <= bottom; ++r) {
    DWORD got = 0, gotAttrs = 0;
    std::fill(chars.begin(), chars.end(), ' ');
    std::fill(attrs.begin(), attrs.end(), 7);
    ReadConsoleOutputCharacterA(handle_, chars.data(), width, at(r, left), &got);
    ReadConsoleOutputAttribute(handle_, attrs.data(), width, at(r, left), &gotAttrs);
    for (DWORD i = 0; i < width; ++i) {
      Cell cell;
      cell.glyph.assign(1, chars[i]);
      cell.attr = static_cast<uint8_t>(attrs[i]);
      out.push_back(cell);
    }
  }
}

void ConsoleVideo::writeRect(int top, int left, int bottom, int right,
                             const std::vector<Cell>& in) {
  beginDrawing();
  drawRun();
  settleFill();
  if (bottom < top || right < left) return;
  const size_t width = static_cast<size_t>(right - left + 1);
  std::string chars(width, ' ');
  std::vector<WORD> attrs(width, 7);
  size_t i = 0;
  for (int r = top; r <= bottom && i < in.size(); ++r) {
    size_t n = 0;
    for (; n < width && i < in.size(); ++n, ++i) {
      chars[n] = in[i].glyph.empty() ? ' ' : in[i].glyph[0];
      attrs[n] = in[i].attr;
    }
    DWORD done = 0;
    WriteConsoleOutputCharacterA(handle_, chars.data(), static_cast<DWORD>(n), at(r, left), &done);
    WriteConsoleOutputAttribute(handle_, attrs.data(), static_cast<DWORD>(n), at(r, left), &done);
  }
}

// The window is the whole buffer: a line end on its bottom row lets the console scroll it as it
// scrolls its own output, which a terminal under the console takes as its own scroll too (a
// rewrite of every row would be drawn anew row by row); the new row gets attr after it. Any
// other window, or a console that does not obey line ends, is scrolled with one call that moves
// the rows and blanks the bottom row in attr.
void ConsoleVideo::scrollUp(int top, int left, int bottom, int right, uint8_t attr) {
  beginDrawing();
  drawRun();
  settleFill();
  top = std::max(top, 0);
  left = std::max(left, 0);
  bottom = std::min(bottom, rows_ - 1);
  right = std::min(right, columns_ - 1);
  if (bottom < top || right < left) return;
  DWORD done = 0;
  if (lineEndsScroll_ && top == 0 && left == 0 && bottom == rows_ - 1 && right == columns_ - 1) {
    if (!cursorKnown_ || cursorRow_ != bottom) SetConsoleCursorPosition(handle_, at(bottom, 0));
    WriteConsoleA(handle_, "\n", 1, &done, nullptr);
    NoticeGate& g = gate();
    std::lock_guard<std::timed_mutex> hold(g.lock);
    g.fillPending = true;
    g.fillHandle = handle_;
    g.fillRow = bottom;
    g.fillColumns = columns_;
    g.fillAttr = attr;
    cursorKnown_ = true;
    cursorRow_ = bottom;
    cursorColumn_ = 0;
    return;
  }
  if (bottom == top) {
    FillConsoleOutputCharacterA(handle_, ' ', static_cast<DWORD>(right - left + 1), at(top, left),
                                &done);
    FillConsoleOutputAttribute(handle_, attr, static_cast<DWORD>(right - left + 1), at(top, left),
                               &done);
    return;
  }
  SMALL_RECT moved{static_cast<SHORT>(left), static_cast<SHORT>(top + 1), static_cast<SHORT>(right),
                   static_cast<SHORT>(bottom)};
  SMALL_RECT window{static_cast<SHORT>(left), static_cast<SHORT>(top), static_cast<SHORT>(right),
                    static_cast<SHORT>(bottom)};
  CHAR_INFO blank;
  blank.Char.AsciiChar = ' ';
  blank.Attributes = attr;
  ScrollConsoleScreenBufferA(handle_, &moved, &window, at(top, left), &blank);
}

void ConsoleVideo::cursor(int& row, int& col) {
  beginDrawing();
  if (movePending_) {
    row = moveRow_;
    col = moveColumn_;
    return;
  }
  // While the video draws, nothing else writes: what the gate knows stays true.
  NoticeGate& g = gate();
  if (!cursorKnown_ && g.cursorKnown) {
    cursorKnown_ = true;
    cursorRow_ = g.cursorRow;
    cursorColumn_ = g.cursorColumn;
  }
  if (cursorKnown_) {
    row = cursorRow_;
    col = cursorColumn_;
    return;
  }
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (GetConsoleScreenBufferInfo(handle_, &info)) {
    row = info.dwCursorPosition.Y;
    col = info.dwCursorPosition.X;
    cursorKnown_ = true;
    cursorRow_ = row;
    cursorColumn_ = col;
  } else {
    row = col = 0;
  }
}

void ConsoleVideo::moveCursor(int row, int col) {
  beginDrawing();
  moveRow_ = std::clamp(row, 0, rows_ - 1);
  moveColumn_ = std::clamp(col, 0, columns_ - 1);
  movePending_ = true;
}

void ConsoleVideo::flush() {
  if (!drawing_) return;
  drawRun();
  if (movePending_ && (!cursorKnown_ || moveRow_ != cursorRow_ || moveColumn_ != cursorColumn_)) {
    cursorKnown_ = SetConsoleCursorPosition(handle_, at(moveRow_, moveColumn_)) != 0;
    cursorRow_ = moveRow_;
    cursorColumn_ = moveColumn_;
  }
  movePending_ = false;
  NoticeGate& g = gate();
  {
    std::lock_guard<std::timed_mutex> hold(g.lock);
    g.cursorKnown = cursorKnown_;
    g.cursorRow = cursorRow_;
    g.cursorColumn = cursorColumn_;
    for (; g.done != g.asked; ++g.done) showNotice(g);
    g.drawing = false;
    drawing_ = false;
  }
  // Notices and plain output may move the cursor from now on.
  cursorKnown_ = false;
  g.written.notify_all();
}

// ---- Texts past the stream

std::string redirectedText(const std::string& text) {
  std::string out;
  size_t i = 0;
  if (text.size() >= 2 && text[0] == kColourMark) i = 2;
  for (; i < text.size(); ++i) {
    if (text[i] == '\n' && (out.empty() || out.back() != '\r')) out += '\r';
    out += text[i];
  }
  return out;
}

void writeHandleText(const char* text, size_t length) {
  HANDLE h = stdoutHandle();
  if (h == INVALID_HANDLE_VALUE || !h || length == 0) return;
  DWORD done = 0;
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (GetConsoleScreenBufferInfo(h, &info)) {
    WORD colour = 0;
    bool coloured = length >= 2 && text[0] == kColourMark;
    if (coloured) {
      colour = static_cast<unsigned char>(text[1]);
      text += 2;
      length -= 2;
      SetConsoleTextAttribute(h, colour);
    }
    WriteConsoleA(h, text, static_cast<DWORD>(length), &done, nullptr);
    if (coloured) SetConsoleTextAttribute(h, 7);
    return;
  }
  std::string plain = redirectedText(std::string(text, length));
  WriteFile(h, plain.data(), static_cast<DWORD>(plain.size()), &done, nullptr);
}

// ---- The console test, standard output

// Asked for every message: the answer for the handle asked last is kept (asking is a round trip
// to the system under wine).
bool stdoutIsConsole() {
  static std::atomic<HANDLE> asked{nullptr};
  static std::atomic<bool> answer{false};
  HANDLE h = stdoutHandle();
  if (h == INVALID_HANDLE_VALUE || !h) return false;
  if (asked.load() == h) return answer.load();
  bool console = GetFileType(h) == FILE_TYPE_CHAR;
  answer.store(console);
  asked.store(h);
  return console;
}

bool colourEnabled() {
  const char* v = std::getenv("NO_COLOR");
  return !v || !*v;
}

// The console shows the bytes of its code page (437 on the systems the program's texts are
// made for): nothing is translated.
bool utf8Locale() { return false; }

Glyphs textGlyphs() { return Glyphs::kCodePage; }

// Plain output is written with the notice gate held, so that a notice comes before or after it,
// never inside it, and knows whether it ended its line.
void writeStdout(const char* data, size_t length) {
  if (!length) return;
  NoticeGate& g = gate();
  std::lock_guard<std::timed_mutex> hold(g.lock);
  applyFill(g);
  std::fwrite(data, 1, length, stdout);
  g.lastByte = data[length - 1];
  g.cursorKnown = false;
}

void flushStdout() {
  NoticeGate& g = gate();
  std::lock_guard<std::timed_mutex> hold(g.lock);
  std::fflush(stdout);
  g.midLine = g.lastByte != '\n';
}

bool stderrIsSeparate() {
  HANDLE out = stdoutHandle(), err = GetStdHandle(STD_ERROR_HANDLE);
  if (!usable(err)) return false;
  if (!usable(out)) return true;
  return !sameFile(out, err);
}

void writeStderr(const char* data, size_t length) {
  if (length) std::fwrite(data, 1, length, stderr);
  std::fflush(stderr);
}

std::unique_ptr<zoVideo> makeConsoleVideo() {
  if (std::unique_ptr<ConsoleVideo> video = ConsoleVideo::forStdout()) return video;
  // Not a console: the video is never drawn on, but the console still needs a size.
  return std::make_unique<MemoryVideo>(25, 80);
}

std::string colouredText(const std::string& text, uint8_t colour) {
  if (colour == 7 || !stdoutIsConsole() || !colourEnabled()) return text;
  std::string marked;
  marked += kColourMark;
  marked += static_cast<char>(colour);
  return marked + text;
}

}  // namespace zoClass::platform

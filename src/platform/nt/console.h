// The console of Windows NT: the video of the console screen buffer, and the texts written past
// the stream of standard output (the interrupt notice, the fault report). Private to the NT
// folder; the tests construct the video on a console of their own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/zoVideo.h"

namespace zoClass::platform {

// The cells of a console screen buffer. The handle and the buffer's size are taken once, when
// the video is made; the cursor is asked for each time, since plain output and the interrupt
// notice move it too. The window is the whole buffer (80 x 300 gives 300 rows), not the part
// of it that is visible.
//
// Every console call is a round trip to the console, so the cells the console writes one at a
// time are gathered into runs of one row and drawn with one call each, and the cursor is set
// once, when the output is flushed; a scroll is the console's own (see scrollUp), and the
// colour of the row it makes is set with the line drawn into it next.
// From its first call after a flush until the next flush the video is drawing, and an
// interrupt notice that comes meanwhile waits for the flush (see writeNotice).
class ConsoleVideo : public zoVideo {
 public:
  // handle: a console screen buffer (a HANDLE); rows and columns: its size.
  ConsoleVideo(void* handle, int rows, int columns);
  ~ConsoleVideo() override;  // flushes
  ConsoleVideo(const ConsoleVideo&) = delete;
  ConsoleVideo& operator=(const ConsoleVideo&) = delete;
  // The video of the console standard output is on, or null when it is on none.
  static std::unique_ptr<ConsoleVideo> forStdout();

  int rows() const override { return rows_; }
  int columns() const override { return columns_; }
  void writeText(int row, int col, const char* text, int n, uint8_t attr) override;
  void appendToCell(int, int, char) override {}  // the console shows bytes of its code page
  void fill(int row, int col, char ch, uint8_t attr, int n) override;
  void readRect(int top, int left, int bottom, int right, std::vector<Cell>& out) override;
  void writeRect(int top, int left, int bottom, int right, const std::vector<Cell>& in) override;
  void scrollUp(int top, int left, int bottom, int right, uint8_t attr) override;
  void cursor(int& row, int& col) override;
  void moveCursor(int row, int col) override;
  // Draws the pending run, sets the cursor, writes the notices that waited, and ends drawing.
  void flush() override;

 private:
  void beginDrawing();
  void drawRun();
  void settleFill();

  void* handle_;
  int rows_, columns_;
  bool drawing_ = false;
  // The cells written since the last draw: a run on one row from runColumn_ on.
  int runRow_ = -1, runColumn_ = 0;
  std::string runChars_;
  std::vector<uint8_t> runAttrs_;
  // The cursor position to be set at the flush, and where the console's cursor is while drawing
  // (when known: read, or set by the video).
  bool movePending_ = false;
  int moveRow_ = 0, moveColumn_ = 0;
  bool cursorKnown_ = false;
  int cursorRow_ = 0, cursorColumn_ = 0;
  // The console obeys line ends (processed output): one on the bottom row scrolls the buffer.
  bool lineEndsScroll_ = false;
};

// Writes the interrupt notice (a prepared text, as writeHandleText takes it) on a line of its
// own: when the output before it ended within a line, a line end comes first. While the console
// video is drawing a line the notice waits for its flush (at most half a second), so that it
// never lands in, or under, the line being drawn. Called on the console's control thread.
void writeNotice(const char* text, size_t length);

// colouredText marks a text with this byte, followed by the colour, for the writer below.
constexpr char kColourMark = '\x1b';
// Writes a prepared text straight to the standard output handle (not through the stream, which
// another thread may be using): in its colour on a console, with CR LF line ends when the output
// is redirected, as the stream's text mode writes them. Safe from any thread.
void writeHandleText(const char* text, size_t length);
// The prepared form of a text for a handle that is not the console: '\n' becomes "\r\n", a
// colour mark is dropped.
std::string redirectedText(const std::string& text);

}  // namespace zoClass::platform

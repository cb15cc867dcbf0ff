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
class ConsoleVideo : public zoVideo {
 public:
  // handle: a console screen buffer (a HANDLE); rows and columns: its size.
  ConsoleVideo(void* handle, int rows, int columns);
  // The video of the console standard output is on, or null when it is on none.
  static std::unique_ptr<ConsoleVideo> forStdout();

  int rows() const override { return rows_; }
  int columns() const override { return columns_; }
  void writeText(int row, int col, const char* text, int n, uint8_t attr) override;
  void appendToCell(int, int, char) override {}  // the console shows bytes of its code page
  void fill(int row, int col, char ch, uint8_t attr, int n) override;
  void readRect(int top, int left, int bottom, int right, std::vector<Cell>& out) override;
  void writeRect(int top, int left, int bottom, int right, const std::vector<Cell>& in) override;
  void cursor(int& row, int& col) override;
  void moveCursor(int row, int col) override;

 private:
  void* handle_;
  int rows_, columns_;
};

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

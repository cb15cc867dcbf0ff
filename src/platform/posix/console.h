// The terminal video of the POSIX console: the console's cells drawn on a VT100/ANSI terminal.
// A terminal cannot be read and the program does not know where on the screen it starts, so the
// video keeps its own idea of where the terminal's cursor is (starting in the bottom row) and
// reaches every cell with relative moves only: "\r", "\n", "\b", ESC[nC (and ESC[nA, which the
// console never needs). Attributes become SGR colour sequences. Private to the POSIX folder;
// tests construct it on an output sink of their own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/zoVideo.h"

namespace zoClass::platform {

class AnsiVideo : public zoVideo {
 public:
  // Receives the bytes for the terminal, at every flush.
  using Sink = std::function<void(const char* data, size_t length)>;
  struct Options {
    bool colour;         // emit SGR colour sequences
    bool utf8;           // the terminal decodes UTF-8: a continuation byte takes no cell
    bool followNotices;  // the interrupt notice of the signal handler moves the cursor too, and
                         // waits while the video draws (see posix/signals.h)
  };

  AnsiVideo(int rows, int columns, Options options, Sink sink);
  ~AnsiVideo() override;  // flushes
  AnsiVideo(const AnsiVideo&) = delete;
  AnsiVideo& operator=(const AnsiVideo&) = delete;

  int rows() const override { return rows_; }
  int columns() const override { return columns_; }
  void writeText(int row, int col, const char* text, int n, uint8_t attr) override;
  void appendToCell(int row, int col, char byte) override;
  void fill(int row, int col, char ch, uint8_t attr, int n) override;
  // A terminal cannot be read: the cells come back blank, and writing them draws nothing.
  void readRect(int top, int left, int bottom, int right, std::vector<Cell>& out) override;
  void writeRect(int, int, int, int, const std::vector<Cell>&) override {}
  // The terminal's own scroll: a line feed on the bottom row.
  void scrollUp(int top, int left, int bottom, int right, uint8_t attr) override;
  void cursor(int& row, int& col) override;
  void moveCursor(int row, int col) override;
  // Sends what is buffered, with the cursor where it was last put and the colour reset, so that
  // the terminal is left as the shell expects it.
  void flush() override;

  // Text sent to the terminal past the cells (plain standard output): it goes out at once, after
  // the pending moves, and the cursor follows it.
  void plainText(const char* data, size_t length);

  // The SGR sequence that selects attribute attr; "\x1b[0m" for the normal colour 7.
  static std::string sgr(uint8_t attr);

 private:
  void sync();
  void settle();
  void realize();
  void sendScrolls();
  void moveTo(int row, int col);
  void setAttr(int attr);
  void putCell(unsigned char byte);
  void takeCell();
  void follow(unsigned char byte);
  void send();

  int rows_, columns_;
  Options options_;
  Sink sink_;
  std::string out_;
  // Where the terminal's cursor is; wrap_ is the pending-wrap state after the last column.
  int row_, col_;
  bool wrap_ = false;
  // Where the cursor is to be (the hardware cursor the console sees), and the terminal scrolls
  // that are still to be sent.
  int wantRow_, wantCol_;
  int scrolls_ = 0;
  int lastAttr_ = 7;       // -1: not known
  int cellMissing_ = 0;    // continuation bytes the last written cell still waits for
  int followMissing_ = 0;  // the same for text passed by
  int escape_ = 0;         // 0 none, 1 after ESC, 2 inside a CSI sequence
  unsigned noticesSeen_ = 0;
  bool drawing_ = false;  // since the first call after the last flush (followNotices)
};

}  // namespace zoClass::platform

// Screen cells beneath the console window: a character and an attribute per cell, addressed by
// row and column from 0 at the top left. The terminal implementation lives in the platform
// folder; MemoryVideo is the grid the console's tests draw on.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zoClass {

// UTF-8 byte classes, as the console and the terminal count cells: a continuation byte takes no
// cell of its own; a lead byte announces how many continuation bytes follow it.
inline bool isUtf8Continuation(unsigned char b) { return b >= 0x80 && b <= 0xBF; }
inline int utf8FollowerCount(unsigned char b) {
  if (b >= 0xC0 && b <= 0xDF) return 1;
  if (b >= 0xE0 && b <= 0xEF) return 2;
  if (b >= 0xF0 && b <= 0xF7) return 3;
  return 0;
}

struct Cell {
  std::string glyph = " ";  // one byte, or one UTF-8 sequence
  uint8_t attr = 7;
};

class zoVideo {
 public:
  virtual ~zoVideo() = default;
  virtual int rows() const = 0;
  virtual int columns() const = 0;
  // Writes n bytes from (row, col) on, one cell each, all with attr.
  virtual void writeText(int row, int col, const char* text, int n, uint8_t attr) = 0;
  // Adds a UTF-8 continuation byte to the cell last written at (row, col); takes no cell.
  virtual void appendToCell(int row, int col, char byte) = 0;
  // Writes ch with attr n times from (row, col) on (at most 1023).
  virtual void fill(int row, int col, char ch, uint8_t attr, int n) = 0;
  // Copies the cells of rows top..bottom, columns left..right, row by row.
  virtual void readRect(int top, int left, int bottom, int right, std::vector<Cell>& out) = 0;
  virtual void writeRect(int top, int left, int bottom, int right, const std::vector<Cell>& in) = 0;
  // Scrolls rows top+1..bottom up by one and blanks the bottom row in attr. The default reads
  // and rewrites the window; a terminal uses its own scroll.
  virtual void scrollUp(int top, int left, int bottom, int right, uint8_t attr);
  virtual void cursor(int& row, int& col) = 0;
  virtual void moveCursor(int row, int col) = 0;
  // Pushes buffered output to the device.
  virtual void flush() {}
};

// A grid of cells in memory, with a cursor; records everything written.
class MemoryVideo : public zoVideo {
 public:
  MemoryVideo(int rows, int columns);
  int rows() const override { return rows_; }
  int columns() const override { return columns_; }
  void writeText(int row, int col, const char* text, int n, uint8_t attr) override;
  void appendToCell(int row, int col, char byte) override;
  void fill(int row, int col, char ch, uint8_t attr, int n) override;
  void readRect(int top, int left, int bottom, int right, std::vector<Cell>& out) override;
  void writeRect(int top, int left, int bottom, int right, const std::vector<Cell>& in) override;
  void cursor(int& row, int& col) override;
  void moveCursor(int row, int col) override;

  const Cell& at(int row, int col) const;
  // The glyphs of one row joined, trailing blanks removed.
  std::string rowText(int row) const;

 private:
  int rows_, columns_;
  int row_ = 0, col_ = 0;
  std::vector<Cell> cells_;
};

}  // namespace zoClass

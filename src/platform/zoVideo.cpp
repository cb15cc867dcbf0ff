/*
 * Gives the default scroll of a cell window and a grid of cells held in memory, row after row in
 * one vector. The scroll uses nothing but the interface's virtual calls, so it works on whatever
 * class implements them. In the grid, filling goes through the text writer and the text of a row
 * through the checked cell access. Writes outside the grid change nothing, while a checked access
 * outside it throws.
 */
#include "platform/zoVideo.h"

#include <algorithm>
#include <stdexcept>

namespace zoClass {

void zoVideo::scrollUp(int top, int left, int bottom, int right, uint8_t attr) {
  if (bottom < top || right < left) return;
  if (bottom > top) {
    // The copy is complete before the first write, so the overlap of source and target does no
    // harm: for rows 2 to 5, rows 3 to 5 are read and land on 2 to 4.
    std::vector<Cell> cells;
    readRect(top + 1, left, bottom, right, cells);
    writeRect(top, left, bottom - 1, right, cells);
  }
  // fill() takes at most 1023 cells a call.
  for (int col = left; col <= right; col += 1023)
    fill(bottom, col, ' ', attr, std::min(1023, right - col + 1));
}

MemoryVideo::MemoryVideo(int rows, int columns)
    : rows_(std::max(rows, 1)),
      columns_(std::max(columns, 1)),
      cells_(static_cast<size_t>(rows_) * static_cast<size_t>(columns_)) {}

// Writes that reach past the grid are cut at its edges, as a screen would.
void MemoryVideo::writeText(int row, int col, const char* text, int n, uint8_t attr) {
  if (row < 0 || row >= rows_) return;
  for (int i = 0; i < n; ++i) {
    int c = col + i;
    if (c < 0 || c >= columns_) continue;
    Cell& cell = cells_[static_cast<size_t>(row) * columns_ + c];
    // assign drops an earlier multi-byte glyph, so a lead byte starts the cell afresh and
    // appendToCell adds its followers.
    cell.glyph.assign(1, text[i]);
    cell.attr = attr;
  }
}

void MemoryVideo::appendToCell(int row, int col, char byte) {
  if (row < 0 || row >= rows_ || col < 0 || col >= columns_) return;
  cells_[static_cast<size_t>(row) * columns_ + col].glyph += byte;
}

void MemoryVideo::fill(int row, int col, char ch, uint8_t attr, int n) {
  n = std::clamp(n, 0, 1023);
  std::string run(static_cast<size_t>(n), ch);
  writeText(row, col, run.data(), n, attr);
}

void MemoryVideo::readRect(int top, int left, int bottom, int right, std::vector<Cell>& out) {
  out.clear();
  // A position off the grid yields a default cell, which keeps the count that of the rectangle, so
  // writeRect can put the cells back in step.
  for (int r = top; r <= bottom; ++r)
    for (int c = left; c <= right; ++c)
      out.push_back(r >= 0 && r < rows_ && c >= 0 && c < columns_
                        ? cells_[static_cast<size_t>(r) * columns_ + c]
                        : Cell());
}

void MemoryVideo::writeRect(int top, int left, int bottom, int right, const std::vector<Cell>& in) {
  size_t i = 0;
  for (int r = top; r <= bottom; ++r)
    for (int c = left; c <= right; ++c, ++i) {
      if (i >= in.size()) return;
      if (r >= 0 && r < rows_ && c >= 0 && c < columns_)
        cells_[static_cast<size_t>(r) * columns_ + c] = in[i];
    }
}

void MemoryVideo::cursor(int& row, int& col) {
  row = row_;
  col = col_;
}

void MemoryVideo::moveCursor(int row, int col) {
  row_ = row;
  col_ = col;
}

const Cell& MemoryVideo::at(int row, int col) const {
  if (row < 0 || row >= rows_ || col < 0 || col >= columns_)
    throw std::out_of_range("MemoryVideo::at");
  return cells_[static_cast<size_t>(row) * columns_ + col];
}

std::string MemoryVideo::rowText(int row) const {
  std::string text;
  for (int c = 0; c < columns_; ++c) text += at(row, c).glyph;
  size_t end = text.find_last_not_of(' ');
  text.erase(end == std::string::npos ? 0 : end + 1);
  return text;
}

}  // namespace zoClass

// The NT console: the console test, the console video on the screen buffer, plain standard
// output, and the texts written from the console's control thread.
#include "platform/nt/console.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>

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
  if (!GetFileInformationByHandle(a, &infoA) || !GetFileInformationByHandle(b, &infoB))
    return false;
  return infoA.dwVolumeSerialNumber == infoB.dwVolumeSerialNumber &&
         infoA.nFileIndexHigh == infoB.nFileIndexHigh && infoA.nFileIndexLow == infoB.nFileIndexLow;
}

COORD at(int row, int col) { return COORD{static_cast<SHORT>(col), static_cast<SHORT>(row)}; }

}  // namespace

// ---- ConsoleVideo

ConsoleVideo::ConsoleVideo(void* handle, int rows, int columns)
    : handle_(handle), rows_(rows > 0 ? rows : 1), columns_(columns > 0 ? columns : 1) {}

std::unique_ptr<ConsoleVideo> ConsoleVideo::forStdout() {
  HANDLE h = stdoutHandle();
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (h == INVALID_HANDLE_VALUE || !h || !GetConsoleScreenBufferInfo(h, &info)) return nullptr;
  return std::make_unique<ConsoleVideo>(h, info.dwSize.Y, info.dwSize.X);
}

// Writes that reach past the row are cut there, as the in-memory grid does: the console would
// carry them on into the next row.
void ConsoleVideo::writeText(int row, int col, const char* text, int n, uint8_t attr) {
  if (row < 0 || row >= rows_ || n <= 0) return;
  if (col < 0) {
    text -= col;
    n += col;
    col = 0;
  }
  if (col >= columns_ || n <= 0) return;
  if (n > columns_ - col) n = columns_ - col;
  DWORD done = 0;
  WriteConsoleOutputCharacterA(handle_, text, static_cast<DWORD>(n), at(row, col), &done);
  std::vector<WORD> attrs(static_cast<size_t>(n), attr);
  WriteConsoleOutputAttribute(handle_, attrs.data(), static_cast<DWORD>(n), at(row, col), &done);
}

void ConsoleVideo::fill(int row, int col, char ch, uint8_t attr, int n) {
  if (n > 1023) n = 1023;
  if (n <= 0) return;
  std::string run(static_cast<size_t>(n), ch);
  writeText(row, col, run.data(), n, attr);
}

void ConsoleVideo::readRect(int top, int left, int bottom, int right, std::vector<Cell>& out) {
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

void ConsoleVideo::cursor(int& row, int& col) {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (GetConsoleScreenBufferInfo(handle_, &info)) {
    row = info.dwCursorPosition.Y;
    col = info.dwCursorPosition.X;
  } else {
    row = col = 0;
  }
}

void ConsoleVideo::moveCursor(int row, int col) {
  if (row < 0) row = 0;
  if (row >= rows_) row = rows_ - 1;
  if (col < 0) col = 0;
  if (col >= columns_) col = columns_ - 1;
  SetConsoleCursorPosition(handle_, at(row, col));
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

bool stdoutIsConsole() {
  HANDLE h = stdoutHandle();
  return h != INVALID_HANDLE_VALUE && h && GetFileType(h) == FILE_TYPE_CHAR;
}

bool colourEnabled() {
  const char* v = std::getenv("NO_COLOR");
  return !v || !*v;
}

// The console shows the bytes of its code page (437 on the systems the program's texts are
// made for): nothing is translated.
bool utf8Locale() { return false; }

Glyphs textGlyphs() { return Glyphs::kCodePage; }

void writeStdout(const char* data, size_t length) {
  if (length) std::fwrite(data, 1, length, stdout);
}

void flushStdout() { std::fflush(stdout); }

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

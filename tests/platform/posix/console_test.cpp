#include "platform/posix/console.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "lib/zoConsole.h"
#include "platform/platform.h"
#include "support/ChildProcess.h"

using namespace zoClass;
using zoClass::platform::AnsiVideo;

namespace {

// A terminal video that sends into a string, with a console over it.
struct Terminal {
  // The sender captures this, so a Terminal must stay where it was built: a copy would go on
  // sending into the first one's string.
  Terminal(int rows, int columns, bool colour = true, bool utf8 = false, bool followNotices = false)
      : video(rows, columns, AnsiVideo::Options{colour, utf8, followNotices},
              [this](const char* data, size_t n) { sent.append(data, n); }),
        console(video, utf8) {}
  // Declared before the video, so it is constructed first and destroyed last, and bytes sent
  // during either still land in a live string.
  std::string sent;
  AnsiVideo video;
  zoConsole console;
};

// An absolute cursor position: ESC [ digits and semicolons, then H or f.
bool hasAbsoluteMove(const std::string& bytes) {
  // Zero digits are accepted, so a bare ESC [ H counts as well as ESC [ 2;5H, while ESC [ 3C stops
  // at the C and the search moves on. A sequence cut off by the end of the string does not count.
  for (size_t i = bytes.find("\x1b["); i != std::string::npos; i = bytes.find("\x1b[", i + 1)) {
    size_t j = i + 2;
    while (j < bytes.size() && ((bytes[j] >= '0' && bytes[j] <= '9') || bytes[j] == ';')) ++j;
    if (j < bytes.size() && (bytes[j] == 'H' || bytes[j] == 'f')) return true;
  }
  return false;
}

}  // namespace

TEST(AnsiVideoTest, StartsInTheBottomRow) {
  Terminal t(24, 80);
  EXPECT_EQ(t.console.bottom, 23);
  EXPECT_EQ(t.console.right, 79);
  EXPECT_EQ(t.console.row, 23);
  EXPECT_EQ(t.console.column, 0);
}

TEST(AnsiVideoTest, ColoursBecomeSgrSequences) {
  struct Row {
    // The low four bits are the foreground and the high four the background. Red and blue are the
    // other way round from SGR, so 1 gives 34 and 4 gives 31; from 8 on the bright codes start at
    // 90. 0x1F is 15 on 1, hence 97 and 44; 0xC7 is 7 on 12, hence 37 and 101.
    uint8_t attr;
    const char* sent;
  } cases[] = {
      {1, "\x1b[0;34mx\x1b[0m"},  // blue
      {2, "\x1b[0;32mx\x1b[0m"},  // green
      {3, "\x1b[0;36mx\x1b[0m"},  // cyan
      {4, "\x1b[0;31mx\x1b[0m"},  // red
      {5, "\x1b[0;35mx\x1b[0m"},  // magenta
      {6, "\x1b[0;33mx\x1b[0m"},  // brown
      {0, "\x1b[0;30mx\x1b[0m"},  // black
      {7, "x"},                   // the normal colour is the terminal's own
      {8, "\x1b[0;90mx\x1b[0m"},
      {10, "\x1b[0;92mx\x1b[0m"},
      {11, "\x1b[0;96mx\x1b[0m"},
      {12, "\x1b[0;91mx\x1b[0m"},
      {13, "\x1b[0;95mx\x1b[0m"},
      {15, "\x1b[0;97mx\x1b[0m"},
      {0x1F, "\x1b[0;97;44mx\x1b[0m"},
      {0xC7, "\x1b[0;37;101mx\x1b[0m"},
  };
  for (const Row& row : cases) {
    SCOPED_TRACE(int(row.attr));
    Terminal t(3, 10);
    t.console.colour = row.attr;
    t.console.print("x");
    EXPECT_EQ(t.sent, row.sent);
  }
  EXPECT_EQ(AnsiVideo::sgr(7), "\x1b[0m");
}

TEST(AnsiVideoTest, ColourIsSentOnlyWhenItChangesAndResetAtEveryFlush) {
  Terminal t(3, 20);
  t.console.colour = 12;
  t.console.putChar('a').putChar('b');
  t.console.print("cd%s", "e");
  t.console.colour = 7;
  t.console.print("f");
  // Each putChar() flushes by itself, so a and b get a pair of sequences each, while cde comes
  // from one print() and shares one. The f is in the normal colour and needs none.
  EXPECT_EQ(t.sent, "\x1b[0;91ma\x1b[0m\x1b[0;91mb\x1b[0m\x1b[0;91mcde\x1b[0mf");
}

TEST(AnsiVideoTest, NoColourSendsNoSgrAtAll) {
  Terminal t(3, 20, false);
  for (uint8_t attr : {1, 4, 7, 12, 0x1F}) {
    t.console.colour = attr;
    t.console.print("x");
  }
  EXPECT_EQ(t.sent, "xxxxx");
}

// Moves on a terminal of 3 rows and 5 columns, output starting in the bottom row.
TEST(AnsiVideoTest, MovesAreRelative) {
  struct Row {
    const char* name;
    const char* text;
    const char* sent;
  } cases[] = {
      {"a line feed on the bottom row is the terminal's scroll", "ab\ncd", "ab\r\ncd"},
      {"a line feed at the end is sent with the flush", "ab\n", "ab\r\n"},
      {"wrap from the last column", "abcdefg", "abcde\r\nfg"},
      {"a full line and a line feed leave an empty row", "abcde\nf", "abcde\r\n\r\nf"},
      {"backspace", "abc\b\bX", "abc\b\bX"},
      {"carriage return", "abcd\rX", "abcd\rX"},
      {"backspace at column 0 sends nothing", "\b\bX", "X"},
  };
  for (const Row& row : cases) {
    SCOPED_TRACE(row.name);
    Terminal t(3, 5);
    // A wrap is held back until something needs the next row: abcdefg puts the move between e and
    // f, and in abcde, line feed, f the held wrap and the line feed give two row changes.
    t.console.print("%s", row.text);
    EXPECT_EQ(t.sent, row.sent);
  }
}

TEST(AnsiVideoTest, CellsAreReachedWithRelativeMovesOnly) {
  Terminal t(4, 12);
  t.console.followCursor = 0;
  t.console.column = 3;
  t.console.print("x");
  t.console.column = 10;
  t.console.print("y");
  t.console.column = 2;
  t.console.print("z");
  t.console.row = 1;
  t.console.column = 1;
  t.console.print("w\nv");
  // Trace from column 0 of row 3: right 3, and x leaves the cursor in 4; right 6 to 10, and y
  // leaves it in 11. Going back to 2 is shorter as a carriage return and right 2 than as nine
  // backspaces. After z in column 2 the cursor is in 3, so row 1, column 1 takes up 2 and two
  // backspaces.
  EXPECT_EQ(t.sent, "\x1b[3Cx\x1b[6Cy\r\x1b[2Cz\x1b[2A\b\bw\r\nv");

  Terminal busy(5, 7);
  for (int i = 0; i < 40; ++i) {
    busy.console.colour = static_cast<uint8_t>(i % 16);
    busy.console.print("line %d\tof text\b\b\rover %s\n", i, i % 3 ? "" : "and wrapping far");
  }
  EXPECT_FALSE(hasAbsoluteMove(busy.sent));
  EXPECT_EQ(busy.sent.find("\x1b[H"), std::string::npos);
}

TEST(AnsiVideoTest, ControlBytesAreShownNotObeyed) {
  {
    Terminal t(3, 20);
    // The literal is split after 0x9b because the hex escape would otherwise take the 1 as another
    // digit.
    t.console.print(
        "\x1b[2J\a\t\x9b"
        "1m");
    EXPECT_EQ(t.sent, "?[2J???1m");
  }
  {
    Terminal t(3, 20, true, true);
    t.console.print("\x1b[2J\a\x7f");
    // In UTF-8 the control bytes appear as the symbols of code page 437: an arrow for ESC, a
    // bullet for BEL and a house for 0x7F.
    EXPECT_EQ(t.sent, "\u2190[2J\u2022\u2302");
  }
}

TEST(AnsiVideoTest, Utf8CharacterInTheLastColumnStaysWhole) {
  {
    Terminal t(3, 5, true, true);
    t.console.print("abcd\xC3\xA9x");
    EXPECT_EQ(t.sent, "abcd\xC3\xA9\r\nx");
  }
  {
    // Byte by byte, with a flush after each: the move waits for the character's last byte.
    Terminal t(3, 5, true, true);
    for (char c : std::string("abcd\xE2\x94\x80x")) t.console.putChar(c);
    EXPECT_EQ(t.sent, "abcd\xE2\x94\x80\r\nx");
  }
  {
    Terminal t(3, 5, true, true);
    t.console.colour = 10;
    t.console.putChar('\xC3');
    t.console.putChar('\xA9');
    // Although each half arrives in its own putChar(), the reset waits for the second: an escape
    // sequence between the two bytes would break the character.
    EXPECT_EQ(t.sent, "\x1b[0;92m\xC3\xA9\x1b[0m");
  }
}

TEST(AnsiVideoTest, PlainTextMovesTheCursor) {
  struct Row {
    const char* name;
    bool utf8;
    const char* plain;
    int row, column;  // where the console goes on
  } cases[] = {
      {"text", false, "abc", 2, 3},
      {"a line end on the bottom row", false, "abc\n", 2, 0},
      {"carriage return and backspace", false, "abcdef\rgh\b", 2, 1},
      {"a tab", false, "a\tb", 2, 9},
      {"a wrapped line", false, "0123456789abc", 2, 1},
      {"a line of exactly the width", false, "0123456789ab", 2, 0},
      {"UTF-8 continuation bytes take no cell", true, "\xC3\xA9t\xC3\xA9", 2, 3},
      {"without UTF-8 every byte takes a cell", false, "\xC3\xA9t\xC3\xA9", 2, 5},
      {"escape sequences take no cell", false, "\x1b[1mab\x1b[0m", 2, 2},
  };
  for (const Row& row : cases) {
    SCOPED_TRACE(row.name);
    Terminal t(3, 12, true, row.utf8);
    t.video.plainText(row.plain, std::string(row.plain).size());
    t.console.print("x");
    EXPECT_EQ(t.console.row, row.row);
    EXPECT_EQ(t.console.column, row.column + 1);
    // Skips the plain bytes themselves. A line feed may precede the x only because a row filled to
    // its last column leaves the wrap pending; other moves would mean the position was lost.
    std::string tail = t.sent.substr(std::string(row.plain).size());
    EXPECT_TRUE(tail == "x" || tail == "\r\nx") << "no move after plain text: " << tail;
  }
}

TEST(AnsiVideoTest, PlainTextComesAfterPendingMovesAndWithoutColour) {
  Terminal t(3, 10);
  t.console.colour = 12;
  t.console.print("ab\n");
  t.video.plainText("plain", 5);
  EXPECT_EQ(t.sent, "\x1b[0;91mab\r\n\x1b[0mplain");
}

TEST(AnsiVideoTest, InterruptNoticeMovesTheCursor) {
  auto result = testsupport::runInChild([] {
    platform::setInterruptNotice("\x1b[0;92mSorry, interrupt ignored!\n\x1b[0m");
    Terminal t(3, 40, true, false, true);
    t.console.colour = 11;
    t.console.print("reading");
    t.sent.clear();
    platform::writeInterruptNotice();
    t.console.print("x");
    // On the row after the notice, in column 0, with the colour sent again.
    if (t.console.row != 2 || t.console.column != 1) return 1;
    // Status 1 means a wrong position and 2 wrong bytes, which tells the two failures apart in the
    // parent.
    return t.sent == "\x1b[0;96mx\x1b[0m" ? 0 : 2;
  });
  EXPECT_TRUE(result.exitedWith(0)) << result.describe();
}

// ---- The interrupt notice on the terminal

namespace {

// What a terminal shows of the bytes the video and the handler send: printable bytes in cells,
// "\r", "\n" (to the start of the next row, as the terminal driver makes it, scrolling at the
// bottom with the rows scrolled off kept), "\b", ESC [ n A and ESC [ n C;
// colour sequences change nothing. Like the video, it starts in its bottom row.
class Screen {
 public:
  explicit Screen(int rows) : lines_(static_cast<size_t>(rows)), row_(rows - 1), top_(0) {}
  void feed(const std::string& bytes) {
    for (size_t i = 0; i < bytes.size(); ++i) {
      char b = bytes[i];
      if (b == '\x1b' && i + 1 < bytes.size() && bytes[i + 1] == '[') {
        size_t j = i + 2;
        int n = 0;
        for (;
             j < bytes.size() && (isdigit(static_cast<unsigned char>(bytes[j])) || bytes[j] == ';');
             ++j)
          n = bytes[j] == ';' ? 0 : n * 10 + (bytes[j] - '0');
        if (j < bytes.size() && bytes[j] == 'A') row_ -= std::max(n, 1);
        if (j < bytes.size() && bytes[j] == 'C') col_ += std::max(n, 1);
        i = j;
      } else if (b == '\r') {
        col_ = 0;
      } else if (b == '\n') {
        col_ = 0;
        if (++row_ == static_cast<int>(lines_.size()) - top_) {
          lines_.emplace_back();
          ++top_;
          --row_;
        }
      } else if (b == '\b') {
        if (col_ > 0) --col_;
      } else {
        std::string& line = lines_[static_cast<size_t>(top_ + row_)];
        if (line.size() <= static_cast<size_t>(col_))
          line.resize(static_cast<size_t>(col_) + 1, ' ');
        line[static_cast<size_t>(col_++)] = b;
      }
    }
  }
  // Every row that ever held something, scrolled off or not, from the first such row on.
  std::vector<std::string> shown() const {
    std::vector<std::string> rows;
    for (const std::string& line : lines_) {
      std::string text = line.substr(0, line.find_last_not_of(' ') + 1);
      if (!rows.empty() || !text.empty()) rows.push_back(text);
    }
    while (!rows.empty() && rows.back().empty()) rows.pop_back();
    return rows;
  }

 private:
  std::vector<std::string> lines_;
  int row_, top_, col_ = 0;
};

// A terminal video that sends straight to standard output, where the handler writes the notice
// too, and delivers SIGINT at the writeText call asked for or as the bytes of a flush go out.
class InterruptedVideo : public AnsiVideo {
 public:
  InterruptedVideo(int rows, int columns)
      : AnsiVideo(rows, columns, Options{true, false, true}, [this](const char* data, size_t n) {
          if (interruptAtSend) {
            interruptAtSend = false;
            raise(SIGINT);
          }
          if (write(STDOUT_FILENO, data, n) < 0) _exit(97);
        }) {}
  void writeText(int row, int col, const char* text, int n, uint8_t attr) override {
    if (interruptAtWrite > 0 && --interruptAtWrite == 0) raise(SIGINT);
    AnsiVideo::writeText(row, col, text, n, attr);
  }
  int interruptAtWrite = 0;
  bool interruptAtSend = false;
};

int noticeHook(int) {
  platform::writeInterruptNotice();
  return 0;
}

}  // namespace

// The notice never lands in or over the line the console is drawing, nor after a piece of a line
// that has no end yet; the console goes on below it.
TEST(AnsiVideoTest, InterruptNoticeStandsOnALineOfItsOwn) {
  using Rows = std::vector<std::string>;
  const std::string n = "Sorry, interrupt ignored!";
  struct Row {
    const char* name;
    int rows;
    void (*show)(InterruptedVideo& video, zoConsole& console);
    Rows shown;
  } cases[] = {
      {"between lines",
       5,
       [](InterruptedVideo&, zoConsole& c) {
         c.print("one\n");
         raise(SIGINT);
         c.print("two\n");
       },
       {"one", n, "two"}},
      {"while a line is drawn",
       5,
       [](InterruptedVideo& v, zoConsole& c) {
         c.print("one\n");
         v.interruptAtWrite = 6;
         c.print("* Handle packet 1.pkt\n");
         c.print("two\n");
       },
       {"one", "* Handle packet 1.pkt", n, "two"}},
      {"while a line goes out",
       5,
       [](InterruptedVideo& v, zoConsole& c) {
         v.interruptAtSend = true;
         c.print("* Handle packet 1.pkt\n");
         c.print("two\n");
       },
       {"* Handle packet 1.pkt", n, "two"}},
      {"after a piece of a line",
       5,
       [](InterruptedVideo&, zoConsole& c) {
         c.print("Options ");
         raise(SIGINT);
         c.print("are\n");
       },
       {"Options", n, "are"}},
      {"after plain text without its end",
       5,
       [](InterruptedVideo& v, zoConsole& c) {
         v.plainText("plain", 5);
         raise(SIGINT);
         c.print(" text\n");
       },
       {"plain", n, " text"}},
      {"twice while drawing on the bottom row",
       3,
       [](InterruptedVideo& v, zoConsole& c) {
         for (int i = 1; i <= 4; ++i) {
           if (i == 3) v.interruptAtWrite = 2;
           c.print("line %d\n", i);
           if (i == 3) raise(SIGINT);
         }
       },
       {"line 1", "line 2", "line 3", n, n, "line 4"}},
  };
  for (const Row& row : cases) {
    SCOPED_TRACE(row.name);
    auto result = testsupport::runInChild([&] {
      platform::installSignalDispatcher();
      platform::setInterruptNotice("\x1b[0;92mSorry, interrupt ignored!\n\x1b[0m");
      platform::setInterruptHook(noticeHook);
      InterruptedVideo video(row.rows, 40);
      zoConsole console(video);
      console.colour = 10;
      row.show(video, console);
      return 0;
    });
    EXPECT_TRUE(result.exitedWith(0)) << result.describe();
    Screen screen(row.rows);
    screen.feed(result.output);
    EXPECT_EQ(screen.shown(), row.shown);
  }
}

TEST(ConsoleTest, ColouredTextOnlyOnAColourConsole) {
  // The test's standard output is not a terminal.
  auto result = testsupport::runInChild(
      [] { return platform::colouredText("Sorry\n", 10) == "Sorry\n" ? 0 : 1; });
  EXPECT_TRUE(result.exitedWith(0)) << result.describe();
}

TEST(ConsoleTest, ColourEnabledUnlessNoColorIsSet) {
  auto result = testsupport::runInChild([] {
    unsetenv("NO_COLOR");
    if (!platform::colourEnabled()) return 1;
    setenv("NO_COLOR", "", 1);
    if (!platform::colourEnabled()) return 2;
    setenv("NO_COLOR", "1", 1);
    return platform::colourEnabled() ? 3 : 0;
  });
  EXPECT_TRUE(result.exitedWith(0)) << result.describe();
}

TEST(ConsoleTest, RedirectedPlainOutputIsWrittenAsItIs) {
  // A line that ends exactly at the screen's width gets nothing added when it goes to a pipe,
  // even with the console's video made.
  auto result = testsupport::runInChild([] {
    setenv("COLUMNS", "10", 1);
    auto video = platform::makeConsoleVideo();
    platform::writeStdout("0123456789", 10);
    platform::writeStdout("\n", 1);
    platform::flushStdout();
    return 0;
  });
  EXPECT_TRUE(result.exitedWith(0)) << result.describe();
  EXPECT_EQ(result.output, "0123456789\n");
}

// ---- The message output rule on a terminal and on a pipe

namespace {

// Runs message() in a child whose standard output is either a pipe or a pseudo-terminal (in
// raw mode, so that the bytes come through unchanged), with TERM and NO_COLOR as given.
// Returns what arrived.
std::string messageOutput(bool terminal, const char* term, const char* noColor) {
  auto result = testsupport::runInChild([&] {
    if (term)
      setenv("TERM", term, 1);
    else
      unsetenv("TERM");
    if (noColor)
      setenv("NO_COLOR", noColor, 1);
    else
      unsetenv("NO_COLOR");
    if (!terminal) {
      message(12, "Runtime error: %s\n", "x");
      return 0;
    }
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return 2;
    int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
    if (slave < 0) return 3;
    termios tio;
    tcgetattr(slave, &tio);
    cfmakeraw(&tio);
    tcsetattr(slave, TCSANOW, &tio);
    int pipeOut = dup(STDOUT_FILENO);
    dup2(slave, STDOUT_FILENO);
    message(12, "Runtime error: %s\n", "x");
    char buf[1024];
    ssize_t n = read(master, buf, sizeof buf);
    if (n > 0 && write(pipeOut, buf, static_cast<size_t>(n)) != n) return 4;
    return 0;
  });
  EXPECT_TRUE(result.exitedWith(0)) << result.describe();
  return result.output;
}

}  // namespace

TEST(zoConsoleTest, MessageGoesEitherToTheColouredConsoleOrPlainToStandardOutput) {
  struct Row {
    const char* name;
    bool terminal;
    const char* term;
    const char* noColor;
    const char* output;
  } cases[] = {
      {"pipe", false, "xterm", nullptr, "Runtime error: x\n"},
      {"terminal", true, "xterm", nullptr, "\x1b[0;91mRuntime error: x\r\n\x1b[0m"},
      {"terminal without TERM", true, nullptr, "", "\x1b[0;91mRuntime error: x\r\n\x1b[0m"},
      {"terminal with NO_COLOR", true, "xterm", "1", "Runtime error: x\r\n"},
      {"dumb terminal", true, "dumb", nullptr, "Runtime error: x\n"},
  };
  // The line end tells the route: CR LF comes from the console's video, a bare LF from plain
  // output, which the pipe and the dumb terminal get. NO_COLOR takes away the colour but keeps the
  // video.
  for (const Row& row : cases) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(messageOutput(row.terminal, row.term, row.noColor), row.output);
  }
}

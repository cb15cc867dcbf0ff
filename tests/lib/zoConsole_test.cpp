/*
 * Each console test builds a console over an in-memory video, sends it text, and then compares the
 * video's cells with the position the console keeps for itself. A test that starts elsewhere than
 * the top left must move the video's cursor before it builds the console, because the console
 * takes its first position from there. The last test needs no console and checks how frame and
 * mark bytes are turned into each output character set.
 */
#include "lib/zoConsole.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/zoVideo.h"

using namespace zoClass;

namespace {

// The expected rows rely on rowText() leaving out the blanks at the end of a row: a blank row
// reads as "", and "AB" in a window of 4 columns reads as "AB". Blanks before a character stay.
std::vector<std::string> rowsOf(const MemoryVideo& video) {
  std::vector<std::string> rows;
  for (int r = 0; r < video.rows(); ++r) rows.push_back(video.rowText(r));
  return rows;
}

}  // namespace

TEST(zoConsoleTest, WindowAndCursorFromTheVideo) {
  MemoryVideo video(5, 7);
  video.moveCursor(3, 2);
  zoConsole console(video);
  EXPECT_EQ(console.top, 0);
  EXPECT_EQ(console.left, 0);
  // The window's edges are inclusive, so 5 rows end at 4 and 7 columns end at 6.
  EXPECT_EQ(console.bottom, 4);
  EXPECT_EQ(console.right, 6);
  EXPECT_EQ(console.row, 3);
  EXPECT_EQ(console.column, 2);
  EXPECT_EQ(console.colour, 7);
  EXPECT_TRUE(console.followCursor);
}

// A window of 3 rows and 4 columns, the cursor at the top left.
TEST(zoConsoleTest, PutCharacter) {
  struct Row {
    const char* name;
    const char* text;
    std::vector<std::string> rows;
    // Where the cursor must stand after the whole text, counted from 0.
    int row, column;
  } cases[] = {
      {"backspace at column 0 stays there", "\bA", {"A", "", ""}, 0, 1},
      {"backspace moves back and writes nothing", "AB\b", {"AB", "", ""}, 0, 1},
      {"backspace then a character overwrites", "AB\bC", {"AC", "", ""}, 0, 2},
      {"carriage return goes to the left column", "ABC\rX", {"XBC", "", ""}, 0, 1},
      {"line feed goes to the next row's left column", "AB\nC", {"AB", "C", ""}, 1, 1},
      {"wrap after the right column", "ABCDEF", {"ABCD", "EF", ""}, 1, 2},
      {"a full line then a line feed leaves an empty row", "ABCD\nE", {"ABCD", "", "E"}, 2, 1},
      {"control characters are written as they are", "A\tB\x01", {"A\tB\x01", "", ""}, 1, 0},
      {"line feeds past the bottom scroll", "1\n2\n3\n4", {"2", "3", "4"}, 2, 1},
      {"wrapping past the bottom scrolls", "ABCDEFGHIJKLM", {"EFGH", "IJKL", "M"}, 2, 1},
  };
  // Wrapping happens as soon as the right column is filled, not at the next character. In
  // "ABCD\nE" the D already moves the cursor to row 1, so the line feed goes on to row 2 and row 1
  // stays empty. In "ABCDEFGHIJKLM" the L fills the last cell and scrolls at once, so M lands in
  // row 2, column 0, and the cursor ends at column 1.
  for (const Row& row : cases) {
    SCOPED_TRACE(row.name);
    MemoryVideo video(3, 4);
    zoConsole console(video);
    for (const char* p = row.text; *p; ++p) console.putChar(*p);
    EXPECT_EQ(rowsOf(video), row.rows);
    EXPECT_EQ(console.row, row.row);
    EXPECT_EQ(console.column, row.column);
    // Starting from -1, which no case expects, makes the checks fail if cursor() leaves the values
    // unset.
    int r = -1, c = -1;
    video.cursor(r, c);
    EXPECT_EQ(r, row.row) << "hardware cursor";
    EXPECT_EQ(c, row.column) << "hardware cursor";
  }
}

TEST(zoConsoleTest, ScrollingMovesCharactersAndColoursAndBlanksTheBottomRowInTheColour) {
  MemoryVideo video(3, 4);
  zoConsole console(video);
  console.colour = 10;
  console.print("AB\n");
  console.colour = 12;
  console.print("CD\n");
  console.colour = 13;
  console.print("EF");
  // The colour is changed before the line feed that scrolls, so the new bottom row shows that its
  // blanks take the colour in force at that moment, not the one EF was printed in.
  console.colour = 0x1E;
  // The first scroll happens here: the two earlier line feeds only moved the cursor down to row 2.
  // AB leaves at the top, CD moves to row 0 and EF to row 1.
  console.print("\n");
  EXPECT_EQ(rowsOf(video), (std::vector<std::string>{"CD", "EF", ""}));
  EXPECT_EQ(video.at(0, 0).attr, 12);
  EXPECT_EQ(video.at(0, 1).attr, 12);
  // F came up from row 2 with its own colour. The cell to its right was beyond EF and so keeps 7,
  // neither 13 nor 0x1E.
  EXPECT_EQ(video.at(1, 1).attr, 13);
  EXPECT_EQ(video.at(1, 2).attr, 7) << "never written: the blank of the first scroll";
  for (int c = 0; c < 4; ++c) {
    EXPECT_EQ(video.at(2, c).glyph, " ");
    EXPECT_EQ(video.at(2, c).attr, 0x1E);
  }
  EXPECT_EQ(console.row, 2);
  EXPECT_EQ(console.column, 0);
}

// The a fills row 2, column 3, which scrolls the window at once. It is therefore found in row 1,
// and b follows in row 2, column 0.
TEST(zoConsoleTest, MessageInTheLastCellScrollsAndContinues) {
  MemoryVideo video(3, 4);
  video.moveCursor(2, 3);
  zoConsole console(video);
  console.print("ab");
  EXPECT_EQ(rowsOf(video), (std::vector<std::string>{"", "   a", "b"}));
  EXPECT_EQ(console.row, 2);
  EXPECT_EQ(console.column, 1);
}

TEST(zoConsoleTest, PrintCutsAt32000CharactersTerminatorIncluded) {
  // The row is wider than the limit, so neither the text nor what follows it can wrap, and the
  // length of row 0 is the number of characters printed.
  MemoryVideo video(2, 40000);
  zoConsole console(video);
  std::string text(40000, 'x');
  console.print("%s", text.c_str());
  EXPECT_EQ(video.rowText(0).size(), 31999u);
  EXPECT_EQ(console.column, 31999);
  // The cut applies to each call on its own: the next print goes on at column 31999, right after
  // the last x.
  console.print("%d", 12);
  EXPECT_EQ(video.rowText(0).substr(31999), "12");
}

TEST(zoConsoleTest, FollowCursorContinuesWhereOtherOutputEnded) {
  MemoryVideo video(3, 8);
  zoConsole console(video);
  console.print("ab");
  video.moveCursor(1, 5);  // plain output went on meanwhile
  console.print("c");
  EXPECT_EQ(video.rowText(1), "     c");
  EXPECT_EQ(console.column, 6);

  // With the flag off the console goes on from its own position, row 1, column 6, and ignores that
  // the video's cursor was moved to row 2.
  console.followCursor = 0;
  video.moveCursor(2, 0);
  console.print("d");
  EXPECT_EQ(video.rowText(1), "     cd");
  EXPECT_EQ(video.rowText(2), "");
}

TEST(zoConsoleTest, Utf8ContinuationBytesTakeNoCell) {
  struct Row {
    const char* name;
    int rows, columns;
    const char* text;
    std::vector<std::string> cells;  // of row 0
    int row, column;
  } cases[] = {
      {"two and three byte characters",
       2,
       4,
       "\xC3\xA9\xE2\x82\xAC"
       "x",
       {"\xC3\xA9", "\xE2\x82\xAC", "x", " "},
       0,
       3},
      {"a character in the last column", 2, 2, "a\xC3\xA9", {"a", "\xC3\xA9"}, 1, 0},
      {"a character in the last cell scrolls and stays whole",
       1,
       2,
       "a\xE2\x94\x80",
       {" ", " "},
       0,
       0},
      {"a stray continuation byte takes a cell",
       2,
       4,
       "a\xA9"
       "b",
       {"a", "\xA9", "b", " "},
       0,
       3},
      {"a continuation byte after a line feed takes a cell",
       2,
       4,
       "\xC3\n\xA9",
       {"\xC3", " ", " ", " "},
       1,
       1},
  };
  // A continuation byte joins the cell of the character before it, and only where there is one to
  // complete: after a plain "a" or a line feed it takes a cell of its own. In the case with one
  // row, the lead byte fills the last cell and the row scrolls away, so the two bytes that follow
  // must neither show up in the blank row nor move the cursor from column 0.
  for (const Row& row : cases) {
    SCOPED_TRACE(row.name);
    MemoryVideo video(row.rows, row.columns);
    zoConsole console(video, true);
    for (const char* p = row.text; *p; ++p) console.putChar(*p);
    std::vector<std::string> cells;
    // Cells are compared one by one, since the text of a whole row would not show which bytes
    // share a cell. A blank cell holds " ".
    for (int c = 0; c < row.columns; ++c) cells.push_back(video.at(0, c).glyph);
    EXPECT_EQ(cells, row.cells);
    EXPECT_EQ(console.row, row.row);
    EXPECT_EQ(console.column, row.column);
  }
}

TEST(zoConsoleTest, Utf8CharacterScrolledUpKeepsItsBytes) {
  MemoryVideo video(2, 2);
  video.moveCursor(1, 0);
  zoConsole console(video, true);
  // The three-byte character begins in the last cell, so the window scrolls around it. Its bytes
  // must all end up in row 0 beside the a, and none may take the place of b in row 1.
  console.print(
      "a\xE2\x94\x80"
      "b");
  EXPECT_EQ(video.rowText(0), "a\xE2\x94\x80");
  EXPECT_EQ(video.rowText(1), "b");
}

TEST(zoConsoleTest, WithoutUtf8EveryByteTakesACell) {
  MemoryVideo video(1, 4);
  zoConsole console(video);
  console.print("\xC3\xA9");
  EXPECT_EQ(video.at(0, 1).glyph, "\xA9");
  EXPECT_EQ(console.column, 2);
}

TEST(zoConsoleTest, Glyphs) {
  // UTF-8 turns each replaced byte into three, while ASCII keeps one character for one byte, so
  // frames stay aligned. Several bytes share one ASCII character, which means that the text cannot
  // be turned back. Bytes outside the mapping, such as \x82 and \xE1, pass through unchanged in
  // both.
  struct Row {
    const char* cp437;
    const char* utf8;
    const char* ascii;  // without UTF-8
  } cases[] = {
      {"\xDA\xC4\xC2\xBF", "\u250C\u2500\u252C\u2510", "+-++"},
      {"\xB3\xB4\xB5\xC3\xC5\xC6", "\u2502\u2524\u2561\u251C\u253C\u255E", "|+++++"},
      {"\xC0\xC1\xD9\xCD\xD8", "\u2514\u2534\u2518\u2550\u256A", "+++=+"},
      {"\xC9\xBB\xC8\xBC\xBA\xB9\xCE", "\u2554\u2557\u255A\u255D\u2551\u2563\u256C", "++++|++"},
      {"\xB0\xDB\xDF", "\u2591\u2588\u2580", "###"},
      {"\xFB ok \xFE", "\u221A ok \u25A0", "* ok o"},
      {"plain text, \x82 and \xE1 kept", "plain text, \x82 and \xE1 kept",
       "plain text, \x82 and \xE1 kept"},
      {"", "", ""},
  };
  for (const Row& row : cases) {
    SCOPED_TRACE(row.cp437);
    EXPECT_EQ(glyphs(row.cp437, zoClass::platform::Glyphs::kUtf8), row.utf8);
    EXPECT_EQ(glyphs(row.cp437, zoClass::platform::Glyphs::kAscii), row.ascii);
    // A console of the code page shows the bytes themselves.
    EXPECT_EQ(glyphs(row.cp437, zoClass::platform::Glyphs::kCodePage), row.cp437);
  }
#ifdef _WIN32
  // NT's console has the code page: frames and marks are written as they are.
  EXPECT_EQ(zoClass::platform::textGlyphs(), zoClass::platform::Glyphs::kCodePage);
  EXPECT_EQ(glyphs("\xFB \xC9\xCD\xBB"), "\xFB \xC9\xCD\xBB");
#endif
}

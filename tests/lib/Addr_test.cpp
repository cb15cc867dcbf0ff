/*
 * Checks how an address of four 16-bit numbers is read from text, written back and compared, and
 * then how an owning array holds such addresses. Tables of rows feed parse and toText, and the
 * same pair is run as a round trip. The text lives in a buffer inside the address object, so
 * several checks compare pointers as well as characters. The list tests rely on the equality
 * checked before them, because indexOf finds an element by value.
 */
#include "lib/Addr.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "lib/zoArray.h"
#include "lib/zoExcept.h"
#include "support/TestSupport.h"

using zoClass::Addr;
using zoClass::zoArray;
using zoClass::zoExcArray;

namespace {

Addr parsed(const std::string& text) {
  Addr a;
  a.parse(text.c_str());
  return a;
}

// Takes a copy, so toText fills the copy's buffer; the characters are in the returned string
// before that copy is destroyed.
std::string textOf(Addr a) { return a.toText(); }

}  // namespace

TEST(AddrTest, StartsAsNullAddress) {
  Addr a;
  EXPECT_EQ(a, Addr(0, 0, 0, 0));
  EXPECT_STREQ(a.toText(), "0:0/0");
}

TEST(AddrTest, Parse) {
  // A missing zone becomes 2 and a missing point 0, but without both net and node the whole
  // address is null. Numbers wrap modulo 65536: 70000 - 65536 = 4464. Text after the last number
  // that can be read is ignored.
  struct Row {
    std::string text;
    uint16_t zone, net, node, point;
  } rows[] = {
      {"", 0, 0, 0, 0},
      {" \t\r\n\v\f", 0, 0, 0, 0},
      {"   1:234/56", 1, 234, 56, 0},
      {"234/56.7", 2, 234, 56, 7},
      {"345/678", 2, 345, 678, 0},
      {"345/678.9", 2, 345, 678, 9},
      {"2:345/678", 2, 345, 678, 0},
      {"2:345/678.0", 2, 345, 678, 0},
      {"1:2/3.4", 1, 2, 3, 4},
      {"2:234", 0, 0, 0, 0},  // zone and net only
      {"2:234/", 0, 0, 0, 0},
      {"345", 0, 0, 0, 0},
      {"2:70000/1", 2, 4464, 1, 0},
      {"2:345/678 (home)", 2, 345, 678, 0},
      {"2:345/678.x", 2, 345, 678, 0},
      {"2:345/678.", 2, 345, 678, 0},
      {"1:2/3.4.5", 1, 2, 3, 4},
      {"345/678/9", 2, 345, 678, 0},
      {"1:2/3.65537", 1, 2, 3, 1},
      {"65536:1/2", 0, 1, 2, 0},  // wraps to zone 0, which callers take as bad
      // 10^100 - 1 is -1 modulo 65536; 10^30 is a multiple of 65536.
      {"2:" + std::string(100, '9') + "/1" + std::string(30, '0') + "." + std::string(60, '9'), 2,
       65535, 0, 65535},
      {std::string(50, '0') + "123456789/7", 2, 52501, 7, 0},
      {"-2:345/678", 0, 0, 0, 0},  // no sign is read
      {"+2:345/678", 0, 0, 0, 0},
      {"2 :345/678", 0, 0, 0, 0},
      {"2: 345/678", 0, 0, 0, 0},
      {"a1:2/3", 0, 0, 0, 0},
      {"2:345/678\n", 2, 345, 678, 0},
  };
  for (const Row& row : rows) {
    // The quotes make empty and white-space rows visible in a failure message.
    SCOPED_TRACE("\"" + row.text + "\"");
    Addr a = parsed(row.text);
    EXPECT_EQ(a.zone, row.zone);
    EXPECT_EQ(a.net, row.net);
    EXPECT_EQ(a.node, row.node);
    EXPECT_EQ(a.point, row.point);
  }
}

TEST(AddrTest, ParseReplacesEverything) {
  Addr a(1, 2, 3, 4);
  a.parse("not an address");
  EXPECT_EQ(a, Addr());
  a.parse("5:6/7.8");
  // Nothing survives from 5:6/7.8: the zone falls back to 2, not 5, and the point to 0, not 8.
  a.parse("9/10");
  EXPECT_EQ(a, Addr(2, 9, 10, 0));
  // A null pointer is accepted and clears the address just as unreadable text does.
  a.parse(nullptr);
  EXPECT_EQ(a, Addr());
}

TEST(AddrTest, TextForms) {
  // The point is written when it is not 0, the zone even when it is 0. An explicit "0:" must also
  // survive parsing, without being replaced by the default zone 2.
  struct Row {
    Addr addr;
    const char* text;
  } rows[] = {
      {Addr(1, 2, 3, 0), "1:2/3"},
      {Addr(1, 2, 3, 4), "1:2/3.4"},
      {Addr(2, 234, 56, 7), "2:234/56.7"},
      {Addr(0, 345, 678, 1), "0:345/678.1"},
      {Addr(65535, 65535, 65535, 65535), "65535:65535/65535.65535"},
  };
  for (Row& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_STREQ(row.addr.toText(), row.text);
    EXPECT_EQ(textOf(parsed(row.text)), row.text);
  }
}

TEST(AddrTest, TextBufferIsTheObjectsOwn) {
  Addr a(1, 2, 3, 4);
  const char* first = a.toText();
  // EXPECT_EQ on two char pointers compares the pointers, EXPECT_STREQ the characters; this test
  // needs both.
  EXPECT_EQ(a.toText(), first);  // the same buffer, filled again
  a.point = 0;                   // changed behind its back: the next text still follows
  EXPECT_EQ(a.toText(), first);
  // The pointer was taken when the point was 4, yet it now reads the new text. Whoever needs the
  // earlier text must copy it before the next toText.
  EXPECT_STREQ(first, "1:2/3");

  Addr copy(a);
  EXPECT_NE(copy.toText(), a.toText());
  EXPECT_STREQ(copy.toText(), "1:2/3");

  Addr other(7, 8, 9, 10);
  // Assignment takes over the four numbers but not the buffer: both objects give the same text
  // from different places.
  a = other;
  EXPECT_STREQ(a.toText(), "7:8/9.10");
  EXPECT_STREQ(other.toText(), "7:8/9.10");
  EXPECT_NE(a.toText(), other.toText());
  a.parse("3:4/5");
  EXPECT_STREQ(a.toText(), "3:4/5");
}

TEST(AddrTest, EqualityAndOrder) {
  // Zone outweighs net, net outweighs node and node outweighs point, so 1:999/999.999 still sorts
  // below 2:0/0.
  struct Row {
    Addr low, high;
  } rows[] = {
      {Addr(2, 345, 678, 0), Addr(2, 345, 678, 1)}, {Addr(1, 999, 999, 999), Addr(2, 0, 0, 0)},
      {Addr(2, 1, 65535, 65535), Addr(2, 2, 0, 0)}, {Addr(2, 5, 1, 65535), Addr(2, 5, 2, 0)},
      {Addr(2, 1, 0, 0), Addr(2, 65535, 0, 0)},  // unsigned
  };
  for (Row& row : rows) {
    SCOPED_TRACE(std::string(row.low.toText()) + " < " + row.high.toText());
    EXPECT_TRUE(row.low < row.high);
    EXPECT_TRUE(row.high > row.low);
    EXPECT_FALSE(row.high < row.low);
    EXPECT_FALSE(row.low > row.high);
    EXPECT_FALSE(row.low == row.high);
  }
  Addr a(2, 345, 678, 9), b(2, 345, 678, 9);
  (void)a.toText();  // a text buffer plays no part
  EXPECT_TRUE(a == b);
  EXPECT_FALSE(a < b);
  EXPECT_FALSE(a > b);
}

// ---- The owning list of addresses

TEST(AddrListTest, OwnAddressesInOrder) {
  // Every configured address is followed by its zone-less twin.
  zoArray<Addr, 3> list;
  for (const char* text : {"2:345/678", "2:345/678.1"}) {
    Addr a = parsed(text);
    list.append(a);
    // The temporary is gone after this statement, so the list must hold an element of its own for
    // the reads below.
    list.append(Addr(0, a.net, a.node, a.point));
  }
  ASSERT_EQ(list.count(), 4);
  const char* expected[] = {"2:345/678", "0:345/678", "2:345/678.1", "0:345/678.1"};
  for (int i = 0; i < 4; ++i) EXPECT_STREQ(list.element(i).toText(), expected[i]);

  EXPECT_EQ(list.indexOf(Addr(0, 345, 678, 1)), 3);
  EXPECT_EQ(list.indexOf(Addr(2, 345, 678, 2)), -1);
  list.append(Addr(0, 345, 678, 0));
  EXPECT_EQ(list.indexOf(Addr(0, 345, 678, 0)), 1);  // the first equal one
}

TEST(AddrListTest, IndexOutOfRange) {
  zoArray<Addr, 3> list;
  // Outside the range at() answers with a null pointer, while element() and remove() throw.
  EXPECT_EQ(list.at(0), nullptr);
  EXPECT_THROW_TEXT(list.element(0), zoExcArray, "zoExcArray: Out of range error");
  // This form of append hands the list an object already on the heap, and ownership goes with it.
  list.append(std::make_unique<Addr>(1, 2, 3, 4));
  ASSERT_NE(list.at(0), nullptr);
  EXPECT_EQ(*list.at(0), Addr(1, 2, 3, 4));
  // With one element in the list, 1 is the first index past the end.
  for (int i : {-1, 1, 1000}) {
    SCOPED_TRACE(i);
    EXPECT_EQ(list.at(i), nullptr);
    EXPECT_THROW_TEXT(list.element(i), zoExcArray, "zoExcArray: Out of range error");
    EXPECT_THROW_TEXT(list.remove(i), zoExcArray, "zoExcArray: Out of range error");
  }
  // The failed removals above must leave the list as it was.
  EXPECT_EQ(list.count(), 1);
  // No memory is not provoked here: append turns std::bad_alloc into zoExcArray 200.
}

TEST(AddrListTest, GrowsAndRemoves) {
  zoArray<Addr, 3> list;
  for (int i = 0; i < 100; ++i) list.append(Addr(2, 1, static_cast<uint16_t>(i), 0));
  // Taken when the list holds 100 elements, to be compared after 100 more have been added.
  Addr* first = list.at(0);
  for (int i = 100; i < 200; ++i) list.append(Addr(2, 1, static_cast<uint16_t>(i), 0));
  ASSERT_EQ(list.count(), 200);
  EXPECT_EQ(list.at(0), first);  // growing moves no element
  for (int i = 0; i < 200; ++i) EXPECT_EQ(list.at(i)->node, i);

  list.remove(0);
  // The first removal moved the rest down one place, so index 98 now holds node 99. Once that is
  // gone too, index 97 holds node 98 and index 98 node 100.
  list.remove(98);  // node 99
  ASSERT_EQ(list.count(), 198);
  EXPECT_EQ(list.at(0)->node, 1);
  EXPECT_EQ(list.at(97)->node, 98);
  EXPECT_EQ(list.at(98)->node, 100);
  EXPECT_EQ(list.indexOf(Addr(2, 1, 99, 0)), -1);
}

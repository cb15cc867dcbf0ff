/*
 * The exception classes are checked through the text that what() returns: first the wording for
 * each code and for missing parts, then how long that text lives. An object keeps its text once
 * built, a copy has its own, and assignment has to replace one that was built before.
 */
#include "lib/zoExcept.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "lib/dupeEx.h"
#include "support/TestSupport.h"

using namespace zoClass;

TEST(zoExceptTest, TextsOfTheBase) {
  // A null part is shown as "?" and the others keep their places.
  EXPECT_STREQ(zoExcept("X", nullptr, "Z").what(), "zoExcept: X - ? - Z");
  EXPECT_STREQ(zoExcept(5).what(), "zoExcept: code 5 : ? - ? - ?");
  EXPECT_STREQ(zoExcept().what(), "zoExcept: code 0 : ? - ? - ?");
}

TEST(zoExceptTest, StreamTexts) {
  EXPECT_EQ(std::string(zoExcStream(1, 0).what()),
            std::string("zoExcStream: Open error: ") + std::strerror(0));
  EXPECT_STREQ(zoExcStream(7, -1).what(), "zoExcStream: ??? Undefined error: ???");
  EXPECT_EQ(std::string(zoExcStream(3, ENOENT).what()),
            std::string("zoExcStream: Read error: ") + std::strerror(ENOENT));
  struct Row {
    int code;
    const char* kind;
  } rows[] = {{1, "Open error"},   {2, "Write error"},  {3, "Read error"},
              {101, "Seek error"}, {102, "Tell error"}, {0, "??? Undefined error"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.code);
    EXPECT_EQ(std::string(zoExcStream(row.code, -1).what()),
              std::string("zoExcStream: ") + row.kind + ": ???");
  }
}

TEST(zoExceptTest, FixedTexts) {
  EXPECT_STREQ(zoExcStr(0).what(), "zoExcStr: Out of range error");
  EXPECT_STREQ(zoExcStr(1).what(), "zoExcStr: Null pointer");
  EXPECT_STREQ(zoExcStr(2).what(), "zoExcStr: Wrong data");
  EXPECT_STREQ(zoExcStr(3).what(), "zoExcStr: Not enough memory");
  // Codes mean something only within their class: lack of memory is 3 here but 200 for zoExcArray.
  EXPECT_STREQ(zoExcStr(9).what(), "zoExcStr: ??? Undefined error");
  EXPECT_STREQ(zoExcArray(200).what(), "zoExcArray: Not enough memory");
  EXPECT_STREQ(zoExcArray(201).what(), "zoExcArray: Out of range error");
  EXPECT_STREQ(zoExcArray(5).what(), "zoExcArray: ??? Undefined error");
}

TEST(zoExceptTest, WhatIsBuiltOnceAndCopiesBuildTheirOwn) {
  zoExcStream a(1, ENOENT);
  const char* first = a.what();
  EXPECT_EQ(first, a.what());
  zoExcStream b(a);
  EXPECT_STREQ(a.what(), b.what());
  // This compares the pointers, not the characters: equal texts must lie in separate buffers, so
  // that neither object depends on the other's lifetime.
  EXPECT_NE(a.what(), b.what());
  zoExcept c("one", "two", "three");
  zoExcept d;
  (void)d.what();
  // The text of d was already built, so assignment must drop it, or what() would still return the
  // one for code 0.
  d = c;
  EXPECT_STREQ(d.what(), "zoExcept: one - two - three");
}

TEST(zoExceptTest, DupeExFormatsAndCutsLongMessages) {
  GrandVarok::dupeEx e("Wrong packet destination - %s", "2:345/678");
  EXPECT_STREQ(e.what(), "Wrong packet destination - 2:345/678");
  std::string longPath(5000, 'p');
  GrandVarok::dupeEx cut("Error while handle %s", longPath.c_str());
  // The full message would have 19 + 5000 characters; 1023 of them are kept.
  EXPECT_EQ(std::strlen(cut.what()), 1023u);
  EXPECT_STREQ(GrandVarok::dupeEx("%s", "").what(), "");
  // Caught through the base, the most derived text is used.
  try {
    throw GrandVarok::dupeEx("Incorrect PktTo address");
  } catch (const zoExcept& base) {
    EXPECT_STREQ(base.what(), "Incorrect PktTo address");
  }
}

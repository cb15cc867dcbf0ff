#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "lib/walkDir.h"

using zoClass::maskMatch;

namespace {

// A copy in a heap block of exactly the text's size, so that a read past its end is caught by
// the address sanitizer.
std::unique_ptr<char[]> exact(const std::string& text) {
  auto block = std::make_unique<char[]>(text.size() + 1);
  std::memcpy(block.get(), text.c_str(), text.size() + 1);
  return block;
}

bool match(const std::string& mask, const std::string& name, bool caseSensitive = false) {
  auto m = exact(mask);
  auto n = exact(name);
  return maskMatch(m.get(), n.get(), caseSensitive);
}

struct Row {
  const char* mask;
  const char* name;
  bool expected;
  bool caseSensitive = false;
};

void runRows(const Row* rows, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    const Row& row = rows[i];
    SCOPED_TRACE(std::string("mask \"") + row.mask + "\" name \"" + row.name + "\"" +
                 (row.caseSensitive ? " case-sensitive" : ""));
    EXPECT_EQ(match(row.mask, row.name, row.caseSensitive), row.expected);
  }
}

}  // namespace

TEST(maskMatchTest, MasksOfTheProgram) {
  const Row rows[] = {
      {"????????.[pP][kK][tT]", "0000ABCD.PKT", true},
      {"????????.[pP][kK][tT]", "0000abcd.pkt", true},
      {"????????.[pP][kK][tT]", "0000AbCd.pKt", true},
      {"????????.[pP][kK][tT]", "ABC.PKT", false},
      {"????????.[pP][kK][tT]", "000ABCDEF.PKT", false},
      {"????????.[pP][kK][tT]", "0000ABCD.PK", false},
      {"????????.[pP][kK][tT]", "0000ABCD.PKTX", false},
      {"????????.[dD][pP][sS]", "12345678.dps", true},
      {"????????.[dD][pP][sS]", "12345678.pkt", false},
      {"[0-9]*.[mM][sS][gG]", "12.msg", true},
      {"[0-9]*.[mM][sS][gG]", "7a.MSG", true},
      {"[0-9]*.[mM][sS][gG]", "1.2.msg", true},
      {"[0-9]*.[mM][sS][gG]", "1.msg", true},
      {"[0-9]*.[mM][sS][gG]", "a.msg", false},
      {"[0-9]*.[mM][sS][gG]", ".msg", false},
      {"[0-9]*.[mM][sS][gG]", "1.msg.bak", false},
  };
  runRows(rows, std::size(rows));
}

TEST(maskMatchTest, StarsAndQuestionMarks) {
  const Row rows[] = {
      {"", "", true},
      {"", "a", false},
      {"*", "", true},
      {"*", "anything at all", true},
      {"?", "", false},
      {"?", "x", true},
      {"??", "x", false},
      {"*?", "", false},
      {"a*", "a", true},
      {"*a", "bba", true},
      {"*a", "bab", false},
      {"*.*", "noext", false},
      {"*.*", "one.two.three", true},
      {"**b", "ab", true},
      {"a*b*c", "aXbYbZc", true},
      {"a*b*c", "aXbYbZ", false},
      {"*[ab]c", "xxbc", true},
      {"*?z", "z", false},
      {"*\\*", "ab*", true},
  };
  runRows(rows, std::size(rows));
}

TEST(maskMatchTest, Classes) {
  const Row rows[] = {
      {"[!0-9]*", "abc", true},
      {"[!0-9]*", "_1", true},
      {"[!0-9]*", "1abc", false},
      {"[!0-9]*", "9", false},
      {"[!0-9]*", "", false},  // a class always takes one character
      {"[abc]", "b", true},
      {"[abc]", "d", false},
      {"[0-9a-f]", "e", true},
      {"[0-9a-f]", "g", false},
      {"[c-a]", "b", false},  // a backward range holds nothing
      {"[]a]", "]", true},    // ']' first in the class is literal
      {"[]a]", "a", true},
      {"[]a]", "b", false},
      {"[!]a]", "b", true},
      {"[!]a]", "]", false},
      {"[a-]", "-", true},  // '-' before the closing bracket is literal
      {"[a-]", "a", true},
      {"[a-]", "b", false},
      {"[-a]", "-", true},
      {"[\\]]", "]", true},  // an escaped ']' does not close the class
      {"[\\]]", "\\", false},
      {"[\\!a]", "!", true},  // an escaped '!' is no negation
      {"[\\!a]", "b", false},
      {"[a\\-z]", "-", true},  // an escaped '-' makes no range
      {"[a\\-z]", "m", false},
      {"[\\a-\\c]", "b", true},
      {"[\x80-\xff]", "\xe9", true},  // bytes compare unsigned
      {"[\x80-\xff]", "z", false},
  };
  runRows(rows, std::size(rows));
}

TEST(maskMatchTest, UnclosedBracketsAndEscapes) {
  const Row rows[] = {
      {"a[b", "a[b", true},      {"a[b", "ab", false},
      {"[", "[", true},          {"[!", "[!", true},
      {"[]", "[]", true},  // the ']' is first in the class, so the '[' is never closed
      {"[!]", "[!]", true},      {"x[*", "x[yz", true},
      {"[a-", "[a-", true},      {"[\\", "[\\", true},
      {"[a\\]", "[a]", true},  // unclosed: the escaped ']' outside a class is a literal
      {"[a\\]", "[a\\]", false}, {"\\*", "*", true},
      {"\\*", "a", false},       {"\\?", "?", true},
      {"\\?", "x", false},       {"a\\[b]", "a[b]", true},
      {"a\\[b]", "ab", false},   {"\\\\", "\\", true},
      {"a\\", "a\\", true},  // a backslash at the end has nothing to quote
      {"a\\", "a", false},
  };
  runRows(rows, std::size(rows));
}

TEST(maskMatchTest, CaseRule) {
  const Row rows[] = {
      {"abc", "ABC", true},        {"abc", "ABC", false, true}, {"ABC", "abc", true},
      {"[a-c]", "B", true},        {"[A-C]", "b", true},        {"[a-c]", "B", false, true},
      {"[!a]", "A", false},        {"[!a]", "A", true, true},   {"*x", "abcX", true},
      {"*x", "abcX", false, true}, {"\xe9", "\xc9", false},  // only a to z fold
  };
  runRows(rows, std::size(rows));
}

TEST(maskMatchTest, NullNeverMatches) {
  EXPECT_FALSE(maskMatch(nullptr, "a"));
  EXPECT_FALSE(maskMatch("*", nullptr));
}

TEST(maskMatchTest, ManyStarsAgainstLongNamesStayBounded) {
  // Backtracking over every star would take about 400^6 steps here.
  std::string name(400, 'a');
  EXPECT_FALSE(match("*a*a*a*a*a*b", name));
  EXPECT_TRUE(match("*a*a*a*a*a*b", name + "b"));
  EXPECT_FALSE(match("*?*?*?*?*?*[b]", name));
  EXPECT_TRUE(match("*a?*a?*a*?a*", name));
}

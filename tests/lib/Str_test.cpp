/*
 * Checks the text classes Str and DosStr, the tokenizer StrTok, the comparisons that ignore case,
 * and base64. A Str is either absent, with a null c_str, or holds a text that may be empty, and
 * many tests pin down how an operation treats the absent state: some throw zoExcStr, others leave
 * it absent. DosStr adds path handling, whose expected results depend on the platform's separator
 * and on whether paths have drives. Table rows carry input and expected output, and SCOPED_TRACE
 * names the row that failed.
 */
#include "lib/Str.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "lib/zoExcept.h"
#include "platform/platform.h"
#include "support/TestSupport.h"

using namespace zoClass;
using testsupport::fileExists;
using testsupport::readFile;
using testsupport::writeFile;

namespace {
// The text of a Str for comparisons, with absent shown as "<absent>".
std::string show(const Str& s) { return s.absent() ? "<absent>" : s.str(); }
}  // namespace

// ---- Str

TEST(StrTest, AbsentIsNotEmpty) {
  EXPECT_TRUE(Str().absent());
  // A null pointer gives the same state as the default constructor.
  EXPECT_TRUE(Str(static_cast<const char*>(nullptr)).absent());
  EXPECT_EQ(Str().c_str(), nullptr);
  Str empty("");
  EXPECT_FALSE(empty.absent());
  EXPECT_EQ(empty.length(), 0u);
  EXPECT_STREQ(empty.c_str(), "");
}

// A null on either side throws instead of counting as empty text, and so does asking an absent Str
// for its length.
TEST(StrTest, AppendNeedsBothTexts) {
  Str absent;
  EXPECT_THROW_TEXT(absent.append("x"), zoExcStr, "zoExcStr: Null pointer");
  EXPECT_THROW_TEXT(Str("a").append(nullptr), zoExcStr, "zoExcStr: Null pointer");
  EXPECT_THROW_TEXT(absent.concat("x"), zoExcStr, "zoExcStr: Null pointer");
  EXPECT_THROW_TEXT(absent.length(), zoExcStr, "zoExcStr: Null pointer");

  absent = "set";  // assigning to an absent Str works
  EXPECT_EQ(show(absent), "set");
  // The argument points into the Str's own buffer, which append may have to replace while growing.
  // The first append has already run, so "set/" is doubled to "set/set/".
  absent.append("/").append(absent.c_str());  // appending its own text
  EXPECT_EQ(show(absent), "set/set/");
  // Assigning null makes the Str absent again, not empty.
  absent = static_cast<const char*>(nullptr);
  EXPECT_TRUE(absent.absent());

  Str a("pkt");
  Str b = a.concat("Dir");
  // concat returns a new text and leaves its own object unchanged, unlike append.
  EXPECT_EQ(show(a), "pkt");
  EXPECT_EQ(show(b), "pktDir");
}

TEST(StrTest, CopiesAreDeep) {
  Str a("one");
  Str b(a);
  b.append("two");
  a = b;
  // Writing through the index after a = b would show up in b if the two shared a buffer.
  a[0] = 'O';
  EXPECT_EQ(show(a), "Onetwo");
  EXPECT_EQ(show(b), "onetwo");
}

TEST(StrTest, CutLeft) {
  Str s("abc");
  s.cutLeft(0);
  EXPECT_EQ(show(s), "abc");
  s.cutLeft(1);
  EXPECT_EQ(show(s), "bc");
  // "bc" has two characters, so cutting three is refused and the text stays whole. Cutting exactly
  // two is allowed and leaves an empty text, not an absent one.
  EXPECT_THROW_TEXT(s.cutLeft(3), zoExcStr, "zoExcStr: Out of range error");
  EXPECT_EQ(show(s), "bc");
  s.cutLeft(2);
  EXPECT_EQ(show(s), "");
  Str absent;
  // Even a cut of nothing throws on an absent Str.
  EXPECT_THROW_TEXT(absent.cutLeft(0), zoExcStr, "zoExcStr: Null pointer");
}

TEST(StrTest, Trim) {
  struct Row {
    const char* in;
    const char* left;
    const char* right;
  } rows[] = {
      {"", "", ""},
      {" \t\r\n\v\f", "", ""},
      {"  PktDir /in \r\n", "PktDir /in \r\n", "  PktDir /in"},
      {"x", "x", "x"},
      {"\xA0x\xA0", "\xA0x\xA0", "\xA0x\xA0"},  // only the six ASCII blanks count
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.in);
    // Two copies, so that each trim starts from the untouched input.
    Str l(row.in), r(row.in);
    l.trimLeft();
    r.trimRight();
    EXPECT_EQ(show(l), row.left);
    EXPECT_EQ(show(r), row.right);
  }
  Str absent;
  // Unlike cutLeft, trimming accepts an absent Str and does nothing.
  absent.trimLeft();
  absent.trimRight();
  EXPECT_TRUE(absent.absent());
}

TEST(StrTest, CaseInsensitiveCompareFoldsOnlyAToZ) {
  // Only the sign of the result is compared; its size is not part of what the tests require.
  auto sign = [](int v) { return (v > 0) - (v < 0); };
  // With n = 7, "PktDir /in" and "PKTDIR x" agree up to and including the blank. "PktDir" against
  // "PktDir " differs at the seventh place, where the end of the text sorts below the blank. An n
  // beyond both texts, as for "ab" and "abc", must stop at the end of the shorter.
  struct Row {
    const char* a;
    const char* b;
    size_t n;  // 0: whole texts
    int sign;
  } rows[] = {
      {"PktDir", "pktdir", 0, 0},
      {"AutoUpdate", "AUTOUPDATE", 0, 0},
      {"a", "B", 0, -1},
      {"abc", "ab", 0, 1},
      {"_", "A", 0, -1},        // 'A' folds to 'a' (0x61), above '_' (0x5F)
      {"\xC4", "\xE4", 0, -1},  // bytes above 127 are not folded and compare unsigned
      {"a", "\xE4", 0, -1},
      {"PktDir /in", "PKTDIR x", 7, 0},
      {"PktDir", "PktDir ", 7, -1},
      {"ab", "abc", 5, -1},
      {"x", "y", 0u, -1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.a) + " / " + row.b);
    int got = row.n ? strnCmpI(row.a, row.b, row.n) : strCmpI(row.a, row.b);
    EXPECT_EQ(sign(got), row.sign);
  }
  // Tested apart from the table, where n = 0 selects strCmpI.
  EXPECT_EQ(strnCmpI("abc", "xyz", 0), 0);
  std::string text = "MiXeD \xC4Z";
  lowerAZ(text);
  // The byte 0xC4 stays as it is, while the Z right after it is folded.
  EXPECT_EQ(text, "mixed \xC4z");
}

// ---- DosStr

TEST(DosStrTest, AddSeparator) {
  struct Row {
    const char* in;
    const char* out;
  } rows[] = {
      {"/var/mail", "/var/mail/"},
      {"/var/mail/", "/var/mail/"},
      {"mail\\", "mail\\"},  // a backslash counts as a separator
      {"/", "/"},
      {"", ""},
      {"C:", "C:/"},  // without drives a colon is an ordinary character
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.in);
    DosStr s(row.in);
    std::string want = row.out;
    // The separator added is the platform's; a drive needs none.
    if (want.size() > std::strlen(row.in)) want.back() = platform::separator();
    if (platform::hasDrives() && std::string(row.in) == "C:") want = "C:";
    EXPECT_EQ(show(s.addSeparator()), want);
  }
  DosStr absent;
  EXPECT_TRUE(absent.addSeparator().absent());
}

TEST(DosStrTest, NameAndDirectoryParts) {
  // The cut is after the last separator of either kind, so "in/sub\x" gives "x" and "in/sub\". In
  // each row directory and name put together give the input again.
  struct Row {
    const char* in;
    const char* name;
    const char* dir;
  } rows[] = {
      {"/in/00AB12CD.PKT", "00AB12CD.PKT", "/in/"},
      {"00AB12CD.PKT", "00AB12CD.PKT", ""},
      {"/in/", "", "/in/"},
      {"C:\\Mail\\1.msg", "1.msg", "C:\\Mail\\"},
      {"in/sub\\x", "x", "in/sub\\"},
      // A drive is one only where paths have drives.
      {"C:x.pkt", testsupport::kOnNt ? "x.pkt" : "C:x.pkt", testsupport::kOnNt ? "C:" : ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.in);
    // Separate objects keep the result of one call from affecting the other.
    DosStr n(row.in), d(row.in);
    EXPECT_EQ(show(n.namePart()), row.name);
    EXPECT_EQ(show(d.dirPart()), row.dir);
  }
  DosStr absent;
  EXPECT_TRUE(absent.namePart().absent());
  EXPECT_TRUE(absent.dirPart().absent());
}

TEST(DosStrTest, ChangeExt) {
  // The extension may come with or without its dot. What is replaced starts at the last dot of the
  // name part: "a.b.c" becomes "a.b.x", while the dot in "/opt/fido.d/varok" is passed over and
  // ".log" is added at the end. An empty extension still leaves the dot.
  struct Row {
    const char* in;
    const char* ext;
    const char* out;
  } rows[] = {
      {"/in/00AB12CD.PKT", "dup", "/in/00AB12CD.dup"},
      {"/in/00AB12CD.PKT", ".dup", "/in/00AB12CD.dup"},
      {"C:\\In\\00AB12CD.PKT", "dup", "C:\\In\\00AB12CD.dup"},
      {"/opt/fido/varok", "cfg", "/opt/fido/varok.cfg"},
      {"/opt/fido/varok", "", "/opt/fido/varok."},  // never the program's own name
      {"/opt/fido/varok.", "pdb", "/opt/fido/varok.pdb"},
      {"/opt/fido.d/varok", "log", "/opt/fido.d/varok.log"},  // a dot in a directory name
      {"a.b.c", "x", "a.b.x"},
      {"", "pkt", ".pkt"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.in) + " + " + row.ext);
    DosStr s(row.in);
    EXPECT_EQ(show(s.changeExt(row.ext)), row.out);
  }
  DosStr absent;
  // There is no name to extend, so this throws, whereas namePart and dirPart stay absent.
  EXPECT_THROW_TEXT(absent.changeExt("pkt"), zoExcStr, "zoExcStr: Null pointer");
}

class DosStrFileTest : public testsupport::TempDirTest {};

TEST_F(DosStrFileTest, FullPath) {
  // The test creates neither sub nor new.pkt, so the path must resolve without them existing.
  DosStr s((tmp.path() + "/sub/../new.pkt").c_str());
  EXPECT_EQ(show(s.fullPath()),
            platform::fullPath(tmp.path().c_str()) + testsupport::kSeparator + "new.pkt");
  DosStr empty("");
  EXPECT_EQ(show(empty.fullPath()), "");  // no absolute form: unchanged
  DosStr absent;
  EXPECT_TRUE(absent.fullPath().absent());
}

TEST_F(DosStrFileTest, FileKinds) {
  writeFile(file("a.pkt"), "x");
  testsupport::makeDir(file("dir"));
  struct Row {
    std::string path;
    bool regular;
    bool directory;
  } rows[] = {
      {file("a.pkt"), true, false},
      {file("dir"), false, true},
      {file("missing"), false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    // A missing path is neither kind, so a false from one query does not imply a true from the
    // other.
    DosStr s(row.path.c_str());
    EXPECT_EQ(s.isRegularFile(), row.regular);
    EXPECT_EQ(s.isDirectory(), row.directory);
  }
  EXPECT_FALSE(DosStr().isRegularFile());
  EXPECT_FALSE(DosStr().isDirectory());
}

TEST_F(DosStrFileTest, Remove) {
  writeFile(file("plain"), "x");
  writeFile(file("readonly"), "x");
  // Windows refuses to delete a file marked read-only, so remove has to cope with that mark; on
  // POSIX the rights of the directory decide.
  ASSERT_TRUE(platform::setFileMode(file("readonly").c_str(), 0444));
  for (const char* name : {"plain", "readonly"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(DosStr(file(name).c_str()).remove(), 0);
    EXPECT_FALSE(fileExists(file(name)));
  }
  EXPECT_NE(DosStr(file("missing").c_str()).remove(), 0);
  // An absent path gives exactly 1; for a missing file any nonzero value will do.
  EXPECT_EQ(DosStr().remove(), 1);
}

TEST_F(DosStrFileTest, RenameRefusesAnExistingTarget) {
  writeFile(file("a.pkt"), "first");
  writeFile(file("b.pkt"), "second");
  // The POSIX rename call silently replaces an existing target, so the refusal needs its own
  // check. Both files must keep their contents.
  EXPECT_NE(DosStr::rename(file("a.pkt").c_str(), file("b.pkt").c_str()), 0);
  EXPECT_EQ(readFile(file("a.pkt")), "first");
  EXPECT_EQ(readFile(file("b.pkt")), "second");

  EXPECT_EQ(DosStr::rename(file("a.pkt").c_str(), file("a.dup").c_str()), 0);
  EXPECT_FALSE(fileExists(file("a.pkt")));
  EXPECT_EQ(readFile(file("a.dup")), "first");
  // The source is gone after the rename above, so this one fails for lack of a file.
  EXPECT_NE(DosStr::rename(file("a.pkt").c_str(), file("c.pkt").c_str()), 0);
  EXPECT_NE(DosStr::rename(nullptr, file("c.pkt").c_str()), 0);
}

// ---- StrTok

TEST(StrTokTest, QuoteRules) {
  const char* kBlank = " ";
  const char* kOptions = " \t\n\r";  // the delimiters of the option parser
  struct Row {
    const char* text;
    const char* delims;
    std::vector<std::string> tokens;
  } rows[] = {
      {"a b", kBlank, {"a", "b"}},
      {"\"a b\" z", kBlank, {"a b", "z"}},
      {"x \"y z\"", kBlank, {"x", "y z"}},
      {"", kBlank, {}},
      {"   ", kBlank, {}},
      {"  a  ", kBlank, {"a"}},
      {"x\"y z\" w", kBlank, {"x", "y z", "w"}},  // a quote inside a word ends it
      {"\"a b\"c", kBlank, {"a b", "c"}},
      {"\"\"", kBlank, {""}},  // two adjacent quotes: an empty word
      {"a \"\" b", kBlank, {"a", "", "b"}},
      {"\"open quote", kBlank, {"open quote"}},  // an unclosed quote runs to the end
      {"a\"b c", kBlank, {"a", "b c"}},
      {"a\"", kBlank, {"a", ""}},
      {"-c \"/my dir/v.cfg\" -q ", kOptions, {"-c", "/my dir/v.cfg", "-q"}},
      {"-a\t-b\r\n", kOptions, {"-a", "-b"}},
      {"a\tb", kBlank, {"a\tb"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    StrTok tok(row.text, row.delims);
    // Pointers are kept, not copies, so a tokenizer that reused one buffer for its tokens would
    // fail the comparison below.
    std::vector<const char*> got;
    for (const char* t; (t = tok.next()) != nullptr;) got.push_back(t);
    EXPECT_EQ(tok.next(), nullptr);  // stays used up
    // The tokens are still valid after the text has been used up.
    ASSERT_EQ(got.size(), row.tokens.size());
    for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], row.tokens[i]);
  }
}

TEST(StrTokTest, DelimitersPerCallAndAbsentText) {
  // Delimiters given to a call hold for that call only. After "key" the blank is back in force and
  // yields "a"; if '=' had stayed, the next token would be "a b,c".
  StrTok tok("key=a b,c", " ");
  EXPECT_STREQ(tok.next("="), "key");
  EXPECT_STREQ(tok.next(), "a");
  EXPECT_STREQ(tok.next(","), "b");
  EXPECT_STREQ(tok.next(), "c");
  EXPECT_EQ(tok.next(), nullptr);

  StrTok none(nullptr, " ");
  EXPECT_EQ(none.next(), nullptr);
  StrTok noDelims("a b", nullptr);
  // Null delimiters split nowhere, so the whole text is one token.
  EXPECT_STREQ(noDelims.next(), "a b");
  EXPECT_EQ(noDelims.next(), nullptr);
}

// ---- base64

TEST(Base64Test, KnownAnswers) {
  // The test vectors of RFC 4648, and bytes above 127.
  struct Row {
    // A std::string carries its length, which the row with a single zero byte needs.
    std::string in;
    const char* out;
  } rows[] = {
      {"", ""},
      {"a", "YQ=="},
      {"ab", "YWI="},
      {"abc", "YWJj"},
      {"f", "Zg=="},
      {"foob", "Zm9vYg=="},
      {"foobar", "Zm9vYmFy"},
      {"\xFB\xFF", "+/8="},
      {std::string(1, '\0'), "AA=="},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.out);
    // The bytes 0xFB 0xFF split into the six-bit values 62, 63 and 60, hence "+/8="; sign
    // extension of the high bytes would spoil them.
    EXPECT_EQ(base64(reinterpret_cast<const uint8_t*>(row.in.data()), row.in.size()), row.out);
  }
}

TEST(Base64Test, PacketHeaderLength) {
  std::vector<uint8_t> header(58);
  // The product passes 255 from i = 7 on, and the cast keeps its low byte, so high values occur
  // too.
  for (size_t i = 0; i < header.size(); ++i) header[i] = static_cast<uint8_t>(i * 37);
  std::string text = base64(header.data(), header.size());
  // 58 bytes are 19 groups of three and one byte over: 20 groups of four characters, the last
  // padded with "==".
  EXPECT_EQ(text.size(), 80u);
  EXPECT_EQ(text.substr(78), "==");
  EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos);
  // In numbers, 81 <= 79 + 10, with the closing zero counted and the division rounded down.
  EXPECT_LE(text.size() + 1, header.size() * 11 / 8 + 10);  // fits the report's buffer
}

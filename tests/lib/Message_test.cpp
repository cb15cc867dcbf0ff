/*
 * Checks how messages get their numbers, how the fixed-width header is filled and which bytes end
 * up in the stored file. An oMessage picks its number from the files already in the area, collects
 * header fields and text, and has its file complete once it leaves scope. Tests that look at bytes
 * therefore copy the file name first, let the object die and then read the file. The tests with
 * failing opens or writes expect zoExcStream.
 */
#include "lib/Message.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "lib/coding.h"
#include "lib/zoExcept.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;
using testsupport::readFile;
using testsupport::writeFile;
using zoClass::Message;
using zoClass::nextMsgNumber;
using zoClass::oMessage;
using zoClass::zoExcStream;

namespace {

// The wording comes from strerror, so the expected text follows the platform. The test with a
// missing directory passes 0 and so expects the system's text for no error.
std::string openError(int err) {
  return std::string("zoExcStream: Open error: ") + std::strerror(err);
}

// The stored-message date form, "05 Mar 02  14:07:09".
bool isMsgDate(const std::string& text) {
  // d digit, M a month name letter, anything else itself.
  const std::string form = "dd MMM dd  dd:dd:dd";
  // Equal sizes keep text[i] in range in the loop below.
  if (text.size() != form.size()) return false;
  for (size_t i = 0; i < form.size(); ++i) {
    bool ok = form[i] == 'd' ? text[i] >= '0' && text[i] <= '9'
              : form[i] == 'M'
                  ? (text[i] >= 'A' && text[i] <= 'Z') || (text[i] >= 'a' && text[i] <= 'z')
                  : text[i] == form[i];
    if (!ok) return false;
  }
  return true;
}

class MessageTest : public testsupport::TempDirTest {
 protected:
  std::string area() const { return tmp.path(); }
  // Writes a message with the given text into the area and returns the file's bytes.
  std::string written(const char* text) {
    // Declared outside the block because the file is read after m is gone.
    std::string name;
    {
      oMessage m(area().c_str());
      m.setFrom("Ann Example");
      // A null text skips setText, which makes "never set" a different case from "set to empty".
      if (text) m.setText(text);
      name = m.fileName();
    }
    return readFile(name);
  }
};

}  // namespace

TEST_F(MessageTest, NextNumberIsOneAboveTheLargest) {
  // Among the other names only 1.2.msg starts with a digit and ends in .msg; its leading 1 gives
  // 2. In the last row 2147483647 has no int successor and 99999999999 does not fit an int, so 4
  // is the largest that counts.
  struct Row {
    const char* name;
    std::vector<std::string> files;
    int next;
  } rows[] = {
      {"empty area", {}, 1},
      {"digits only count", {"3.msg", "10.MSG", "7a.msg"}, 11},
      {"leading zeros", {"0007.MSG"}, 8},
      {"other names", {"12.txt", "a.msg", "1.2.msg", "x12.msg"}, 2},
      {"no successor that fits", {"2147483647.msg", "99999999999.msg", "4.msg"}, 5},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // A fresh directory for each row, or files of an earlier row would raise the number.
    testsupport::TempDir dir;
    for (const auto& f : row.files) writeFile(dir.file(f), std::string("x"));
    EXPECT_EQ(nextMsgNumber(dir.path().c_str()), row.next);
  }
  testsupport::makeDir(file("20.msg"));  // a directory does not count
  EXPECT_EQ(nextMsgNumber(area().c_str()), 1);
  // -1 tells a directory that cannot be listed from an empty one, which gives 1.
  EXPECT_EQ(nextMsgNumber(file("missing").c_str()), -1);
}

TEST_F(MessageTest, FileNameAndCurrentDirectory) {
  fs::path before = fs::current_path();
  writeFile(file("3.msg"), std::string("x"));
  for (const std::string& dir : {area(), area() + testsupport::kSeparator}) {
    SCOPED_TRACE(dir);
    oMessage m(dir.c_str());
    EXPECT_EQ(m.number(), 4);
    EXPECT_EQ(m.fileName(), area() + testsupport::kSeparator + "4.msg");
    EXPECT_EQ(fs::current_path(), before);
    m.writeOut();
    // If 4.msg stayed, the second pass would get number 5.
    fs::remove(m.fileName());
  }
  EXPECT_EQ(oMessage::messagePath("", 7), "7.msg");
}

TEST_F(MessageTest, FieldsAreCutToTheirWidths) {
  // From and to take 36 bytes each, the subject 72 and the date 20, each with a closing zero: 40
  // letters are cut to 35, and 80 to 71.
  Message m;
  m.setFrom(std::string(40, 'f').c_str());
  m.setTo(std::string(35, 't').c_str());
  m.setSubject(std::string(80, 's').c_str());
  m.setDate("01 Jan 02  12:00:00X");  // 20 characters
  const auto& h = m.header();
  EXPECT_EQ(m.field(0, 36), std::string(35, 'f'));
  EXPECT_EQ(h[35], 0);
  EXPECT_EQ(m.field(36, 36), std::string(35, 't'));
  EXPECT_EQ(m.field(72, 72), std::string(71, 's'));
  EXPECT_EQ(h[143], 0);
  EXPECT_EQ(m.field(144, 20), "01 Jan 02  12:00:00");
  m.setFrom(nullptr);
  EXPECT_EQ(m.field(0, 36), "");
  // Clearing must zero the whole field, so that no letters of the longer old name remain.
  for (size_t i = 0; i < 36; ++i) EXPECT_EQ(h[i], 0) << i;

  // With 1 the value replaces the attribute, with 0 its bits are added: 0x0101 and 0x0002 give
  // 0x0103.
  m.setAttr(0x0101, 1);
  m.setAttr(0x0002, 0);
  EXPECT_EQ(zoClass::getU16(&h[186]), 0x0103);
  m.setAttr(0, 1);
  EXPECT_EQ(zoClass::getU16(&h[186]), 0);
}

TEST_F(MessageTest, WrittenFile) {
  std::string f = written("Line one\rLine two\r");
  // The header is 190 bytes, the text 18, and one zero closes it. Without text that zero is not
  // written either.
  ASSERT_EQ(f.size(), 190u + 18 + 1);
  EXPECT_EQ(f.substr(0, 12), std::string("Ann Example\0", 12));
  EXPECT_TRUE(isMsgDate(f.substr(144, 19)));
  EXPECT_EQ(f[163], '\0');
  EXPECT_EQ(f.substr(164, 26), std::string(26, '\0'));  // numbers, reserved, attribute
  EXPECT_EQ(f.substr(190), std::string("Line one\rLine two\r\0", 19));

  EXPECT_EQ(written(nullptr).size(), 190u);
  EXPECT_EQ(written("").size(), 190u);
}

TEST_F(MessageTest, EmptyDateIsStampedWhenWritten) {
  std::string name;
  {
    oMessage m(area().c_str());
    EXPECT_TRUE(isMsgDate(m.field(144, 20)));
    // The constructor has already filled in the date, so it is erased here; the date found in the
    // file can only come from the writing.
    m.setDate("");
    name = m.fileName();
  }
  EXPECT_TRUE(isMsgDate(readFile(name).substr(144, 19)));
}

TEST_F(MessageTest, OpenErrors) {
  EXPECT_THROW_TEXT(oMessage(file("missing").c_str()), zoExcStream, openError(0).c_str());
  // Another writer that holds the file it was about to take: refused, and its file is intact.
  writeFile(file("5.msg"), std::string("held"));
  {
    testsupport::ForeignLock other(file("5.msg"), true);
    ASSERT_TRUE(other.held());
    // The explicit 5 aims at the existing file; the next free number would be 6.
    EXPECT_THROW_TEXT(oMessage(area().c_str(), 5), zoExcStream,
                      openError(testsupport::kErrHeld).c_str());
  }
  EXPECT_EQ(readFile(file("5.msg")), "held");
}

TEST_F(MessageTest, WriteFailuresReachWriteOut) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "needs /dev/full, a device that refuses writes";
  fs::create_symlink("/dev/full", file("1.msg"));
  // The outer catch separates a failed open or setText, which fails the test, from the expected
  // failure in writeOut.
  try {
    oMessage m(area().c_str(), 1);
    m.setText("text");
    EXPECT_THROW(m.writeOut(), zoExcStream);
  } catch (const zoExcStream& e) {
    ADD_FAILURE() << "the device should open: " << e.what();
  }
}

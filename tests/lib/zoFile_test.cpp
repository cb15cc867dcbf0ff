#include "lib/zoFile.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "lib/zoExcept.h"
#include "support/TestSupport.h"

using namespace zoClass;
using testsupport::ForeignLock;
using testsupport::readFile;
using testsupport::writeFile;

namespace {

std::string show(const Str& s) { return s.absent() ? "<absent>" : s.str(); }

std::string errText(const char* kind, int err) {
  return std::string("zoExcStream: ") + kind + ": " + std::strerror(err);
}

// The code of the zoExcStream that opening throws, or 0 when it opens.
int openCode(const std::string& name, const char* mode, const char* deny) {
  try {
    zoFile f(name.c_str(), mode, deny);
    return 0;
  } catch (const zoExcStream& e) {
    return e.code();
  }
}

// A stream that records what reaches its write slot instead of writing it.
class RecordingFile : public zoFile {
 public:
  std::string written;
  size_t write(const void* buf, size_t n) override {
    written.append(static_cast<const char*>(buf), n);
    return n;
  }
};

class zoFileTest : public testsupport::TempDirTest {};

}  // namespace

TEST_F(zoFileTest, WithoutAFileEverythingIsNeutral) {
  zoFile f;
  char buf[4];
  EXPECT_FALSE(f.isOpen());
  EXPECT_EQ(f.stream(), nullptr);
  EXPECT_EQ(f.read(buf, sizeof buf), 0u);
  EXPECT_EQ(f.write("x", 1), 0u);
  EXPECT_EQ(f.getChar(), -1);
  EXPECT_EQ(f.putChar('x'), -1);
  EXPECT_EQ(f.unGetChar('x'), -1);
  EXPECT_EQ(f.tell(), -1);
  EXPECT_TRUE(f.eof());
  EXPECT_TRUE(f.readLine().absent());
  EXPECT_TRUE(f.readString().absent());
  f.seek(10, SEEK_SET);
  f.setBuffer(4096);
  f.truncate(0);
  f.flush();
  f.close();
  EXPECT_EQ(f.print("%d", 5), 0);
  EXPECT_EQ(f.readAt(0, buf, sizeof buf), 0u);
}

TEST_F(zoFileTest, OpenFailureCarriesErrno) {
  EXPECT_THROW_TEXT(zoFile(file("missing").c_str(), "rb"), zoExcStream,
                    errText("Open error", ENOENT).c_str());
  EXPECT_THROW_TEXT(zoFile(file("x").c_str(), "q"), zoExcStream,
                    errText("Open error", EINVAL).c_str());
}

TEST_F(zoFileTest, WriteReadSeekTell) {
  {
    zoFile f(file("a").c_str(), "w+b", "w");
    EXPECT_EQ(f.write("hello\0world", 11), 11u);
    EXPECT_EQ(f.putChar('!'), '!');
    EXPECT_EQ(f.tell(), 12);
    f.seek(0, SEEK_SET);
    EXPECT_EQ(show(f.readString()), "hello");
    EXPECT_EQ(f.getChar(), 'w');
    EXPECT_EQ(f.unGetChar('W'), 'W');
    char buf[16] = {};
    EXPECT_EQ(f.read(buf, sizeof buf), 6u);
    EXPECT_STREQ(buf, "World!");
    EXPECT_TRUE(f.eof());
    EXPECT_EQ(show(f.readString()), "");  // at the end: an empty text
  }
  EXPECT_EQ(readFile(file("a")), std::string("hello\0world!", 12));
}

// A positional read sees what the file holds, never what the stream buffer still holds, and
// leaves the stream where it was.
TEST_F(zoFileTest, ReadAtLeavesTheStreamAlone) {
  zoFile f(file("a").c_str(), "w+b");
  f.write("0123456789", 10);
  char buf[8] = {};
  EXPECT_EQ(f.readAt(2, buf, 3), 0u);  // still in the stream buffer
  f.flush();
  EXPECT_EQ(f.readAt(2, buf, 3), 3u);
  EXPECT_STREQ(buf, "234");
  EXPECT_EQ(f.tell(), 10);
  f.write("ab", 2);
  f.flush();
  EXPECT_EQ(f.readAt(9, buf, sizeof buf), 3u);  // short at the end
  EXPECT_EQ(std::string(buf, 3), "9ab");
  EXPECT_EQ(f.readAt(12, buf, sizeof buf), 0u);
  EXPECT_THROW_TEXT(f.readAt(-1, buf, 1), zoExcStream, errText("Read error", EINVAL).c_str());
}

TEST_F(zoFileTest, SeekAndTellFailures) {
  writeFile(file("a"), "abc");
  zoFile f(file("a").c_str(), "rb");
  EXPECT_THROW_TEXT(f.seek(-10, SEEK_SET), zoExcStream, errText("Seek error", EINVAL).c_str());
  // A terminal cannot seek (a pseudo-terminal's master side, which any system has to give).
  if (!testsupport::fileExists("/dev/ptmx")) GTEST_SKIP() << "no /dev/ptmx to fail tell and seek";
  zoFile tty("/dev/ptmx", "r+b");
  EXPECT_THROW_TEXT(tty.tell(), zoExcStream, errText("Tell error", ESPIPE).c_str());
  EXPECT_THROW_TEXT(tty.seek(0, SEEK_SET), zoExcStream, errText("Seek error", ESPIPE).c_str());
}

// A FIFO is never opened, whatever the mode: opening it for reading would wait for a writer.
TEST_F(zoFileTest, FifoIsNotOpened) {
  if (testsupport::kOnNt)
    GTEST_SKIP() << "NT has no FIFOs in its file system (named pipes live apart)";
  ASSERT_EQ(testsupport::runCommand("mkfifo '" + file("fifo") + "'"), 0);
  for (const char* mode : {"rb", "r+b", "wb", "a+t"}) {
    SCOPED_TRACE(mode);
    EXPECT_THROW_TEXT(zoFile(file("fifo").c_str(), mode), zoExcStream,
                      "zoExcStream: Open error: Not a regular file");
  }
}

TEST_F(zoFileTest, ModesTruncateAppendAndKeep) {
  struct Row {
    const char* mode;
    const char* expect;
  } rows[] = {
      {"wb", "new"}, {"w+b", "new"}, {"ab", "oldnew"}, {"a+t", "oldnew"}, {"r+b", "new"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.mode);
    writeFile(file("m"), "old");
    {
      zoFile f(file("m").c_str(), row.mode, "w");
      f.write("new", 3);
    }
    EXPECT_EQ(readFile(file("m")), row.expect);
  }
}

TEST_F(zoFileTest, ReadLine) {
  std::string line3k(3 * 1024, 'x'), line100k(100 * 1024, 'y');
  struct Row {
    const char* name;
    std::string content;
    std::vector<std::string> lines;
  } rows[] = {
      {"empty", "", {}},
      {"two lines", "a\nb", {"a\n", "b"}},
      {"cr lf", "PktDir /in\r\n\r\n",
       testsupport::kCrLfText ? std::vector<std::string>{"PktDir /in\n", "\n"}
                              : std::vector<std::string>{"PktDir /in\r\n", "\r\n"}},
      {"3 KiB", line3k + "\nnext\n", {line3k + "\n", "next\n"}},
      {"100 KiB unended", line100k, {line100k}},
      {"piece edges",
       std::string(1022, 'a') + "\n" + std::string(1023, 'b') + "\n" + std::string(1024, 'c') +
           "\n",
       {std::string(1022, 'a') + "\n", std::string(1023, 'b') + "\n",
        std::string(1024, 'c') + "\n"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    writeFile(file("cfg"), row.content);
    zoFile f(file("cfg").c_str(), "rt", "w");
    for (const std::string& line : row.lines) EXPECT_EQ(show(f.readLine()), line);
    EXPECT_TRUE(f.readLine().absent());
  }
}

TEST_F(zoFileTest, PrintIsCutAndGoesThroughTheWriteSlot) {
  RecordingFile rec;
  zoFile& base = rec;
  EXPECT_EQ(base.print("%s %d", "pkt", 7), 5);
  EXPECT_EQ(rec.written, "pkt 7");

  std::string big(70000, 'z');
  zoFile f(file("big").c_str(), "wb");
  EXPECT_EQ(f.print("%s", big.c_str()), 65535);
  f.close();
  EXPECT_EQ(readFile(file("big")), big.substr(0, 65535));
}

TEST_F(zoFileTest, CopiesShareOneFile) {
  writeFile(file("s"), "abcdef");
  {
    zoFile a(file("s").c_str(), "r+b", "w");
    zoFile b(a);
    EXPECT_EQ(a.getChar(), 'a');
    EXPECT_EQ(b.getChar(), 'b');  // one position for all copies
    EXPECT_EQ(a.tell(), 2);
    {
      zoFile c;
      c = b;
      c.seek(0, SEEK_END);
    }  // destroying a copy keeps the file open
    EXPECT_EQ(a.getChar(), -1);
    a.seek(0, SEEK_SET);
    a.write("X", 1);
    EXPECT_EQ(openCode(file("s"), "r+b", "w"), 1);  // still held
  }  // the last copy closes (flushing and dropping the lock)
  EXPECT_EQ(readFile(file("s")), "Xbcdef");
  EXPECT_EQ(openCode(file("s"), "r+b", "w"), 0);

  zoFile a(file("s").c_str(), "rb");
  zoFile b(a);
  b.close();  // closes for every copy
  EXPECT_FALSE(a.isOpen());
  EXPECT_EQ(a.getChar(), -1);

  // Assignment lets go of the old file: the lock of the first open goes with it.
  zoFile c(file("s").c_str(), "r+b", "w");
  zoFile d;
  c = d;
  EXPECT_FALSE(c.isOpen());
  EXPECT_EQ(openCode(file("s"), "r+b", "w"), 0);
}

TEST_F(zoFileTest, SharingModesInOneProcess) {
  // What the second open gets while the first is open. Write access with any deny text takes
  // an exclusive lock, a read-only open that denies writing a shared one, no deny text none.
  struct Row {
    const char* mode1;
    const char* deny1;
    const char* mode2;
    const char* deny2;
    int code;
    int ntCode;  // NT checks its share modes both ways, and for every open
  } rows[] = {
      {"w+b", "w", "w+b", "w", 1, 1},  // a second writer
      {"r+b", "w", "wb", "rw", 1, 1},
      {"r+b", "w", "rb", nullptr, 0, 0},  // a reader that denies nothing
      {"r+b", "w", "rt", "w", 1, 1},      // a reader that denies writing: not beside a writer
      {"rt", "w", "rt", "w", 0, 0},       // two such readers
      {"rt", "w", "r+b", "w", 1, 1},
      {"rb", "r", "rb", nullptr, 0, 1},  // POSIX locks are advisory: an open without one is let in
      {"rb", "r", "rb", "w", 1, 1},
      {"rb", nullptr, "w+b", "rw", 0, 1},
      {"r+b", nullptr, "r+b", nullptr, 0, 0},
      {"r+b", "", "r+b", "", 0, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.mode1) + " " + (row.deny1 ? row.deny1 : "-") + " / " + row.mode2 +
                 " " + (row.deny2 ? row.deny2 : "-"));
    writeFile(file("db"), "contents");
    zoFile first(file("db").c_str(), row.mode1, row.deny1);
    if (row.mode1[0] != 'r' || std::strchr(row.mode1, '+')) {
      first.write("first", 5);  // so that a truncation would show
      first.flush();
    }
    std::string before = readFile(file("db"));
    const int code = testsupport::kOnNt ? row.ntCode : row.code;
    EXPECT_EQ(openCode(file("db"), row.mode2, row.deny2), code);
    if (code) {
      EXPECT_EQ(readFile(file("db")), before);  // a refused "w" truncates nothing
    }
  }
  writeFile(file("db"), "contents");
  zoFile first(file("db").c_str(), "w+b", "w");
  EXPECT_THROW_TEXT(zoFile(file("db").c_str(), "w+b", "w"), zoExcStream,
                    errText("Open error", testsupport::kErrHeld).c_str());
}

TEST_F(zoFileTest, SharingModesAgainstAnotherProcess) {
  writeFile(file("db"), "contents");
  {
    ForeignLock other(file("db"), true);
    ASSERT_TRUE(other.held());
    for (const char* mode : {"wb", "w+b", "r+b", "rb"}) {
      SCOPED_TRACE(mode);
      EXPECT_EQ(openCode(file("db"), mode, "w"), 1);
      // NT: the other opener denies reading too, so the file is read once it has gone.
      if (!testsupport::kOnNt) {
        EXPECT_EQ(readFile(file("db")), "contents");
      }
    }
    // A POSIX lock is advisory; NT's share modes hold for every open.
    EXPECT_EQ(openCode(file("db"), "rb", nullptr), testsupport::kOnNt ? 1 : 0);
  }
  EXPECT_EQ(readFile(file("db")), "contents");
  {
    ForeignLock reader(file("db"), false);  // another reader that denies writing
    ASSERT_TRUE(reader.held());
    EXPECT_EQ(openCode(file("db"), "rb", "w"), 0);
    EXPECT_EQ(openCode(file("db"), "w+b", "w"), 1);
    EXPECT_EQ(readFile(file("db")), "contents");
  }
  EXPECT_EQ(openCode(file("db"), "w+b", "w"), 0);  // free once the other has gone
  EXPECT_EQ(readFile(file("db")), "");
}

TEST_F(zoFileTest, WriteAndReadErrors) {
  if (!testsupport::fileExists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  {
    zoFile full("/dev/full", "wb");
    std::vector<char> block(1 << 20, 'x');  // larger than the stream buffer: written at once
    EXPECT_THROW_TEXT(full.write(block.data(), block.size()), zoExcStream,
                      errText("Write error", ENOSPC).c_str());
  }
  {
    zoFile full("/dev/full", "wb");
    EXPECT_EQ(full.write("x", 1), 1u);  // only buffered
    EXPECT_THROW_TEXT(full.flush(), zoExcStream, errText("Write error", ENOSPC).c_str());
  }
  testsupport::makeDir(file("dir"));
  zoFile dir(file("dir").c_str(), "rb");
  char buf[8];
  EXPECT_THROW_TEXT(dir.read(buf, sizeof buf), zoExcStream, errText("Read error", EISDIR).c_str());
  EXPECT_THROW_TEXT(dir.readLine(), zoExcStream, errText("Read error", EISDIR).c_str());
  EXPECT_THROW_TEXT(dir.readAt(0, buf, sizeof buf), zoExcStream,
                    errText("Read error", EISDIR).c_str());
}

TEST_F(zoFileTest, SetBufferAndTruncate) {
  zoFile f(file("t").c_str(), "w+b");
  f.setBuffer(1 << 20);
  std::string data(100 * 1024, 'd');
  f.write(data.data(), data.size());
  EXPECT_EQ(readFile(file("t")).size(), 0u);  // all still in the stream buffer
  f.truncate(10);
  EXPECT_EQ(readFile(file("t")), data.substr(0, 10));
  f.truncate(12);
  EXPECT_EQ(readFile(file("t")), data.substr(0, 10) + std::string(2, '\0'));
  EXPECT_THROW_TEXT(f.truncate(-1), zoExcStream, errText("Write error", EINVAL).c_str());
}

#include <gtest/gtest.h>
#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "support/TestSupport.h"

using namespace zoClass;

namespace {

class NtFilesTest : public testsupport::TempDirTest {};

struct Open {
  const char* mode;
  bool denyRead, denyWrite;
};

}  // namespace

// NT checks share modes both ways: a second open is refused when it asks for what the first
// denies, or denies what the first already does.
TEST_F(NtFilesTest, SharingTableIsNtsOwn) {
  struct Row {
    Open first, second;
    bool secondOpens;
  } cases[] = {
      {{"r+b", false, true}, {"rb", false, false}, true},   // a reader that lets the writer be
      {{"r+b", false, true}, {"rb", false, true}, false},   // denying write against a writer
      {{"rb", false, true}, {"rb", false, true}, true},     // two readers that deny writing
      {{"rb", false, true}, {"r+b", false, false}, false},  // a writer where writing is denied
      {{"rb", true, true}, {"rb", false, false}, false},    // deny both
      {{"rb", false, false}, {"r+b", false, false}, true},  // nothing denied
      {{"a+t", false, true}, {"a+t", false, true}, false},  // a second log
  };
  std::string name = file("f");
  testsupport::writeFile(name, "data");
  for (const Row& row : cases) {
    SCOPED_TRACE(std::string(row.first.mode) + " then " + row.second.mode);
    int err = 0;
    FILE* a = platform::openFile(name.c_str(), row.first.mode, row.first.denyRead,
                                 row.first.denyWrite, &err);
    ASSERT_NE(a, nullptr) << err;
    FILE* b = platform::openFile(name.c_str(), row.second.mode, row.second.denyRead,
                                 row.second.denyWrite, &err);
    EXPECT_EQ(b != nullptr, row.secondOpens);
    if (b)
      std::fclose(b);
    else
      EXPECT_TRUE(platform::isHeldError(err)) << err;
    std::fclose(a);
  }
}

// A file held by another opener is told from one that may not be written: only the first is
// "in use by another run".
TEST_F(NtFilesTest, HeldIsNotReadOnly) {
  std::string name = file("f");
  testsupport::writeFile(name, "data");
  int err = 0;
  FILE* held = platform::openFile(name.c_str(), "r+b", false, true, &err);
  ASSERT_NE(held, nullptr);
  EXPECT_EQ(platform::openFile(name.c_str(), "r+b", false, true, &err), nullptr);
  EXPECT_EQ(err, EAGAIN);
  EXPECT_TRUE(platform::isHeldError(err));
  std::fclose(held);

  ASSERT_TRUE(SetFileAttributesA(name.c_str(), FILE_ATTRIBUTE_READONLY));
  FILE* f = platform::openFile(name.c_str(), "r+b", false, true, &err);
  if (f) std::fclose(f);
  SetFileAttributesA(name.c_str(), FILE_ATTRIBUTE_NORMAL);
  if (f) GTEST_SKIP() << "the read-only attribute does not hold here (wine as root)";
  EXPECT_EQ(err, EACCES);
  EXPECT_FALSE(platform::isHeldError(err));
}

// The share check comes before a "w" open cuts the file: a refused open leaves it whole.
TEST_F(NtFilesTest, RefusedCreateDoesNotTruncate) {
  std::string name = file("db");
  testsupport::writeFile(name, "records");
  int err = 0;
  FILE* held = platform::openFile(name.c_str(), "r+b", false, true, &err);
  ASSERT_NE(held, nullptr);
  EXPECT_EQ(platform::openFile(name.c_str(), "w+b", false, true, &err), nullptr);
  std::fclose(held);
  EXPECT_EQ(testsupport::readFile(name), "records");
}

// An open file cannot be replaced on NT; closed, it is replaced in one step.
TEST_F(NtFilesTest, ReplaceNeedsTheTargetClosed) {
  std::string target = file("pkt"), temp = file("tmp");
  testsupport::writeFile(target, "old");
  testsupport::writeFile(temp, "new");
  int err = 0;
  FILE* open = platform::openFile(target.c_str(), "r+b", false, true, &err);
  ASSERT_NE(open, nullptr);
  EXPECT_NE(platform::replaceFile(temp.c_str(), target.c_str()), 0);
  std::fclose(open);
  EXPECT_EQ(platform::replaceFile(temp.c_str(), target.c_str()), 0);
  EXPECT_EQ(testsupport::readFile(target), "new");
  EXPECT_FALSE(testsupport::fileExists(temp));
}

// A file without the archive bit is still a plain file; the attribute word is carried over.
TEST_F(NtFilesTest, ListingKeepsTheAttributes) {
  std::string name = file("00000001.pkt");
  testsupport::writeFile(name, "x");
  ASSERT_TRUE(platform::setFileMode(name.c_str(), platform::kAttrReadOnly));
  std::vector<platform::DirEntry> entries;
  int err = 0;
  ASSERT_TRUE(platform::listDirectory(tmp.path().c_str(), &entries, &err));
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_TRUE(entries[0].regular);
  EXPECT_TRUE(entries[0].attrib & platform::kAttrReadOnly);
  unsigned mode = 0;
  ASSERT_TRUE(platform::fileMode(name.c_str(), &mode));
  EXPECT_TRUE(mode & platform::kAttrReadOnly);
  EXPECT_TRUE(platform::clearReadOnly(name.c_str()));
  EXPECT_FALSE(platform::isReadOnly(name.c_str()));
}

TEST_F(NtFilesTest, ChangeDirectoryWithDrives) {
  platform::SavedDirectory saved;
  ASSERT_TRUE(saved.saved());
  EXPECT_TRUE(platform::changeDirectory(tmp.path().c_str()));
  EXPECT_FALSE(platform::changeDirectory("Q:\\no\\such"));
  EXPECT_TRUE(platform::syncDirectory(tmp.path().c_str()));
  std::string name = file("f");
  testsupport::writeFile(name, "x");
  EXPECT_TRUE(platform::syncPath(name.c_str()));
}

// Another program runs without a shell, in the directory given, and its exit status comes back;
// one that does not exist is reported as not started.
TEST_F(NtFilesTest, OtherProgramsAndPrivateDirectories) {
  platform::ProgramResult r =
      platform::runProgram({"cmd.exe", "/c", "echo x> made.txt & exit 3"}, tmp.path().c_str(), 30);
  EXPECT_TRUE(r.started);
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, 3);
  EXPECT_TRUE(testsupport::fileExists(file("made.txt")));
  r = platform::runProgram({file("missing.exe")}, tmp.path().c_str(), 30);
  EXPECT_FALSE(r.started);
  EXPECT_EQ(r.err, ENOENT);

  int err = 0;
  std::string a = platform::makePrivateDirectory(tmp.path().c_str(), "unpack-", &err);
  std::string b = platform::makePrivateDirectory(tmp.path().c_str(), "unpack-", &err);
  ASSERT_FALSE(a.empty());
  ASSERT_FALSE(b.empty());
  EXPECT_NE(a, b);
  EXPECT_EQ(a.rfind(file("unpack-"), 0), 0u) << a;
  EXPECT_TRUE(platform::isDirectory(a.c_str()));
  EXPECT_TRUE(platform::makePrivateDirectory(file("missing").c_str(), "x", &err).empty());
  EXPECT_EQ(err, ENOENT);
}

// A new file takes only a free name; asked to, it keeps every other opener out while it is
// open; the attribute word is set through the open stream.
TEST_F(NtFilesTest, CreateTakesOnlyAFreeNameAndHoldsItWhenAsked) {
  testsupport::writeFile(file("taken"), "old");
  int err = 0;
  EXPECT_EQ(platform::createFile(file("taken").c_str(), false, false, &err), nullptr);
  EXPECT_EQ(err, EEXIST);
  EXPECT_EQ(testsupport::readFile(file("taken")), "old");

  FILE* f = platform::createFile(file("new").c_str(), true, true, &err);
  ASSERT_NE(f, nullptr) << err;
  FILE* other = platform::openFile(file("new").c_str(), "rb", false, false, &err);
  EXPECT_EQ(other, nullptr);
  EXPECT_TRUE(platform::isHeldError(err)) << err;
  if (other) std::fclose(other);
  EXPECT_TRUE(platform::setFileMode(f, platform::kAttrHidden | platform::kAttrArchive));
  EXPECT_GE(std::fputs("new\n", f), 0);  // binary: the line end stays LF
  std::fclose(f);
  unsigned mode = 0;
  ASSERT_TRUE(platform::fileMode(file("new").c_str(), &mode));
  EXPECT_EQ(mode, platform::kAttrHidden | platform::kAttrArchive);
  EXPECT_EQ(testsupport::readFile(file("new")), "new\n");

  // Without the lock others may read it meanwhile.
  f = platform::createFile(file("open").c_str(), false, false, &err);
  ASSERT_NE(f, nullptr) << err;
  other = platform::openFile(file("open").c_str(), "rb", false, false, &err);
  EXPECT_NE(other, nullptr) << err;
  if (other) std::fclose(other);
  std::fclose(f);
}

TEST_F(NtFilesTest, OpenTellsTheSizeAndAttributesOfWhatItOpened) {
  testsupport::writeFile(file("p"), "twelve bytes");
  ASSERT_TRUE(platform::setFileMode(file("p").c_str(), platform::kAttrHidden));
  int err = 0;
  platform::OpenedStatus status;
  FILE* f = platform::openFile(file("p").c_str(), "r+b", false, true, &err, &status);
  ASSERT_NE(f, nullptr) << err;
  EXPECT_EQ(status.size, 12u);
  unsigned mode = 0;
  ASSERT_TRUE(platform::fileMode(file("p").c_str(), &mode));
  EXPECT_EQ(status.mode, mode);  // wine adds the archive bit
  EXPECT_TRUE(status.mode & platform::kAttrHidden);
  std::fclose(f);
}

TEST_F(NtFilesTest, AFilteredListingHoldsOnlyTheNamesItAccepts) {
  testsupport::writeFile(file("a.pkt"), "12345");
  testsupport::writeFile(file("b.txt"), "1");
  std::vector<platform::DirEntry> entries;
  int err = -1, asked = 0;
  auto pkt = [](const char* name, void* user) {
    ++*static_cast<int*>(user);
    return std::strstr(name, ".pkt") != nullptr;
  };
  ASSERT_TRUE(platform::listDirectory(tmp.path().c_str(), &entries, &err, pkt, &asked));
  EXPECT_EQ(err, 0);
  EXPECT_EQ(asked, 2);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].name, "a.pkt");
  EXPECT_EQ(entries[0].size, 5u);
  EXPECT_TRUE(entries[0].regular);
}

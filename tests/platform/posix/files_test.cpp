/*
 * Checks the file layer on real files in a temporary directory: opening with locks, truncating,
 * modes, renaming, creating and listing. Results are compared with what the system itself shows,
 * such as errno, mode bits, a lock tried from outside or the contents read back. Where an
 * operation has to be refused, the tests for writing, renaming and creating also confirm that the
 * files involved are unchanged.
 */
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "support/TestSupport.h"

using namespace zoClass;
using testsupport::ForeignLock;
using testsupport::readFile;
using testsupport::writeFile;

namespace {

class FilesTest : public testsupport::TempDirTest {
 protected:
  // Opens or fails the test; the stream is closed by the caller.
  FILE* open(const std::string& name, const char* mode, bool denyRead = false,
             bool denyWrite = false) {
    int err = 0;
    FILE* f = platform::openFile(name.c_str(), mode, denyRead, denyWrite, &err);
    // EXPECT and not ASSERT, because ASSERT cannot be used in a function that returns a value. The
    // test goes on, so callers check for null themselves.
    EXPECT_NE(f, nullptr) << name << " " << mode << ": " << std::strerror(err);
    return f;
  }
};

}  // namespace

TEST_F(FilesTest, OpenRejectsBadModesAndMissingFiles) {
  struct Row {
    const char* mode;
    // EINVAL is for a mode that cannot be read, here reported although the file is missing too.
    // ENOENT for rb and r+t shows that those modes were accepted and the open itself failed.
    int err;
  } rows[] = {{nullptr, EINVAL}, {"", EINVAL},   {"x", EINVAL},  {"rz", EINVAL},
              {"+r", EINVAL},    {"rb", ENOENT}, {"r+t", ENOENT}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.mode ? row.mode : "null");
    int err = 0;
    EXPECT_EQ(platform::openFile(file("missing").c_str(), row.mode, false, false, &err), nullptr);
    EXPECT_EQ(err, row.err);
  }
  int err = 0;
  EXPECT_EQ(platform::openFile(nullptr, "rb", false, false, &err), nullptr);
  EXPECT_EQ(err, EINVAL);
}

TEST_F(FilesTest, OpenedStreamsAreClosedOnExec) {
  FILE* f = open(file("new"), "w+b");
  ASSERT_NE(f, nullptr);
  EXPECT_NE(fcntl(fileno(f), F_GETFD) & FD_CLOEXEC, 0);
  std::fclose(f);
}

TEST_F(FilesTest, LockTakenForEachOpen) {
  // Which lock an open holds shows in what another process can still take beside it.
  enum Lock { kNone, kShared, kExclusive };
  struct Row {
    const char* mode;
    // Denying nothing takes no lock. Denying only writing takes a shared lock when the mode just
    // reads, and an exclusive one when it writes; denying reading is exclusive in both cases.
    bool denyRead, denyWrite;
    Lock lock;
  } rows[] = {
      {"rb", false, false, kNone},      {"r+b", false, false, kNone},
      {"rb", false, true, kShared},     {"rt", false, true, kShared},
      {"rb", true, false, kExclusive},  {"rb", true, true, kExclusive},
      {"r+b", false, true, kExclusive}, {"wb", false, true, kExclusive},
      {"w+b", true, false, kExclusive}, {"a+t", false, true, kExclusive},
      {"ab", false, false, kNone},
  };
  writeFile(file("f"), "data");
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.mode) + (row.denyRead ? " deny r" : "") +
                 (row.denyWrite ? " deny w" : ""));
    FILE* f = open(file("f"), row.mode, row.denyRead, row.denyWrite);
    ASSERT_NE(f, nullptr);
    // Probes from the strongest down: if an exclusive lock fits beside the open, it holds none; if
    // only a shared one fits, it holds a shared one; if neither does, the answer stays exclusive.
    Lock got = kExclusive;
    if (ForeignLock(file("f"), true).held())
      got = kNone;
    else if (ForeignLock(file("f"), false).held())
      got = kShared;
    EXPECT_EQ(got, row.lock);
    std::fclose(f);
    writeFile(file("f"), "data");
  }
}

TEST_F(FilesTest, RefusedWriterTruncatesNothing) {
  writeFile(file("db"), "database");
  ForeignLock other(file("db"), false);
  ASSERT_TRUE(other.held());
  for (const char* mode : {"wb", "w+b"}) {
    SCOPED_TRACE(mode);
    int err = 0;
    // The open needs an exclusive lock and the other holder has a shared one. Truncation has to
    // wait until the lock is granted; done by the open itself, it would empty the database before
    // the refusal.
    EXPECT_EQ(platform::openFile(file("db").c_str(), mode, false, true, &err), nullptr);
    EXPECT_EQ(err, EWOULDBLOCK);
    EXPECT_EQ(readFile(file("db")), "database");
  }
  // Denying nothing takes no lock, so a writer that does not lock still gets in and truncates.
  FILE* f = open(file("db"), "wb");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  EXPECT_EQ(readFile(file("db")), "");
}

TEST_F(FilesTest, WriteModeOnADevice) {
  if (!testsupport::fileExists("/dev/null")) GTEST_SKIP() << "no /dev/null";
  FILE* f = open("/dev/null", "wb", false, true);  // nothing to truncate
  ASSERT_NE(f, nullptr);
  std::fclose(f);
}

TEST_F(FilesTest, TruncateFlushesFirst) {
  FILE* f = open(file("t"), "w+b");
  ASSERT_NE(f, nullptr);
  // Still in the stream's buffer at this point. Without a flush before the cut, the six bytes
  // would be written afterwards and the file would hold abcdef again.
  std::fputs("abcdef", f);
  int err = 0;
  EXPECT_TRUE(platform::truncateFile(f, 3, &err));
  EXPECT_EQ(readFile(file("t")), "abc");
  EXPECT_FALSE(platform::truncateFile(f, -1, &err));
  EXPECT_EQ(err, EINVAL);
  std::fclose(f);
}

TEST_F(FilesTest, Kinds) {
  writeFile(file("file"), "x");
  testsupport::makeDir(file("dir"));
  ASSERT_EQ(symlink(file("file").c_str(), file("toFile").c_str()), 0);
  ASSERT_EQ(symlink(file("dir").c_str(), file("toDir").c_str()), 0);
  ASSERT_EQ(symlink(file("nowhere").c_str(), file("dangling").c_str()), 0);
  struct Row {
    const char* name;
    // The first two follow a symbolic link and the last does not, which is why a dangling link
    // exists but is neither a file nor a directory.
    bool regular, directory, exists;
  } rows[] = {
      {"file", true, false, true},      {"dir", false, true, true},
      {"toFile", true, false, true},    {"toDir", false, true, true},
      {"dangling", false, false, true},  // the name is taken
      {"missing", false, false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::string p = file(row.name);
    EXPECT_EQ(platform::isRegularFile(p.c_str()), row.regular);
    EXPECT_EQ(platform::isDirectory(p.c_str()), row.directory);
    EXPECT_EQ(platform::exists(p.c_str()), row.exists);
  }
}

TEST_F(FilesTest, ReadOnlyFromTheModeBits) {
  // Mode bits, not access(2): the answers are the same when running as root.
  struct Row {
    unsigned mode;
    bool readOnly;
    // A write bit for the group is enough to make a file not read-only, as 0464 shows. Clearing
    // adds only the owner's write bit: 0444 becomes 0644, 0464 becomes 0664 and 0200 stays.
    unsigned cleared;
  } rows[] = {{0444, true, 0644}, {0400, true, 0600}, {0200, false, 0200}, {0464, false, 0664}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.mode);
    // Can overwrite the file of the round before because clearing left the owner able to write.
    writeFile(file("f"), "x");
    ASSERT_TRUE(platform::setFileMode(file("f").c_str(), row.mode));
    EXPECT_EQ(platform::isReadOnly(file("f").c_str()), row.readOnly);
    EXPECT_TRUE(platform::clearReadOnly(file("f").c_str()));
    unsigned mode = 0;
    ASSERT_TRUE(platform::fileMode(file("f").c_str(), &mode));
    EXPECT_EQ(mode, row.cleared);
    EXPECT_FALSE(platform::isReadOnly(file("f").c_str()));
  }
  EXPECT_FALSE(platform::isReadOnly(file("missing").c_str()));
  EXPECT_FALSE(platform::clearReadOnly(file("missing").c_str()));
  unsigned mode = 0;
  EXPECT_FALSE(platform::fileMode(file("missing").c_str(), &mode));
}

TEST_F(FilesTest, RemoveFile) {
  writeFile(file("f"), "x");
  ASSERT_TRUE(platform::setFileMode(file("f").c_str(), 0444));
  EXPECT_EQ(platform::removeFile(file("f").c_str()), 0);
  EXPECT_FALSE(testsupport::fileExists(file("f")));
  EXPECT_EQ(platform::removeFile(file("f").c_str()), -1);
  EXPECT_EQ(errno, ENOENT);
  testsupport::makeDir(file("dir"));
  EXPECT_EQ(platform::removeFile(file("dir").c_str()), -1);  // files only
}

TEST_F(FilesTest, RenameNoReplaceAndReplace) {
  writeFile(file("a"), "A");
  writeFile(file("b"), "B");
  ASSERT_EQ(symlink(file("nowhere").c_str(), file("dangling").c_str()), 0);
  // A link that leads nowhere still occupies its name, so it is refused like a real file.
  for (const char* target : {"b", "dangling"}) {
    SCOPED_TRACE(target);
    EXPECT_EQ(platform::renameNoReplace(file("a").c_str(), file(target).c_str()), -1);
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(readFile(file("a")), "A");
  }
  EXPECT_EQ(readFile(file("b")), "B");
  EXPECT_EQ(platform::renameNoReplace(file("a").c_str(), file("c").c_str()), 0);
  EXPECT_FALSE(testsupport::fileExists(file("a")));
  EXPECT_EQ(readFile(file("c")), "A");
  EXPECT_EQ(platform::renameNoReplace(file("a").c_str(), file("d").c_str()), -1);

  EXPECT_EQ(platform::replaceFile(file("c").c_str(), file("b").c_str()), 0);
  EXPECT_EQ(readFile(file("b")), "A");
  EXPECT_FALSE(testsupport::fileExists(file("c")));
}

TEST_F(FilesTest, CreateTakesOnlyAFreeNameAndFollowsNoLink) {
  writeFile(file("taken"), "old");
  writeFile(file("target"), "kept");
  ASSERT_EQ(symlink(file("target").c_str(), file("link").c_str()), 0);
  // Creation must neither reuse the file nor write through the link, whose target is checked
  // below.
  for (const char* name : {"taken", "link"}) {
    SCOPED_TRACE(name);
    int err = 0;
    EXPECT_EQ(platform::createFile(file(name).c_str(), false, false, &err), nullptr);
    EXPECT_EQ(err, EEXIST);
  }
  EXPECT_EQ(readFile(file("taken")), "old");
  EXPECT_EQ(readFile(file("target")), "kept");

  // A new file, locked on request, with exactly the bits it is given, whatever the umask.
  int err = 0;
  FILE* f = platform::createFile(file("new").c_str(), true, true, &err);
  ASSERT_NE(f, nullptr) << std::strerror(err);
  EXPECT_NE(fcntl(fileno(f), F_GETFD) & FD_CLOEXEC, 0);
  // A flock() lock belongs to the open file, not to the process, so a second open() here conflicts
  // just as another process would.
  int other = ::open(file("new").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(other, 0);
  EXPECT_NE(flock(other, LOCK_SH | LOCK_NB), 0);
  ::close(other);
  // This mask would turn 0666 into 0644 if it applied. It belongs to the whole process, so the old
  // one is put back at once.
  mode_t saved = umask(022);
  EXPECT_TRUE(platform::setFileMode(f, 0666));
  umask(saved);
  EXPECT_EQ(std::fputs("new", f), 1);
  std::fclose(f);
  struct stat st;
  ASSERT_EQ(stat(file("new").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0666u);
  EXPECT_EQ(readFile(file("new")), "new");
}

TEST_F(FilesTest, OpenTellsTheStatusOfWhatItOpened) {
  writeFile(file("p"), "twelve bytes");
  ASSERT_EQ(chmod(file("p").c_str(), 0640), 0);
  int err = 0;
  platform::OpenedStatus status;
  FILE* f = platform::openFile(file("p").c_str(), "r+b", false, true, &err, &status);
  ASSERT_NE(f, nullptr) << std::strerror(err);
  EXPECT_EQ(status.size, 12u);
  EXPECT_EQ(status.mode, 0640u);
  // Opened without waiting, the descriptor still reads and writes a regular file normally.
  char buf[16] = {};
  EXPECT_EQ(std::fread(buf, 1, sizeof buf, f), 12u);
  std::fclose(f);
}

TEST_F(FilesTest, AFilteredListingHoldsOnlyTheNamesItAccepts) {
  writeFile(file("a.pkt"), "12345");
  writeFile(file("b.txt"), "1");
  writeFile(file("c.pkt"), "123");
  std::vector<platform::DirEntry> entries;
  int err = -1;
  // Captures nothing, so that it converts to a plain function pointer; the counter comes in
  // through the user pointer instead.
  auto pkt = [](const char* name, void* user) {
    ++*static_cast<int*>(user);
    return std::strstr(name, ".pkt") != nullptr;
  };
  int asked = 0;
  ASSERT_TRUE(platform::listDirectory(tmp.path().c_str(), &entries, &err, pkt, &asked));
  EXPECT_EQ(err, 0);
  // One call for each file, the rejected one included, and none for the directory's own entries .
  // and .. beside them.
  EXPECT_EQ(asked, 3);
  ASSERT_EQ(entries.size(), 2u);
  // The order by name is part of what is checked, since reading a directory gives no order of its
  // own.
  EXPECT_EQ(entries[0].name, "a.pkt");
  EXPECT_EQ(entries[0].size, 5u);
  EXPECT_NE(entries[0].attrib & platform::kAttrArchive, 0u);
  EXPECT_EQ(entries[1].name, "c.pkt");
  EXPECT_EQ(entries[1].size, 3u);
}

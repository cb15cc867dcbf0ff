/*
 * Runs walkDir and walkFiles over small trees built on disk, and checks that chDir changes the
 * current directory for one scope only. The walk tests fill the fixture's temporary directory,
 * mostly let collect gather the hits through the untyped user pointer, and compare the paths, cut
 * down to the part below that directory, with a list in byte order. The chDir tests compare the
 * process's current directory before, inside and after a block, so they rest on the destructor
 * running at its closing brace.
 */
#include "lib/walkDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "lib/zoExcept.h"
#include "support/TestSupport.h"

using namespace zoClass;
using testsupport::makeDir;
using testsupport::writeFile;
namespace fs = std::filesystem;

namespace {

// Holds the path as a string of its own and the record by value, because the hits are looked at
// only after the walk has returned.
struct Found {
  std::string path;
  FindRecord record;
};

// The cast is unchecked: user must point to a std::vector<Found>, as it does in walk() and in the
// direct walkFiles call.
void collect(const char* path, const FindRecord& found, void* user) {
  static_cast<std::vector<Found>*>(user)->push_back({path, found});
}

class WalkDirTest : public testsupport::TempDirTest {
 protected:
  // The temporary directory as the walk reports it (symlinks in its path resolved).
  std::string root() const { return fs::canonical(tmp.path()).string(); }

  // Outside NT the order of the result is the walk's own, so comparing it with an ordered list
  // tests the order too. On NT the sort leaves only the set of hits to be tested.
  std::vector<Found> walk(const char* mask, const std::string& dir, bool recurse = false,
                          bool reportDirs = false) {
    std::vector<Found> found;
    walkDir(mask, dir.c_str(), collect, &found, recurse, reportDirs);
    // NT walks in the file system's own order; what is found is compared in byte order.
    if (testsupport::kOnNt)
      std::sort(found.begin(), found.end(),
                [](const Found& a, const Found& b) { return a.path < b.path; });
    return found;
  }

  // The reported paths relative to the temporary directory.
  std::vector<std::string> relative(const std::vector<Found>& found) const {
    std::vector<std::string> out;
    // The walk reports resolved paths, so the prefix comes from the canonical root. With
    // tmp.path() itself, a symlink on the way to the temporary directory would make the comparison
    // below fail.
    std::string prefix = root() + testsupport::kSeparator;
    for (const auto& f : found) {
      EXPECT_EQ(f.path.compare(0, prefix.size(), prefix), 0) << f.path;
      std::string rest = f.path.substr(prefix.size());
      // With '/' throughout, one expected list serves both platforms.
      std::replace(rest.begin(), rest.end(), zoClass::platform::separator(), '/');
      out.push_back(rest);
    }
    return out;
  }
};

// Eight characters of any kind, a dot, then pkt in either case: "0000bbbb.pkt" fits, "readme.txt"
// does not.
const char kPacketMask[] = "????????.[pP][kK][tT]";

}  // namespace

TEST_F(WalkDirTest, ReportsMatchingPlainFilesInNameOrder) {
  writeFile(file("0000bbbb.pkt"), "bb");
  writeFile(file("0000AAAA.PKT"), "aaaa");
  // ".000CCCC" is eight characters long, so the mask fits and only the leading dot can keep this
  // file out.
  writeFile(file(".000CCCC.PKT"), "hidden");
  writeFile(file("0000RDON.PKT"), "r");
  fs::permissions(file("0000RDON.PKT"), fs::perms::owner_read | fs::perms::group_read);
  const bool links = !testsupport::kOnNt;  // wine cannot make symbolic links
  if (links) {
    fs::create_symlink("0000AAAA.PKT", file("0000LINK.PKT"));
    fs::create_symlink("nowhere.pkt", file("0000DEAD.PKT"));
  }
  // The directory's own name fits the mask, and so does the file in it. Neither may appear, since
  // this walk neither reports directories nor enters them.
  makeDir(file("0000DIR1.PKT"));
  writeFile(file("0000DIR1.PKT/00000001.PKT"), "deep");
  writeFile(file("readme.txt"), "x");

  std::vector<Found> found = walk(kPacketMask, tmp.path());
  std::vector<std::string> expected{"0000AAAA.PKT", "0000LINK.PKT", "0000RDON.PKT", "0000bbbb.pkt"};
  // Without links the second name goes, which moves 0000RDON.PKT from index 2 to index 1; the
  // attribute check further down allows for that.
  if (!links) expected.erase(expected.begin() + 1);
  EXPECT_EQ(relative(found), expected);
  // Stops the test here on a wrong count, because the lines below index into found.
  ASSERT_EQ(found.size(), expected.size());
  EXPECT_EQ(found[0].record.name, "0000AAAA.PKT");
  EXPECT_EQ(found[0].record.path, found[0].path);
  EXPECT_EQ(found[0].record.size, 4u);
  EXPECT_EQ(found[0].record.attrib, platform::kAttrArchive);
  EXPECT_NE(found[0].record.time, 0);
  if (links) {
    // The link is reported under its own name with the size of what it points to.
    EXPECT_EQ(found[1].record.name, "0000LINK.PKT");
    EXPECT_EQ(found[1].record.size, 4u);
  }
  EXPECT_EQ(found[links ? 2 : 1].record.attrib, platform::kAttrArchive | platform::kAttrReadOnly);

  // Told from the directory's own entries, the files are the same: the link followed, the
  // dangling one, the directory and the hidden file left out.
  std::vector<Found> files;
  zoClass::walkFiles(kPacketMask, tmp.path().c_str(), collect, &files);
  if (testsupport::kOnNt)
    std::sort(files.begin(), files.end(),
              [](const Found& a, const Found& b) { return a.path < b.path; });
  EXPECT_EQ(relative(files), expected);
}

TEST_F(WalkDirTest, OddNames) {
  // The long name is 251 letters plus the four characters of ".txt", 255 bytes, the usual limit
  // for one name on Linux file systems. UPPER.TXT must be found by "*.txt", so the mask ignores
  // case.
  const std::string names[] = {"with blank.txt", "caf\xc3\xa9.txt", "\xff\xfe.txt",
                               std::string(251, 'n') + ".txt", "UPPER.TXT"};
  for (const auto& name : names) writeFile(file(name), "x");
  writeFile(file(".hidden.txt"), "x");

  // Byte order: blank and capitals before small letters, bytes above 0x7F last.
  EXPECT_EQ(relative(walk("*.txt", tmp.path())),
            (std::vector<std::string>{"UPPER.TXT", "caf\xc3\xa9.txt", names[3], "with blank.txt",
                                      "\xff\xfe.txt"}));
}

TEST_F(WalkDirTest, SwitchesDecideAboutSubdirectories) {
  writeFile(file("b.txt"), "x");
  writeFile(file("a.txt"), "x");
  makeDir(file("sub1/deeper"));
  writeFile(file("sub1/c.txt"), "x");
  writeFile(file("sub1/deeper/d.txt"), "x");
  // A directory that fits "*.txt" separates the two switches: reportDirs alone lists it without
  // e.txt, recurse alone lists e.txt without it. sub1 does not fit that mask, yet recursion enters
  // it.
  makeDir(file("sub2.txt"));
  writeFile(file("sub2.txt/e.txt"), "x");
  makeDir(file(".hid"));
  writeFile(file(".hid/f.txt"), "x");

  struct Row {
    const char* mask;
    bool recurse, reportDirs;
    std::vector<std::string> expected;
  } rows[] = {
      {"*.txt", false, false, {"a.txt", "b.txt"}},
      {"*.txt",
       true,
       false,
       {"a.txt", "b.txt", "sub1/c.txt", "sub1/deeper/d.txt", "sub2.txt/e.txt"}},
      {"*.txt", false, true, {"a.txt", "b.txt", "sub2.txt"}},
      {"*",
       true,
       true,
       {"a.txt", "b.txt", "sub1", "sub1/c.txt", "sub1/deeper", "sub1/deeper/d.txt", "sub2.txt",
        "sub2.txt/e.txt"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.mask) + (row.recurse ? " recurse" : "") +
                 (row.reportDirs ? " dirs" : ""));
    std::vector<Found> found = walk(row.mask, tmp.path(), row.recurse, row.reportDirs);
    EXPECT_EQ(relative(found), row.expected);
    // The directory bit must be set for exactly those hits that are directories on disk.
    for (const auto& f : found)
      EXPECT_EQ((f.record.attrib & platform::kAttrDirectory) != 0, fs::is_directory(f.path))
          << f.path;
  }
}

TEST_F(WalkDirTest, LinkBackToAWalkedDirectoryIsNotEnteredAgain) {
  writeFile(file("a.txt"), "x");
  makeDir(file("sub"));
  writeFile(file("sub/b.txt"), "x");
  if (testsupport::kOnNt) GTEST_SKIP() << "wine cannot make symbolic links";
  // The target is resolved from sub, so the link leads to the directory where the walk began. It
  // is reported as an entry, but entering it would list a.txt again as sub/up/a.txt and go round
  // in a circle.
  fs::create_directory_symlink("..", file("sub/up"));
  EXPECT_EQ(relative(walk("*", tmp.path(), true, true)),
            (std::vector<std::string>{"a.txt", "sub", "sub/b.txt", "sub/up"}));
}

TEST_F(WalkDirTest, DirectoryThatCannotBeListedYieldsNothing) {
  writeFile(file("plain"), "x");
  EXPECT_TRUE(walk("*", file("missing"), true, true).empty());
  EXPECT_TRUE(walk("*", file("plain"), true, true).empty());
}

TEST_F(WalkDirTest, UnreadableSubdirectoryIsSkipped) {
  if (testsupport::runningAsRoot()) GTEST_SKIP() << "root can list a directory without rights";
  if (testsupport::kOnNt)
    GTEST_SKIP() << "NT has no permission bits: a read-only directory can still be listed";
  makeDir(file("closed"));
  writeFile(file("closed/a.txt"), "x");
  // Sorts after "closed", so finding it shows that the walk goes on past a directory it could not
  // list.
  writeFile(file("z.txt"), "x");
  fs::permissions(file("closed"), fs::perms::none);
  EXPECT_EQ(relative(walk("*.txt", tmp.path(), true)), (std::vector<std::string>{"z.txt"}));
}

TEST_F(WalkDirTest, CallbackExceptionEndsTheWalk) {
  writeFile(file("a.txt"), "x");
  writeFile(file("b.txt"), "x");
  int calls = 0;
  // The lambda captures nothing, so it can serve as a plain callback, and the counter travels
  // through user. It counts before it throws: two files match, and a count of 1 shows that the
  // second was not offered.
  auto stop = [](const char*, const FindRecord&, void* user) {
    ++*static_cast<int*>(user);
    throw zoExcArray(201);
  };
  EXPECT_THROW_TEXT(walkDir("*.txt", tmp.path().c_str(), stop, &calls), zoExcArray,
                    "zoExcArray: Out of range error");
  EXPECT_EQ(calls, 1);
}

TEST_F(WalkDirTest, EmptyDirectoryIsTheCurrentOne) {
  writeFile(file("a.txt"), "x");
  chDir here(tmp.path().c_str());
  // If the change had failed, the empty name would stand for some other directory.
  ASSERT_TRUE(here.ok());
  EXPECT_EQ(relative(walk("*.txt", "")), (std::vector<std::string>{"a.txt"}));
}

TEST_F(WalkDirTest, TrailingSeparatorOfTheDirectory) {
  writeFile(file("a.txt"), "x");
  // A doubled separator in the reported path would leave "/a.txt" after the prefix is cut off.
  EXPECT_EQ(relative(walk("*.txt", tmp.path() + testsupport::kSeparator)),
            (std::vector<std::string>{"a.txt"}));
}

// ---- chDir

class chDirTest : public testsupport::TempDirTest {
 protected:
  // The current directory is reported with symlinks resolved, so the expected path has to be
  // resolved as well.
  std::string canonical(const std::string& path) const { return fs::canonical(path).string(); }
};

TEST_F(chDirTest, EntersAndReturns) {
  makeDir(file("mail"));
  const fs::path before = fs::current_path();
  const std::string cases[] = {file("mail"), file("mail") + "/", "/", ".", tmp.path()};
  for (const auto& path : cases) {
    SCOPED_TRACE(path);
    {
      chDir in(path.c_str());
      EXPECT_TRUE(in.ok());
      EXPECT_EQ(fs::current_path().string(), canonical(path));
    }
    EXPECT_EQ(fs::current_path(), before);
  }
}

TEST_F(chDirTest, FailureLeavesTheDirectoryAlone) {
  writeFile(file("plain"), "x");
  const fs::path before = fs::current_path();
  const std::string missing = file("missing"), plain = file("plain");
  // The empty name is a failure here, whereas walkDir takes it for the current directory.
  const char* cases[] = {nullptr, "", missing.c_str(), plain.c_str()};
  for (const char* path : cases) {
    SCOPED_TRACE(path ? path : "(null)");
    {
      chDir in(path);
      EXPECT_FALSE(in.ok());
      EXPECT_EQ(fs::current_path(), before);
    }
    // Destroying an object whose change failed must not move the process either.
    EXPECT_EQ(fs::current_path(), before);
  }
}

TEST_F(chDirTest, NestedScopesReturnInTurn) {
  makeDir(file("a/b"));
  const fs::path before = fs::current_path();
  {
    chDir outer(file("a").c_str());
    ASSERT_TRUE(outer.ok());
    {
      chDir inner("b");  // relative to the outer one
      ASSERT_TRUE(inner.ok());
      EXPECT_EQ(fs::current_path().string(), canonical(file("a/b")));
    }
    // The inner object goes back to the directory it found, a, not to the one where the test
    // began.
    EXPECT_EQ(fs::current_path().string(), canonical(file("a")));
  }
  EXPECT_EQ(fs::current_path(), before);
}

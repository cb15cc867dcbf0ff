/*
 * Runs unpackBundles on an inbound directory inside a temporary one and compares the reported
 * lines, the files left behind and their bytes with what is expected. A recorder turns the
 * callbacks into lines, and the fixture hands out fresh settings that a test may alter before a
 * run. Name checks, archive type detection and command splitting are tested from tables without
 * any files, and the program runner is tested directly. Tests that build real bundles are skipped
 * where zip cannot run.
 */
#include "bundle/Unpack.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>
#include <vector>

#include "lib/walkDir.h"
#include "platform/platform.h"
#include "support/Bundles.h"
#include "support/PacketBuilder.h"
#include "support/TestSupport.h"

using namespace GrandVarok;
using testsupport::fileExists;
using testsupport::listDir;
using testsupport::makeDir;
using testsupport::onPath;
using testsupport::readFile;
using testsupport::writeFile;

namespace {

using Members = testsupport::BundleMembers;

// What unpackBundles reported, one line per bundle, names without their directory.
class Recorder : public UnpackOutput {
 public:
  // The start of a bundle is not recorded, so the lines hold outcomes only.
  void unpacking(const std::string&) override {}
  void unpacked(const std::string& bundle, const std::vector<std::string>& packets) override {
    std::string line = "unpacked " + name(bundle) + ":";
    for (const auto& p : packets) line += " " + name(p);
    lines.push_back(line);
  }
  void failed(const std::string& bundle, const std::string& reason,
              const std::string& movedTo) override {
    // The place a bundle was moved to is reduced to a mark: " [bad]" means it was moved, no mark
    // means it stayed in the inbound.
    lines.push_back("failed " + name(bundle) + ": " + reason + (movedTo.empty() ? "" : " [bad]"));
  }
  static std::string name(const std::string& path) {
    // Without a separator find_last_of gives npos, and npos + 1 wraps to 0, so a bare name comes
    // back whole.
    return path.substr(path.find_last_of("/\\") + 1);
  }
  std::vector<std::string> lines;
};

// Members of one bundle get different numbers, so that reading a file back shows which member it
// came from.
std::string packet(int n) {
  return testsupport::asText(testsupport::packetOf({testsupport::numberedEcho(n)}).bytes());
}

class UnpackTest : public testsupport::TempDirTest {
 protected:
  void SetUp() override {
    makeDir(in);
    makeDir(bad);
  }
  UnpackSettings settings() const {
    UnpackSettings s;
    s.dirs = {in};
    s.badDir = bad;
    return s;
  }
  std::vector<std::string> unpack(const UnpackSettings& s) {
    // A new recorder for each run: the lines never include those of an earlier one.
    Recorder r;
    unpackBundles(s, r);
    return r.lines;
  }
  std::vector<std::string> unpack() { return unpack(settings()); }

  // A ZIP bundle in the inbound made from the members (by zip(1) where it runs).
  std::string zip(const std::string& bundle, const Members& members) {
    std::string target = in + "/" + bundle;
    // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
    // returns a value. The staging directory lies beside the inbound, so it does not show up in
    // listings of the inbound; loops that reuse a bundle name remove it after each row.
    EXPECT_TRUE(testsupport::makeBundle("zip -q -X", target, file("stage-" + bundle), members));
    return target;
  }
  static bool hasZip() { return testsupport::canMakeZip(); }

  std::string in = file("in");
  std::string bad = file("bad");
};

}  // namespace

TEST(UnpackNamesTest, BundleNamesAndArchiveTypes) {
  // Accepted are eight hex digits, a dot, a two-letter weekday and one more character, which may
  // be a letter as in "thz"; case does not matter. Each rejected row breaks one part of this, such
  // as the "g" among the digits, seven digits instead of eight, or "mx" as the day.
  struct NameRow {
    const char* name;
    bool bundle;
  } names[] = {
      {"0000abcd.mo0", true},  {"0000ABCD.SU9", true},   {"0123cdef.We1", true},
      {"fedcba98.thz", true},  {"00000000.fr0", true},   {"00000000.sa0", true},
      {"00000000.tu0", true},  {"0000abcg.mo0", false},  {"000abcd.mo0", false},
      {"0000abcd.mx0", false}, {"0000abcd.mo", false},   {"0000abcd.pkt", false},
      {"0000abcd.mo_", false}, {"0000abcd.mo00", false}, {"0000abcd_mo0", false},
  };
  for (const auto& row : names) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(isBundleName(row.name), row.bundle);
  }

  // A tar file has no mark at its start; the magic stands at offset 257 of the first 512-byte
  // header block, so the row needs a whole block.
  std::string tar(512, '\0');
  tar.replace(257, 6, std::string("ustar\0", 6));
  struct TypeRow {
    // A std::string, since a head may contain zero bytes. Those built with an explicit length keep
    // them, while a plain literal ends at its first one: the 7z row hands over six bytes and the
    // ARJ row three.
    std::string head;
    ArchiveType type;
  } types[] = {
      {"PK\x03\x04rest", ArchiveType::kZip},
      {"PK\x05\x06", ArchiveType::kZip},  // an empty ZIP
      {"Rar!\x1A\x07\x01\x00", ArchiveType::kRar},
      {"7z\xBC\xAF\x27\x1C\x00\x04", ArchiveType::k7z},
      {std::string("MSCF\0\0\0\0", 8), ArchiveType::kCab},
      {"\x60\xEA\x29\x00", ArchiveType::kArj},
      {"\x25\x8A-lh5-xx", ArchiveType::kLha},
      {tar, ArchiveType::kTar},
      {"\x1A\x08name", ArchiveType::kArc},
      {std::string("\x1A\x00", 2), ArchiveType::kUnknown},  // only the end of an ARC archive
      {"PK", ArchiveType::kUnknown},
      {"Hello, this is a text file", ArchiveType::kUnknown},
      {"", ArchiveType::kUnknown},
  };
  for (const auto& row : types) {
    SCOPED_TRACE(row.head);
    EXPECT_EQ(
        archiveTypeOf(reinterpret_cast<const unsigned char*>(row.head.data()), row.head.size()),
        row.type);
  }
  // "lzh" is a second name for the LHA type; a name that is not known gives kUnknown.
  EXPECT_EQ(archiveTypeNamed("lzh"), ArchiveType::kLha);
  EXPECT_EQ(archiveTypeNamed("arj"), ArchiveType::kArj);
  EXPECT_EQ(archiveTypeNamed("ZOO"), ArchiveType::kUnknown);
}

// Words are split before %a and %d are replaced, so the blank in the bundle's path does not break
// a word. Quotes group and vanish, even in the middle of a word: -d"%d" becomes -d/in/.tmp, and ""
// gives an empty word. %% becomes one percent sign, an unknown %x and a lone % at the end stay as
// they are, and shell characters are plain text.
TEST(UnpackNamesTest, CommandWordsAreSplitWithoutAShell) {
  struct Row {
    const char* command;
    std::vector<std::string> words;
  } cases[] = {
      {"arc x %a", {"arc", "x", "/in/my bundle.mo0"}},
      {"  arj\te  %a   %d ", {"arj", "e", "/in/my bundle.mo0", "/in/.tmp"}},
      {"\"/opt/my tools/unarj\" e %a", {"/opt/my tools/unarj", "e", "/in/my bundle.mo0"}},
      {"unzip -d\"%d\" %a", {"unzip", "-d/in/.tmp", "/in/my bundle.mo0"}},
      {"tool 100%% %x %", {"tool", "100%", "%x", "%"}},
      {"x %a;rm -rf / $(id) `id` | cat",
       {"x", "/in/my bundle.mo0;rm", "-rf", "/", "$(id)", "`id`", "|", "cat"}},
      {"x \"\"", {"x", ""}},
      {"", {}},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.command);
    EXPECT_EQ(commandWords(row.command, "/in/my bundle.mo0", "/in/.tmp"), row.words);
  }
}

TEST_F(UnpackTest, RunProgramRunsWithoutAShellInTheDirectory) {
  if (testsupport::kOnNt)
    GTEST_SKIP() << "sh, signals and sleep(1) are POSIX's; tests/platform/nt tests the NT runner";
  // The argument reaches the program as one word, unread by any shell.
  std::string word = "a b;$(touch pwned) `id` *";
  // sh is merely the program being run here: the word arrives as its $0, and the quoted "$0"
  // prints it unchanged. Had a shell read the arguments on the way, $(touch pwned) would have left
  // a file in the inbound.
  auto r = zoClass::platform::runProgram({"sh", "-c", "printf '%s' \"$0\" > arg; pwd > dir", word},
                                         in.c_str(), 10);
  EXPECT_TRUE(r.started);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(readFile(in + "/arg"), word);
  // fullPath resolves symbolic links, so the comparison also holds where the temporary directory
  // is reached through one.
  EXPECT_EQ(readFile(in + "/dir"), zoClass::platform::fullPath(in.c_str()) + "\n");
  EXPECT_FALSE(fileExists(in + "/pwned"));

  r = zoClass::platform::runProgram({"sh", "-c", "exit 3"}, in.c_str(), 10);
  EXPECT_EQ(r.exitCode, 3);
  // $$ is the shell's own process id, so the program ends by a signal and not by an exit status.
  r = zoClass::platform::runProgram({"sh", "-c", "kill -TERM $$"}, in.c_str(), 10);
  EXPECT_EQ(r.signal, SIGTERM);
  // The limit of one second ends the wait long before the thirty seconds are over.
  r = zoClass::platform::runProgram({"sleep", "30"}, in.c_str(), 1);
  EXPECT_TRUE(r.timedOut);
  r = zoClass::platform::runProgram({"no-such-unpacker-here"}, in.c_str(), 10);
  EXPECT_FALSE(r.started);
  EXPECT_EQ(r.err, ENOENT);
  // The program exists, but the child cannot enter the directory, and that counts as a failed
  // start as well.
  r = zoClass::platform::runProgram({"true"}, file("no-such-dir").c_str(), 10);
  EXPECT_FALSE(r.started);
}

TEST_F(UnpackTest, ZipBundleGivesItsPacketsUnderFreeNames) {
  if (!hasZip()) GTEST_SKIP() << "needs zip(1) to make bundles";
  zip("0000abcd.mo0",
      {{"00000001.PKT", packet(1)}, {"00000002.pkt", packet(2)}, {"0000000a.pkt", packet(3)}});
  // Names taken already, one of them in another case, and one that is not a packet.
  writeFile(in + "/00000001.pkt", "mine");
  writeFile(in + "/00000002.dup", "mine too");
  writeFile(in + "/00000003.pkt", "and this");
  writeFile(in + "/readme.mo0", "not a bundle name");
  writeFile(in + "/0000abce.mo1", "");  // a bundle once handled and truncated
  // 00000001.PKT clashes with the existing 00000001.pkt, as case is ignored. Number 2 is brought
  // by the bundle itself and 3 is on disk, so 4 is the first one free. 00000002.dup has another
  // extension and does not block 00000002.pkt. The single line also shows that the empty bundle
  // and readme.mo0 are passed over without a report.
  EXPECT_EQ(
      unpack(),
      (std::vector<std::string>{"unpacked 0000abcd.mo0: 00000004.pkt 00000002.pkt 0000000a.pkt"}));
  // The unpacked bundle is gone, and no working directory is left behind.
  EXPECT_EQ(listDir(in), (std::vector<std::string>{"00000001.pkt", "00000002.dup", "00000002.pkt",
                                                   "00000003.pkt", "00000004.pkt", "0000000a.pkt",
                                                   "0000abce.mo1", "readme.mo0"}));
  EXPECT_EQ(readFile(in + "/00000001.pkt"), "mine");
  EXPECT_EQ(readFile(in + "/00000004.pkt"), packet(1));
  EXPECT_EQ(readFile(in + "/00000002.pkt"), packet(2));
  EXPECT_EQ(readFile(in + "/0000000a.pkt"), packet(3));
  EXPECT_TRUE(listDir(bad).empty());
}

TEST_F(UnpackTest, FailedBundleGoesToBadAndNothingOfItEntersTheInbound) {
  if (!hasZip()) GTEST_SKIP() << "needs zip(1) to make bundles";
  struct Row {
    const char* what;
    Members members;
    const char* reason;
    // These defaults are far above what the rows need; only the last three rows lower a limit,
    // each so that one particular check fails.
    size_t maxMembers = 1000;
    uint64_t maxMemberSize = 1 << 20;
    uint64_t maxTotalSize = 1 << 20;
  } cases[] = {
      {"a member that leaves the directory",
       {{"00000001.pkt", packet(1)}, {"../x.pkt", packet(2)}},
       "Member ../x.pkt is not a plain file name"},
      {"a member in a subdirectory",
       {{"sub/00000001.pkt", packet(1)}},
       "Member sub/00000001.pkt is not a plain file name"},
      {"a member whose name hides a control character",
       {{"0000\x1b[2J.pkt", packet(1)}},
       "Member 0000?[2J.pkt is not a plain file name"},
      {"a member that is not a packet",
       {{"00000001.pkt", packet(1)}, {"readme.txt", "Hello"}},
       "Member readme.txt is not a packet"},
      {"a member too short for a packet",
       {{"00000001.pkt", "tiny"}},
       "Member 00000001.pkt is not a packet"},
      {"a packet name twice",
       {{"00000001.pkt", packet(1)}, {"00000001.PKT", packet(2)}},
       "Member 00000001.PKT twice"},
      {"too many members",
       {{"00000001.pkt", packet(1)}, {"00000002.pkt", packet(2)}},
       "More than 1 members",
       1},
      {"a member too large",
       {{"00000001.pkt", packet(1) + std::string(5000, 'x')}},
       "Member 00000001.pkt is larger than 4096 bytes",
       1000,
       4096},
      // Counted as the bytes come out, whatever the archive says of the sizes.
      {"members too large in all",
       {{"00000001.pkt", packet(1)}, {"00000002.pkt", packet(2)}},
       "Members larger than 300 bytes in all",
       1000,
       4096,
       300},
  };
  for (const Row& row : cases) {
    SCOPED_TRACE(row.what);
    std::string bundle = zip("0000abcd.mo0", row.members);
    // Read before the run, because the run moves the bundle away.
    std::string bytes = readFile(bundle);
    UnpackSettings s = settings();
    s.maxMembers = row.maxMembers;
    s.maxMemberSize = row.maxMemberSize;
    s.maxTotalSize = row.maxTotalSize;
    // The reason is compared in full. It shows an escape character in a member name as "?", so
    // that the name cannot steer a terminal.
    EXPECT_EQ(unpack(s), (std::vector<std::string>{std::string("failed 0000abcd.mo0: ") +
                                                   row.reason + " [bad]"}));
    // All or nothing: in several rows a good 00000001.pkt comes before the faulty member, and it
    // must not be delivered either.
    EXPECT_TRUE(listDir(in).empty()) << testing::PrintToString(listDir(in));
    EXPECT_EQ(readFile(bad + "/0000abcd.mo0"), bytes);
    // The reason is also stored beside the moved bundle, in a file with .dsc added to its name.
    EXPECT_EQ(readFile(bad + "/0000abcd.mo0.dsc"), std::string(row.reason) + "\n");
    // Seen from the inbound, ../x.pkt would be this file.
    EXPECT_FALSE(fileExists(file("x.pkt")));
    // Every row uses the same bundle name. A bundle still lying in Bad would make the next one
    // arrive under a numbered name, and old staged files could mix with the next row's members.
    testsupport::removeEntries(bad);
    testsupport::removeEntries(tmp.path(), "stage-0000abcd.mo0");
  }
}

TEST_F(UnpackTest, DamagedOrUnknownBundlesGoToBad) {
  if (!hasZip()) GTEST_SKIP() << "needs zip(1) to make bundles";
  std::string whole = readFile(zip("0000abcd.mo0", {{"00000001.pkt", packet(1) + packet(2)}}));
  // Cutting the file in half loses the central directory, which a ZIP file keeps at its end.
  writeFile(in + "/0000abcd.mo0", whole.substr(0, whole.size() / 2));
  std::string flipped = whole;
  // The local header takes 30 bytes and the name 00000001.pkt another 12, so the data starts at
  // byte 42 and byte 50 lies within it. XOR with a value other than zero is certain to change the
  // byte.
  flipped[50] = static_cast<char>(flipped[50] ^ 0x55);  // inside the compressed data
  writeFile(in + "/0000abce.mo0", flipped);
  writeFile(in + "/0000abcf.mo0", "Just a text that came under a bundle's name.\n");
  std::vector<std::string> lines = unpack();
  // Fatal, because the lines are indexed next.
  ASSERT_EQ(lines.size(), 3u);
  // rfind with position 0 tests for a prefix; the rest of the message is the archive reader's own
  // wording and is left open.
  EXPECT_EQ(lines[0].rfind("failed 0000abcd.mo0: Damaged bundle: ", 0), 0u) << lines[0];
  EXPECT_EQ(lines[1].rfind("failed 0000abce.mo0: Damaged bundle: ", 0), 0u) << lines[1];
  EXPECT_EQ(lines[2], "failed 0000abcf.mo0: Not a bundle of a known archive type [bad]");
  EXPECT_TRUE(listDir(in).empty()) << testing::PrintToString(listDir(in));
  EXPECT_EQ(listDir(bad),
            (std::vector<std::string>{"0000abcd.mo0", "0000abcd.mo0.dsc", "0000abce.mo0",
                                      "0000abce.mo0.dsc", "0000abcf.mo0", "0000abcf.mo0.dsc"}));

  // Bundle names come back every week: one that failed before is not replaced.
  writeFile(in + "/0000abcf.mo0", "Another text under that name.\n");
  unpack();
  // The first bundle and its text stay untouched; the second gets .1 after its name, and its
  // reason file follows as .1.dsc.
  EXPECT_EQ(readFile(bad + "/0000abcf.mo0"), "Just a text that came under a bundle's name.\n");
  EXPECT_EQ(readFile(bad + "/0000abcf.mo0.1"), "Another text under that name.\n");
  EXPECT_EQ(readFile(bad + "/0000abcf.mo0.1.dsc"), "Not a bundle of a known archive type\n");
}

TEST_F(UnpackTest, BundlesNotAtFaultOrWithoutBadStayWhereTheyAre) {
  // No bad directory: a damaged bundle stays. An ARJ bundle without an unpacker, or with one
  // that cannot be started, is left for the tosser, wherever Bad is; so is a ZIP bundle where
  // the build has no archive reader of its own.
  writeFile(in + "/0000abcd.mo0", "PK\x03\x04 and then nothing that makes sense");
  UnpackSettings noBad = settings();
  noBad.badDir.clear();
  bool reader = readsInProcess(ArchiveType::kZip);
  // Without a reader the run keeps the bad directory, which shows that the bundle stays even
  // though there is a place to move it to.
  std::vector<std::string> lines = unpack(reader ? noBad : settings());
  ASSERT_EQ(lines.size(), 1u);
  if (reader)
    EXPECT_EQ(lines[0].rfind("failed 0000abcd.mo0: Damaged bundle: ", 0), 0u) << lines[0];
  else
    EXPECT_EQ(lines[0],
              "failed 0000abcd.mo0: No unpacker for ZIP bundles (this build has no archive "
              "reader of its own; an Unpacker ZIP line of the configuration names one)");
  EXPECT_EQ(lines[0].find("[bad]"), std::string::npos);
  // The removal succeeds only if the bundle is still in the inbound; it also clears the way for
  // the next case.
  EXPECT_EQ(zoClass::platform::removeFile((in + "/0000abcd.mo0").c_str()), 0);

  writeFile(in + "/0000abcd.th0", "\x60\xEA rest of an ARJ archive");
  EXPECT_EQ(unpack(),
            (std::vector<std::string>{"failed 0000abcd.th0: No unpacker for ARJ bundles"}));
  UnpackSettings missing = settings();
  // The type now has an unpacker, but its program does not exist. That is a fault of the setup and
  // not of the bundle, so the bundle stays although Bad is set.
  missing.unpackers.push_back({ArchiveType::kArj, "no-such-unarj e %a"});
  EXPECT_EQ(unpack(missing),
            (std::vector<std::string>{"failed 0000abcd.th0: Unpacker no-such-unarj cannot be "
                                      "started: No such file or directory"}));
  EXPECT_EQ(listDir(in), (std::vector<std::string>{"0000abcd.th0"}));
  EXPECT_TRUE(listDir(bad).empty());

  // A ZIP member packed in a way the reader does not decode (deflate64 here; on NT LZMA and
  // bzip2 too) is no damage: the bundle is left whole for the tosser, nothing of it unpacked.
  if (!reader || !hasZip()) return;
  EXPECT_EQ(zoClass::platform::removeFile((in + "/0000abcd.th0").c_str()), 0);
  std::string bundle = zip("0000abcd.mo0", {{"00000001.pkt", packet(1)}});
  std::string bytes = readFile(bundle);
  // The compression method is stored twice, at offset 8 of the local header and at offset 10 of
  // the central directory entry. Both are changed so that they agree. The third byte of the
  // signature, 3 or 1, tells which header was found, and with a single member the first match is
  // the right one.
  for (const char* header : {"PK\x03\x04", "PK\x01\x02"}) {
    size_t at = bytes.find(header);
    ASSERT_NE(at, std::string::npos);
    bytes[at + (header[2] == 3 ? 8 : 10)] = 9;  // the method: deflate64
  }
  writeFile(bundle, bytes);
  lines = unpack();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("failed 0000abcd.mo0: No unpacker for this ZIP bundle: Unsupported ZIP "
                           "compression method (9",
                           0),
            0u)
      << lines[0];
  EXPECT_NE(lines[0].find("; an Unpacker ZIP line of the configuration names one"),
            std::string::npos)
      << lines[0];
  EXPECT_EQ(listDir(in), (std::vector<std::string>{"0000abcd.mo0"}));
  // The same bytes as before: the bundle was neither truncated nor rewritten.
  EXPECT_EQ(readFile(bundle), bytes);
  EXPECT_TRUE(listDir(bad).empty());
}

TEST_F(UnpackTest, ExternalUnpackerAndWhatItLeaves) {
  if (!hasZip()) GTEST_SKIP() << "needs zip(1) to make bundles";
  if (onPath("unzip").empty()) GTEST_SKIP() << "needs unzip(1) as the external unpacker";
  UnpackSettings s = settings();
  s.unpackers.push_back({ArchiveType::kZip, "unzip -qq %a -d %d"});
  zip("0000abcd.mo0", {{"00000001.pkt", packet(1)}, {"00000002.pkt", packet(2)}});
  {
    // A packet directory named relative to the current directory: the unpacker, which runs
    // elsewhere, is still given the right paths.
    zoClass::chDir here(tmp.path().c_str());
    ASSERT_TRUE(here.ok());
    // The name is valid only while the current directory is the temporary one, so the absolute
    // path is put back before the block ends.
    s.dirs = {"in"};
    EXPECT_EQ(unpack(s),
              (std::vector<std::string>{"unpacked 0000abcd.mo0: 00000001.pkt 00000002.pkt"}));
    s.dirs = {in};
  }
  EXPECT_EQ(readFile(in + "/00000002.pkt"), packet(2));

  // What the unpacker leaves is checked as the in-process reader checks members: a directory,
  // a symlink or another file fails the bundle; so does a failing unpacker.
  struct Row {
    // The ln and cp rows name no target directory: they rely on the unpacker being started in the
    // directory that is checked afterwards. unzip returns 11 when no member matches the name asked
    // for, and true succeeds without leaving anything.
    const char* command;
    const char* reason;
  } cases[] = {
      {"unzip -qq %a -d %d/sub", "Member sub is not a packet"},
      {"ln -s /etc/passwd 00000009.pkt", "Member 00000009.pkt is not a packet"},
      {"cp %a 00000009.txt", "Member 00000009.txt is not a packet"},
      {"unzip -qq %a 00000099.pkt", "Unpacker unzip failed with exit status 11"},
      {"true", "No packet in the bundle"},
  };
  // The packets of the first part must go, or the checks for an empty inbound below would fail.
  testsupport::removeEntries(in, "", ".pkt");
  for (const Row& row : cases) {
    SCOPED_TRACE(row.command);
    zip("0000abce.mo1", {{"00000001.pkt", packet(1)}});
    // Replaces the whole list, so each row runs with its own command alone.
    s.unpackers = {{ArchiveType::kZip, row.command}};
    EXPECT_EQ(unpack(s), (std::vector<std::string>{std::string("failed 0000abce.mo1: ") +
                                                   row.reason + " [bad]"}));
    EXPECT_TRUE(listDir(in).empty()) << testing::PrintToString(listDir(in));
    testsupport::removeEntries(bad);
    testsupport::removeEntries(tmp.path(), "stage-0000abce.mo1");
  }
}

TEST_F(UnpackTest, LeftoversOfAKilledRunGo) {
  if (!hasZip()) GTEST_SKIP() << "needs zip(1) to make bundles";
  // The name has the form of a working directory: a fixed prefix and six characters that vary.
  makeDir(in + "/.varok-unpack-AbC123");
  writeFile(in + "/.varok-unpack-AbC123/00000001.pkt", packet(1));
  // Starts with .varok- too but lacks the full prefix, so it has to survive.
  writeFile(in + "/.varok-other", "not ours");
  zip("0000abcd.mo0", {{"00000001.pkt", packet(1)}});
  // The packet keeps its name, so the one in the leftover directory neither counts as taken nor is
  // delivered.
  EXPECT_EQ(unpack(), (std::vector<std::string>{"unpacked 0000abcd.mo0: 00000001.pkt"}));
  EXPECT_EQ(listDir(in), (std::vector<std::string>{".varok-other", "00000001.pkt"}));
}

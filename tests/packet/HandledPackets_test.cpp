#include "packet/HandledPackets.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include "db/crc32.h"
#include "lib/coding.h"
#include "packet/pktFile.h"
#include "platform/platform.h"
#include "support/TestSupport.h"

namespace {

using GrandVarok::HandledPackets;
using zoClass::platform::FileIdentity;

class HandledPacketsTest : public testsupport::TempDirTest {
 protected:
  std::string list = file("dupes.hpl");
  std::string packet = file("00000001.pkt");
  static FileIdentity identityOf(const std::string& path) {
    FileIdentity id;
    EXPECT_TRUE(zoClass::platform::fileIdentity(path.c_str(), &id));
    return id;
  }
};

// A packet kept by one run is the same file to the next while nothing happens to it (a file
// status tells, no read). Once its identity changes the bytes tell: the listed bytes in that
// very file (touched, mode changed, moved out and back) are left alone, the listed bytes in
// another file (a copy restored by hand) are a dupe packet, other bytes are a new packet.
TEST_F(HandledPacketsTest, TheBytesTellAFileWhoseIdentityChanged) {
  namespace fs = std::filesystem;
  using Match = HandledPackets::Match;
  using Verdict = HandledPackets::Verdict;
  const std::string aside = file("aside");
  struct Row {
    const char* what;
    std::function<void()> change;
    Match match;
    Verdict verdict;
  } rows[] = {
      {"nothing", [] {}, Match::kSame, Verdict::kNew},
      {"touched",
       [&] { fs::last_write_time(packet, fs::last_write_time(packet) + std::chrono::hours(1)); },
       Match::kChanged, Verdict::kLeft},
      {"mode changed", [&] { ASSERT_TRUE(testsupport::changeStatusOnly(packet)); }, Match::kChanged,
       Verdict::kLeft},
      {"moved out and back",
       [&] {
         fs::rename(packet, aside);
         fs::rename(aside, packet);
       },
       Match::kChanged, Verdict::kLeft},
      {"a copy restored by hand",
       [&] {
         fs::copy_file(packet, aside);
         fs::rename(aside, packet);
       },
       Match::kChanged, Verdict::kOther},
      {"other bytes of the same size", [&] { testsupport::writeFile(packet, "pecket"); },
       Match::kChanged, Verdict::kNew},
      {"another size", [&] { testsupport::writeFile(packet, "packet!"); }, Match::kNone,
       Verdict::kNew},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    std::remove(list.c_str());
    testsupport::writeFile(packet, "packet");
    {
      HandledPackets h;
      EXPECT_EQ(h.load(list), HandledPackets::State::kMissing);
      h.keep(packet);
      h.save();
    }
    HandledPackets h;
    ASSERT_EQ(h.load(list), HandledPackets::State::kLoaded);
    EXPECT_EQ(h.match(file("00000002.pkt"), identityOf(packet)), Match::kNone);
    row.change();
    FileIdentity id = identityOf(packet);
    EXPECT_EQ(h.match(packet, id), row.match);
    if (row.match == Match::kChanged) {
      EXPECT_EQ(h.verify(packet, id, GrandVarok::pktFile::checksumOfFile(packet.c_str())),
                row.verdict);
    }
  }
}

// A list of the build before holds no checksum: a changed file in the listed inode is in doubt
// and stays for the tosser, another inode is judged as a new packet.
TEST_F(HandledPacketsTest, AnEntryWithoutChecksumLeavesTheSameInodeAlone) {
  testsupport::writeFile(packet, "packet");
  FileIdentity id = identityOf(packet);
  std::string entry;
  zoClass::appendU16(entry, static_cast<uint16_t>(packet.size()));
  entry += packet;
  for (uint64_t v : {id.device, id.inode, id.size, uint64_t{1}}) zoClass::appendU64(entry, v);
  zoClass::appendU32(entry, 0);
  zoClass::appendU64(entry, 1);
  zoClass::appendU32(entry, 0);
  std::string bytes = "VHPL";
  zoClass::appendU32(bytes, 1);
  zoClass::appendU32(bytes, 1);
  bytes += entry;
  zoClass::appendU32(bytes,
                     zoClass::crc32(bytes.data(), static_cast<long>(bytes.size()), 0xFFFFFFFF));
  testsupport::writeFile(list, bytes);
  HandledPackets h;
  ASSERT_EQ(h.load(list), HandledPackets::State::kLoaded);
  EXPECT_EQ(h.match(packet, id), HandledPackets::Match::kChanged);
  EXPECT_EQ(h.verify(packet, id, std::nullopt), HandledPackets::Verdict::kLeft);
  FileIdentity other = id;
  ++other.inode;
  EXPECT_EQ(h.verify(packet, other, std::nullopt), HandledPackets::Verdict::kNew);
}

// The list drops the entries whose file is gone or changed, keeps those a run did not meet
// while their file is still as it was, and a list cut at any length or with a byte changed
// reads as damaged, never as other entries.
TEST_F(HandledPacketsTest, SavedListDropsWhatIsGoneAndDamageIsSeen) {
  std::string kept = file("00000002.pkt"), gone = file("00000003.pkt");
  testsupport::writeFile(packet, "1");
  testsupport::writeFile(kept, "2");
  testsupport::writeFile(gone, "3");
  {
    HandledPackets h;
    h.load(list);
    for (const auto& p : {packet, kept, gone}) h.keep(p);
    h.save();
  }
  std::remove(gone.c_str());
  {
    HandledPackets h;
    h.load(list);
    h.keep(packet);  // met again; the other two were not
    h.save();
  }
  HandledPackets h;
  h.load(list);
  EXPECT_EQ(h.match(packet, identityOf(packet)), HandledPackets::Match::kSame);
  EXPECT_EQ(h.match(kept, identityOf(kept)), HandledPackets::Match::kSame);
  testsupport::writeFile(gone, "3");
  EXPECT_EQ(h.match(gone, identityOf(gone)), HandledPackets::Match::kNone);

  std::string bytes = testsupport::readFile(list);
  for (size_t cut = 0; cut < bytes.size(); ++cut) {
    testsupport::writeFile(list, bytes.substr(0, cut));
    EXPECT_EQ(HandledPackets().load(list), HandledPackets::State::kDamaged) << cut;
  }
  for (size_t at = 0; at < bytes.size(); ++at) {
    std::string changed = bytes;
    changed[at] = static_cast<char>(changed[at] ^ 0x20);
    testsupport::writeFile(list, changed);
    EXPECT_EQ(HandledPackets().load(list), HandledPackets::State::kDamaged) << at;
  }
}

}  // namespace

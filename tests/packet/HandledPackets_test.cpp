#include "packet/HandledPackets.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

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

// A packet kept by one run is the same file to the next, until it changes in any way: its
// mode (only the status-change time moves: in doubt), its bytes, or a new file under its name.
TEST_F(HandledPacketsTest, TellsTheFileARunLeftFromAnyOther) {
  testsupport::writeFile(packet, "packet");
  {
    HandledPackets h;
    EXPECT_EQ(h.load(list), HandledPackets::State::kMissing);
    h.keep(packet);
    h.save();
  }
  HandledPackets h;
  ASSERT_EQ(h.load(list), HandledPackets::State::kLoaded);
  EXPECT_EQ(h.match(packet, identityOf(packet)), HandledPackets::Match::kSame);
  EXPECT_EQ(h.match(file("00000002.pkt"), identityOf(packet)), HandledPackets::Match::kNone);
  ASSERT_TRUE(testsupport::changeStatusOnly(packet));
  EXPECT_EQ(h.match(packet, identityOf(packet)), HandledPackets::Match::kDoubtful);
  testsupport::writeFile(packet, "another");
  EXPECT_EQ(h.match(packet, identityOf(packet)), HandledPackets::Match::kNone);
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

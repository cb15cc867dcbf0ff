/*
 * Runs pktFile against real files in a temporary directory, mostly once with a packet small enough
 * for memory and once with one big enough to be streamed, since both have to give the same
 * results. A case builds a packet, opens it, edits it and then commits it or lets it be destroyed.
 * It then compares the bytes on disk, and often the directory listing, which shows a temporary
 * file left behind. The pktFile must be destroyed before the final comparison, hence the inner
 * blocks and loops around it.
 */
#include "packet/pktFile.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>

#include "db/crc32.h"
#include "lib/walkDir.h"
#include "lib/zoExcept.h"
#include "packet/PacketHeader.h"
#include "support/PacketBuilder.h"
#include "support/PacketTestUtil.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;
using namespace GrandVarok;
using testsupport::asText;
using testsupport::Bytes;
using testsupport::listDir;
using testsupport::PacketBuilder;
using testsupport::packetOf;
using testsupport::PktMsg;
using testsupport::readBytes;

namespace {

// Takes the reason from strerror, so the expected text follows the wording of the system the test
// runs on.
std::string openError(int err) {
  return std::string("zoExcStream: Open error: ") + std::strerror(err);
}

struct Mode {
  const char* name;
  bool big;  // a packet of stream mode
};
const Mode kModes[] = {{"memory mode", false}, {"stream mode", true}};

class pktFileTest : public testsupport::TempDirTest {
 protected:
  // Three echomail messages; in a big packet the first one's text makes it stream mode.
  static std::vector<PktMsg> three(bool big) {
    // The subjects differ, so the bytes of a rewritten packet show which messages were kept.
    std::vector<PktMsg> m = {PktMsg{.areaTag = "A", .subject = "one"},
                             PktMsg{.areaTag = "A", .subject = "two"},
                             PktMsg{.areaTag = "A", .subject = "three"}};
    // 300000 bytes of text alone exceed 262143, the largest size still held in memory.
    if (big) m[0].body = std::string(300000, 'x') + "\r";
    return m;
  }
  std::string pktPath() const { return file("0000ABCD.pkt"); }
};

}  // namespace

TEST_F(pktFileTest, ModeAndChecksumFollowTheSize) {
  // The two sizes sit on either side of the limit: 262143 bytes are read into memory and
  // checksummed whole, while at 262144 the checksum covers just the first 4096 bytes.
  struct Row {
    size_t size;
    bool memory;
    size_t covered;  // bytes the checksum covers
  } rows[] = {{262143, true, 262143}, {262144, false, 4096}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.size);
    Bytes bytes = PacketBuilder().padTo(row.size).bytes();
    // A builder that missed the size by one byte would test the wrong side of the limit.
    ASSERT_EQ(bytes.size(), row.size);
    testsupport::writeFile(pktPath(), bytes);
    pktFile pkt(pktPath().c_str());
    EXPECT_EQ(pkt.memoryMode(), row.memory);
    EXPECT_EQ(pkt.size(), static_cast<long>(row.size));
    EXPECT_EQ(pkt.checksum(),
              zoClass::crc32(bytes.data(), static_cast<long>(row.covered), 0xFFFFFFFF));
  }
}

TEST_F(pktFileTest, FileShorterThanTheVersionWordFailsTheVersionTest) {
  Bytes header = PacketBuilder().header();
  // The version word of a packet header is at offset 18, so even the longest of these files ends
  // just before it.
  for (size_t length : {0, 10, 18}) {
    SCOPED_TRACE(length);
    testsupport::writeFile(pktPath(), Bytes(header.begin(), header.begin() + length));
    pktFile pkt(pktPath().c_str());
    // Stands outside the throw check: reading a short header must succeed with zero fields, and
    // checkHeader is what refuses it.
    PacketHeader h = readPacketHeader(pkt);
    EXPECT_THROW_TEXT(checkHeader(h), zoClass::zoExcept,
                      "Unsupported packet type (Version 0, CW 0000, CWV 0000)");
  }
}

TEST_F(pktFileTest, OpenFailures) {
  // Nothing has been written yet, so the name does not exist.
  EXPECT_THROW_TEXT(pktFile(pktPath().c_str()), zoClass::zoExcStream, openError(ENOENT).c_str());
  PacketBuilder().write(pktPath());
  testsupport::ForeignLock writer(pktPath(), true);
  // Without the lock the open below would succeed for a reason that has nothing to do with
  // pktFile.
  ASSERT_TRUE(writer.held());
  EXPECT_THROW_TEXT(pktFile(pktPath().c_str()), zoClass::zoExcStream,
                    openError(testsupport::kErrHeld).c_str());
}

TEST_F(pktFileTest, ClosingAPacketThatWasOnlyReadWritesNothing) {
  for (const auto& mode : kModes) {
    SCOPED_TRACE(mode.name);
    packetOf(three(mode.big)).write(pktPath());
    Bytes bytes = readBytes(pktPath());
    // 400 days back, so that any write would move the time visibly.
    auto old = fs::file_time_type::clock::now() - std::chrono::hours(24 * 400);
    fs::last_write_time(pktPath(), old);
    // The C++ library of NT sets whole seconds: the time is the one the file got.
    if (testsupport::kOnNt) old = fs::last_write_time(pktPath());
    // Both rounds use the same file without rewriting it, so the checks after the loop cover
    // closing with and without a commit.
    for (bool commit : {false, true}) {
      pktFile pkt(pktPath().c_str());
      PacketHeader h = readPacketHeader(pkt);
      // Constructing a pMsg reads the next message, so the empty body still walks the packet to
      // its end.
      while (!pMsg(pkt, h).ended()) {
      }
      if (commit) pkt.commit();
    }
    EXPECT_EQ(readBytes(pktPath()), bytes);
    EXPECT_EQ(fs::last_write_time(pktPath()), old);
    EXPECT_EQ(listDir(tmp.path()), std::vector<std::string>{"0000ABCD.pkt"});
  }
}

TEST_F(pktFileTest, CuttingTheMiddleMessageOfThree) {
  for (const auto& mode : kModes) {
    SCOPED_TRACE(mode.name);
    auto m = three(mode.big);
    packetOf(m).write(pktPath());
    // The index counts from 0, so 1 drops the message "two".
    auto r = packettest::rewritePacket(pktPath(), packettest::cutIndex(1));
    EXPECT_EQ(r.kept, 2);
    // Compared with a packet built from the two messages alone, so the header and the end of the
    // packet have to match too.
    EXPECT_EQ(asText(readBytes(pktPath())), asText(packetOf({m[0], m[2]}).bytes()));
    EXPECT_EQ(listDir(tmp.path()), std::vector<std::string>{"0000ABCD.pkt"});
  }
}

TEST_F(pktFileTest, DestroyingWithoutCommitLeavesTheOriginal) {
  for (const auto& mode : kModes) {
    SCOPED_TRACE(mode.name);
    packetOf(three(mode.big)).write(pktPath());
    Bytes before = readBytes(pktPath());
    {
      pktFile pkt(pktPath().c_str());
      PacketHeader h = readPacketHeader(pkt);
      // Just past the header, where the first message begins.
      long start = pkt.tell();
      pMsg first(pkt, h);
      // Reading and writing have separate positions: the second message is still read from its own
      // place, then written over the first.
      pkt.setWritePos(start);
      pMsg second(pkt, h);
      second.write(pkt);
      // Two zero bytes end a packet; setting the size to the write position then drops what is
      // left of the old messages.
      pkt.write("\0\0", 2);
      pkt.setSize(pkt.writePos());
      // The packet on disk is still the original while the rewrite is under way.
      EXPECT_EQ(readBytes(pktPath()), before);
      if (!mode.big)
        EXPECT_EQ(listDir(tmp.path()).size(), 1u);
      else
        EXPECT_EQ(listDir(tmp.path()).size(), 2u);  // the temporary file
    }
    EXPECT_EQ(readBytes(pktPath()), before);
    EXPECT_EQ(listDir(tmp.path()), std::vector<std::string>{"0000ABCD.pkt"});
  }
}

TEST_F(pktFileTest, CommitKeepsThePermissionBits) {
  for (const auto& mode : kModes) {
    SCOPED_TRACE(mode.name);
    packetOf(three(mode.big)).write(pktPath());
    if (testsupport::kOnNt) {
      // NT: the attribute word is carried over.
      namespace p = zoClass::platform;
      ASSERT_TRUE(p::setFileMode(pktPath().c_str(), p::kAttrHidden | p::kAttrArchive));
      // Index 0 drops the long message in stream mode, so the packet that replaces the original is
      // much smaller.
      packettest::rewritePacket(pktPath(), packettest::cutIndex(0));
      unsigned attributes = 0;
      ASSERT_TRUE(p::fileMode(pktPath().c_str(), &attributes));
      EXPECT_EQ(attributes, p::kAttrHidden | p::kAttrArchive);
      continue;
    }
    // Bits a new file gets from the creation mask (0644 under the usual 022) and bits it does
    // not: both come out as the original had them.
    using P = fs::perms;
    for (P bits : {P::owner_read | P::owner_write | P::group_read | P::others_read,
                   P::owner_read | P::owner_write | P::group_read,
                   P::owner_read | P::owner_write | P::group_read | P::group_write}) {
      // The previous round removed a message, so each set of bits starts from a fresh packet.
      packetOf(three(mode.big)).write(pktPath());
      fs::permissions(pktPath(), bits);
      packettest::rewritePacket(pktPath(), packettest::cutIndex(0));
      EXPECT_EQ(fs::status(pktPath()).permissions(), bits);
    }
  }
}

TEST_F(pktFileTest, CommitThatCannotMakeItsTemporaryFileLeavesTheOriginal) {
  for (const auto& mode : kModes) {
    SCOPED_TRACE(mode.name);
    packetOf(three(mode.big)).write(pktPath());
    Bytes before = readBytes(pktPath());
    // A directory in the way of the temporary file: it can be neither removed nor opened.
    testsupport::makeDir(pktFile::tempPathFor(pktPath().c_str()));
    // Expected in both modes, so a packet held in memory also needs its temporary file to commit.
    EXPECT_THROW(packettest::rewritePacket(pktPath(), packettest::cutIndex(0)),
                 zoClass::zoExcStream);
    EXPECT_EQ(readBytes(pktPath()), before);
    // Clears the way for the next mode, which creates the same directory again.
    fs::remove(pktFile::tempPathFor(pktPath().c_str()));
  }
}

TEST_F(pktFileTest, WriteAtAndSetSize) {
  for (const auto& mode : kModes) {
    SCOPED_TRACE(mode.name);
    packetOf(three(mode.big)).write(pktPath());
    Bytes before = readBytes(pktPath());
    struct Row {
      const char* name;
      long size;  // -1: unchanged
    } rows[] = {
        {"same size", -1}, {"cut", 100}, {"extended", static_cast<long>(before.size()) + 3}};
    for (const auto& row : rows) {
      SCOPED_TRACE(row.name);
      // The row before has committed its changes, so the original bytes are put back first.
      testsupport::writeFile(pktPath(), before);
      {
        pktFile pkt(pktPath().c_str());
        readPacketHeader(pkt);
        pkt.writeAt(0, "XY", 2);
        pkt.writeAt(70, "Z", 1);
        // The 58 header bytes have been read, and writeAt moves neither the read nor the write
        // position.
        EXPECT_EQ(pkt.tell(), 58);
        EXPECT_EQ(pkt.writePos(), 0);
        if (row.size >= 0) pkt.setSize(row.size);
        pkt.commit();
      }
      Bytes expected = before;
      expected[0] = 'X';
      expected[1] = 'Y';
      expected[70] = 'Z';
      // Growing by 3 must add three zero bytes; a cut to 100 still keeps the byte at offset 70.
      if (row.size >= 0) expected.resize(static_cast<size_t>(row.size), 0);
      EXPECT_EQ(readBytes(pktPath()), expected);
    }
  }
}

TEST_F(pktFileTest, TextsAtTheEndOfTheFile) {
  for (const auto& mode : kModes) {
    SCOPED_TRACE(mode.name);
    PacketBuilder b;
    if (mode.big) b.padTo(300000);
    // The length 5 is given because the text holds a zero byte; without the end mark "cd" is the
    // last thing in the file.
    b.addRaw(std::string("ab\0cd", 5)).withoutEndMark().write(pktPath());
    pktFile pkt(pktPath().c_str());
    // Five bytes before the end is the "a" of "ab".
    pkt.seek(-5, SEEK_END);
    bool terminated = false;
    EXPECT_EQ(pkt.readText(&terminated).str(), "ab");
    EXPECT_TRUE(terminated);
    // This text is ended by the end of the file and not by a zero byte, so it is returned whole
    // but reported as unterminated.
    zoClass::Str last = pkt.readText(&terminated);
    EXPECT_EQ(last.str(), "cd");
    EXPECT_FALSE(terminated);
    // Reading at the end gives an empty string that is present, not an absent one.
    zoClass::Str after = pkt.readString();
    EXPECT_FALSE(after.absent());
    EXPECT_EQ(after.str(), "");
    EXPECT_TRUE(pkt.eof());
    EXPECT_EQ(pkt.tell(), pkt.inputSize());
  }
}

TEST_F(pktFileTest, RemoveDeletesThePacket) {
  for (const auto& mode : kModes) {
    SCOPED_TRACE(mode.name);
    packetOf(three(mode.big)).write(pktPath());
    pktFile pkt(pktPath().c_str());
    pkt.setWritePos(58);
    pkt.write("\0\0", 2);  // a rewrite under way is dropped too
    // Called while the packet is still open with an uncommitted write.
    EXPECT_TRUE(pkt.remove());
    EXPECT_TRUE(listDir(tmp.path()).empty());
  }
}

TEST_F(pktFileTest, TemporaryFileNames) {
  std::string temp = pktFile::tempPathFor(pktPath().c_str());
  EXPECT_EQ(temp, tmp.path() + testsupport::kSeparator + ".varok-0000ABCD.pkt.tmp");
  // A name without a directory gives a temporary name without one.
  EXPECT_EQ(pktFile::tempPathFor("0000ABCD.pkt"), ".varok-0000ABCD.pkt.tmp");
  EXPECT_TRUE(pktFile::isTempName(".varok-0000ABCD.pkt.tmp"));
  EXPECT_FALSE(pktFile::isTempName("0000ABCD.pkt"));
  // Prefix and suffix alone do not make a temporary name; something must stand between them.
  EXPECT_FALSE(pktFile::isTempName(".varok-.tmp"));
  // The mask wants exactly 12 characters and the temporary name has 23, so a search for packets by
  // this mask passes it over.
  EXPECT_FALSE(zoClass::maskMatch("????????.[pP][kK][tT]", ".varok-0000ABCD.pkt.tmp"));

  // A leftover goes; one that its writer still holds stays, and so does anything else.
  testsupport::writeFile(temp, std::string("left"));
  std::string busy = file(".varok-00000002.pkt.tmp");
  testsupport::writeFile(busy, std::string("busy"));
  testsupport::writeFile(file("00000003.pkt"), std::string("pkt"));
  testsupport::ForeignLock writer(busy, true);
  ASSERT_TRUE(writer.held());
  // Of the three files just one counts: the unlocked leftover.
  EXPECT_EQ(pktFile::removeTempLeftovers(tmp.path().c_str()), 1);
  EXPECT_EQ(listDir(tmp.path()),
            (std::vector<std::string>{".varok-00000002.pkt.tmp", "00000003.pkt"}));
}

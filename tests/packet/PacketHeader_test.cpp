/*
 * Checks how a packet header is accepted, normalised, matched against the own addresses and
 * stripped of its password. Headers come from PacketBuilder as bytes in memory, so no packet file
 * is needed. checkHeader comes before the addresses are used, since it may rewrite the header in
 * place and its result tells whether the header was type 2+.
 */
#include "packet/PacketHeader.h"

#include <gtest/gtest.h>

#include <string>

#include "lib/coding.h"
#include "lib/dupeEx.h"
#include "support/PacketBuilder.h"
#include "support/TestSupport.h"

using namespace GrandVarok;
using testsupport::PacketBuilder;
using zoClass::Addr;
using zoClass::getU16;

namespace {

PacketHeader headerOf(const PacketBuilder& b) {
  testsupport::Bytes bytes = b.header();
  PacketHeader h{};
  std::copy(bytes.begin(), bytes.end(), h.begin());
  return h;
}

// Enters each address twice, as given and with zone 0, so that a packet without a zone can match.
// For 2:345/678 the list holds 2:345/678 and 0:345/678.
zoClass::zoArray<Addr, 3> ownList(std::initializer_list<const char*> texts) {
  zoClass::zoArray<Addr, 3> own;
  for (const char* t : texts) {
    Addr a;
    a.parse(t);
    own.append(a);
    own.append(Addr(0, a.net, a.node, a.point));
  }
  return own;
}

}  // namespace

TEST(PacketHeaderTest, VersionOtherThanTwoIsRefused) {
  PacketHeader h = headerOf(PacketBuilder().set16(hdr::kVersion, 3));
  EXPECT_THROW_TEXT(checkHeader(h), dupeEx,
                    "Unsupported packet type (Version 3, CW 0001, CWV 0100)");
  // The words are set at offsets 44 and 40 with different values, so swapping them in the message
  // would show. Both are printed as four upper case hex digits, 0x00EF as 00EF.
  PacketHeader odd =
      headerOf(PacketBuilder().set16(hdr::kVersion, 0).set16(44, 0xABCD).set16(40, 0x00EF));
  EXPECT_THROW_TEXT(checkHeader(odd), dupeEx,
                    "Unsupported packet type (Version 0, CW ABCD, CWV 00EF)");
}

// The default capability words are 0001 and its byte-swapped copy 0100. That match makes
// checkHeader return true, and only then do the points 7 and 1 count.
TEST(PacketHeaderTest, TypeTwoPlusIsUsedUnchanged) {
  PacketHeader h = headerOf(PacketBuilder().from("1:234/56.7").to("2:345/678.1"));
  PacketHeader before = h;
  EXPECT_TRUE(checkHeader(h));
  EXPECT_EQ(h, before);
  EXPECT_EQ(originAddr(h), Addr(1, 234, 56, 7));
  EXPECT_EQ(destinationAddr(h), Addr(2, 345, 678, 1));
}

TEST(PacketHeaderTest, PlainTypeTwoIsNormalised) {
  struct Row {
    const char* name;
    PacketBuilder builder;
  } rows[] = {
      // Capability bit set, but the copy is not the word swapped.
      {"CW 0001 CWV 0001",
       PacketBuilder().from("1:234/56.7").to("2:345/678.1").set16(hdr::kCapWordCopy, 0x0001)},
      // Nothing past byte 37: what an old tool writes.
      {"bytes 38..57 zero", PacketBuilder().from("1:234/56").to("2:345/678").plainType2()},
  };
  for (auto& row : rows) {
    SCOPED_TRACE(row.name);
    PacketHeader h = headerOf(row.builder);
    // Leave something in the 2+ places that normalisation must overwrite.
    zoClass::putU16(&h[hdr::kOrigZone], 9);
    // The addresses must still come out with zones 1 and 2, so the zones are taken from other
    // fields. Points are dropped: 1:234/56.7 becomes 1:234/56.
    zoClass::putU16(&h[hdr::kDestZone], 9);
    EXPECT_FALSE(checkHeader(h));
    EXPECT_EQ(originAddr(h), Addr(1, 234, 56, 0));
    EXPECT_EQ(destinationAddr(h), Addr(2, 345, 678, 0));
  }
}

// A match includes the point, so owning 2:345/678 does not cover 2:345/678.1. Without a zone,
// 0:345/678 passes through the zone 0 entry that ownList adds. An empty list accepts every
// destination.
TEST(PacketHeaderTest, DestinationCheck) {
  struct Row {
    const char* name;
    PacketBuilder builder;
    std::initializer_list<const char*> own;
    const char* error;  // null: passes
  } rows[] = {
      {"own address", PacketBuilder().to("2:345/678"), {"2:345/678"}, nullptr},
      {"point of it",
       PacketBuilder().to("2:345/678.1"),
       {"2:345/678"},
       "Wrong packet destination - 2:345/678.1"},
      {"point that is own",
       PacketBuilder().to("2:345/678.1"),
       {"2:345/678", "2:345/678.1"},
       nullptr},
      {"other node",
       PacketBuilder().to("2:345/679"),
       {"2:345/678"},
       "Wrong packet destination - 2:345/679"},
      {"plain type 2 without zone",
       PacketBuilder().to("0:345/678").plainType2(),
       {"2:345/678"},
       nullptr},
      {"no own address", PacketBuilder().to("3:1/2.3"), {}, nullptr},
  };
  for (auto& row : rows) {
    SCOPED_TRACE(row.name);
    PacketHeader h = headerOf(row.builder);
    // The result is ignored because rows of both types are checked; the call is needed for the
    // normalising it does.
    checkHeader(h);
    auto own = ownList(row.own);
    if (row.error)
      EXPECT_THROW_TEXT(checkDestination(h, own), dupeEx, row.error);
    else
      EXPECT_NO_THROW(checkDestination(h, own));
  }
}

TEST(PacketHeaderTest, PasswordIsZeroedInTheCopy) {
  // Eight characters fill the whole field, bytes 26 to 33, so a byte left uncleared cannot pass as
  // padding.
  PacketHeader h = headerOf(PacketBuilder().password("SECRET12"));
  PacketHeader copy = withoutPassword(h);
  EXPECT_EQ(std::string(h.begin() + 26, h.begin() + 34), "SECRET12");
  for (size_t i = 0; i < h.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(copy[i], i >= 26 && i < 34 ? 0 : h[i]);
  }
}

/*
 * Runs four CRC-32 functions of one signature through the same parameterized tests, so that they
 * stay interchangeable. Trust is built in steps: the reference is compared with a bit-by-bit
 * computation, then the kernels are compared with fixed values and with the reference. The
 * register is passed in and returned without a final complement, which lets one call continue
 * where another stopped.
 */
#include "db/crc32.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <random>
#include <string>
#include <vector>

using namespace zoClass;

namespace {

using Kernel = uint32_t (*)(const void*, long, uint32_t);

struct KernelRow {
  const char* name;
  Kernel kernel;
  bool (*available)();
};

// GoogleTest finds this by argument-dependent lookup and prints the name in place of the raw bytes
// of the struct.
void PrintTo(const KernelRow& row, std::ostream* os) { *os << row.name; }

bool always() { return true; }

const KernelRow kKernels[] = {
    {"crc32", crc32, always},
    {"reference", crc32Reference, always},
    {"slicing", crc32detail::slicing, always},
    {"clmul", crc32detail::clmul, crc32detail::clmulAvailable},
};

// The CRC one bit at a time, straight from the polynomial, as an oracle that shares nothing
// with the tables.
uint32_t bitwise(const uint8_t* p, size_t n, uint32_t reg) {
  for (size_t i = 0; i < n; ++i) {
    reg ^= p[i];
    // Byte 0x80 on a zero register is shifted seven times to 1, and the eighth step turns that
    // into 0xEDB88320, the value expected of crc32Table[128].
    for (int bit = 0; bit < 8; ++bit) reg = (reg & 1) ? (reg >> 1) ^ 0xEDB88320u : reg >> 1;
  }
  return reg;
}

// std::mt19937 yields the same sequence everywhere for a given seed, so a failure can be repeated.
std::vector<uint8_t> randomBytes(size_t n, uint32_t seed) {
  std::mt19937 gen(seed);
  std::vector<uint8_t> out(n);
  for (auto& b : out) b = static_cast<uint8_t>(gen());
  return out;
}

class Crc32KernelTest : public ::testing::TestWithParam<KernelRow> {
 protected:
  void SetUp() override {
    // A skip in SetUp keeps the test body from running, so the kernel is not called on a machine
    // that lacks its instructions.
    if (!GetParam().available()) GTEST_SKIP() << "this machine has no carry-less multiply";
  }
  uint32_t run(const void* p, long n, uint32_t reg) const { return GetParam().kernel(p, n, reg); }
};

// Taken by a static constructor of this file, which may run before anything of the library
// is constructed: the tables must already be there.
const uint32_t checkValueAtStart = crc32("123456789", 9, 0xFFFFFFFFu);

}  // namespace

TEST(Crc32Test, ReadyForStaticConstructors) { EXPECT_EQ(checkValueAtStart, 0x340BC6D9u); }

TEST(Crc32Test, TableEntries) {
  EXPECT_EQ(crc32Table[0], 0u);
  EXPECT_EQ(crc32Table[1], 0x77073096u);
  EXPECT_EQ(crc32Table[128], 0xEDB88320u);
  EXPECT_EQ(crc32Table[255], 0x2D02EF8Du);
}

TEST(Crc32Test, ReferenceFollowsThePolynomial) {
  auto data = randomBytes(300, 7);
  for (long n = 0; n <= 300; ++n) {
    SCOPED_TRACE(n);
    ASSERT_EQ(crc32Reference(data.data(), n, 0xFFFFFFFFu), bitwise(data.data(), n, 0xFFFFFFFFu));
  }
}

TEST_P(Crc32KernelTest, KnownValues) {
  // "123456789" gives the catalogue check value of CRC-32/JAMCRC; the common CRC-32 of zip is
  // its complement, 0xCBF43926.
  struct Row {
    std::string text;
    uint32_t crc;
  } rows[] = {
      {"", 0xFFFFFFFFu},
      {"abc", 0xCADBBE3Du},
      {"123456789", 0x340BC6D9u},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(run(row.text.data(), static_cast<long>(row.text.size()), 0xFFFFFFFFu), row.crc);
  }
}

TEST_P(Crc32KernelTest, NonPositiveLengthReturnsTheRegister) {
  const char text[] = "abc";
  EXPECT_EQ(run(text, 0, 0x12345678u), 0x12345678u);
  EXPECT_EQ(run(text, -1, 0x12345678u), 0x12345678u);
  // The length has to be tested before the pointer is read, or this call would dereference null.
  EXPECT_EQ(run(nullptr, -100, 0xFFFFFFFFu), 0xFFFFFFFFu);
}

TEST_P(Crc32KernelTest, HighBytesIndexAsUnsigned) {
  // National characters in a char text must give the same key whether char is signed or not.
  std::string text;
  // The counter is an int because an 8-bit one would wrap at 0xFF and never end the loop.
  for (int c = 0x80; c <= 0xFF; ++c) text += static_cast<char>(c);
  EXPECT_EQ(run(text.data(), static_cast<long>(text.size()), 0xFFFFFFFFu), 0xB9B60F62u);
}

TEST_P(Crc32KernelTest, SplitEqualsWhole) {
  const std::string text = "123456789";
  // Cuts 0 and 9 leave one part empty, which must pass the register through unchanged.
  for (size_t cut = 0; cut <= text.size(); ++cut) {
    SCOPED_TRACE(cut);
    uint32_t first = run(text.data(), static_cast<long>(cut), 0xFFFFFFFFu);
    EXPECT_EQ(run(text.data() + cut, static_cast<long>(text.size() - cut), first), 0x340BC6D9u);
  }
}

TEST_P(Crc32KernelTest, MatchesReferenceAtEveryLengthAndAlignment) {
  constexpr long kMaxLength = 1100;
  // The furthest read ends at 15 + 1100 = 1115, within the 1116 bytes.
  auto data = randomBytes(kMaxLength + 16, 1);
  for (size_t align = 0; align < 16; ++align) {
    for (long n = 0; n <= kMaxLength; ++n) {
      const uint8_t* p = data.data() + align;
      uint32_t expected = crc32Reference(p, n, 0xFFFFFFFFu);
      uint32_t got = run(p, n, 0xFFFFFFFFu);
      // Compared by hand to stop at the first of 17616 combinations that differs, instead of
      // reporting each one.
      if (got != expected) {
        ADD_FAILURE() << "length " << n << " alignment " << align;
        return;
      }
    }
  }
}

TEST_P(Crc32KernelTest, LargeBuffers) {
  auto data = randomBytes(256 * 1024 + 3 + 1, 2);
  for (long n : {256L * 1024, 256L * 1024 + 3}) {
    for (size_t align : {0, 1}) {
      // One number carries both values: 1262147 means length 262147 at offset 1.
      SCOPED_TRACE(n + static_cast<long>(align) * 1000000);
      EXPECT_EQ(run(data.data() + align, n, 0xFFFFFFFFu),
                crc32Reference(data.data() + align, n, 0xFFFFFFFFu));
    }
  }
}

TEST_P(Crc32KernelTest, IncrementalAtRandomSplits) {
  auto data = randomBytes(20000, 3);
  const uint32_t whole = crc32Reference(data.data(), static_cast<long>(data.size()), 0xFFFFFFFFu);
  std::mt19937 gen(4);
  for (int round = 0; round < 50; ++round) {
    SCOPED_TRACE(round);
    uint32_t reg = 0xFFFFFFFFu;
    size_t at = 0;
    while (at < data.size()) {
      // Mostly short pieces, some long enough for the folding kernel, some empty.
      size_t piece = gen() % 4 == 0 ? gen() % 3000 : gen() % 80;
      // Without this limit the last piece would run past the buffer.
      piece = std::min(piece, data.size() - at);
      reg = run(data.data() + at, static_cast<long>(piece), reg);
      at += piece;
    }
    ASSERT_EQ(reg, whole);
  }
}

INSTANTIATE_TEST_SUITE_P(Kernels, Crc32KernelTest, ::testing::ValuesIn(kKernels),
                         [](const ::testing::TestParamInfo<KernelRow>& info) {
                           // The name becomes the end of the test name, so it must be unique among
                           // the rows and hold only letters, digits and underscores.
                           return std::string(info.param.name);
                         });

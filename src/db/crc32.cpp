// CRC-32 kernels: the byte loop, slicing by sixteen, and folding by carry-less multiplication
// on x86-64 machines that have it. All give the same register for the same bytes.
#include "db/crc32.h"

#include <array>
#include <cstddef>

#include "lib/coding.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace zoClass {

namespace {

constexpr uint32_t kPoly = 0xEDB88320u;  // reflected 0x04C11DB7
constexpr int kSlices = 16;

// Builds the tables. The object is constant-initialised (its constructor runs at compile
// time), so no static constructor of any other file can see it unbuilt, and nothing needs
// freeing at exit. Slice 0 is the byte-wise table; slice k holds the register after byte i
// followed by k zero bytes, which lets sixteen bytes be folded in at once.
class Crc32InitFinit {
 public:
  constexpr Crc32InitFinit() : tables_{} {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t v = i;
      for (int bit = 0; bit < 8; ++bit) v = (v & 1) ? (v >> 1) ^ kPoly : v >> 1;
      tables_[0][i] = v;
    }
    for (int k = 1; k < kSlices; ++k)
      for (int i = 0; i < 256; ++i) {
        uint32_t prev = tables_[k - 1][i];
        tables_[k][i] = (prev >> 8) ^ tables_[0][prev & 0xFF];
      }
  }
  constexpr const std::array<uint32_t, 256>& slice(int k) const { return tables_[k]; }

 private:
  std::array<std::array<uint32_t, 256>, kSlices> tables_;
};

constexpr Crc32InitFinit theTables;

static_assert(theTables.slice(0)[1] == 0x77073096u);
static_assert(theTables.slice(0)[128] == 0xEDB88320u);
static_assert(theTables.slice(0)[255] == 0x2D02EF8Du);

inline uint32_t byteLoop(const uint8_t* p, long length, uint32_t reg) {
  const auto& t = theTables.slice(0);
  for (long i = 0; i < length; ++i) reg = (reg >> 8) ^ t[(reg ^ p[i]) & 0xFF];
  return reg;
}

}  // namespace

constinit const uint32_t* const crc32Table = theTables.slice(0).data();

uint32_t crc32Reference(const void* bytes, long length, uint32_t reg) {
  if (length <= 0) return reg;
  return byteLoop(static_cast<const uint8_t*>(bytes), length, reg);
}

namespace crc32detail {

uint32_t slicing(const void* bytes, long length, uint32_t reg) {
  if (length <= 0) return reg;
  const uint8_t* p = static_cast<const uint8_t*>(bytes);
  const auto& t = [](int k) -> const std::array<uint32_t, 256>& { return theTables.slice(k); };
  // The bytes are combined little-endian whatever the machine's byte order, so the result
  // does not depend on it; on little-endian machines getU32 is one load.
  while (length >= kSlices) {
    uint32_t a = getU32(p) ^ reg;
    uint32_t b = getU32(p + 4);
    uint32_t c = getU32(p + 8);
    uint32_t d = getU32(p + 12);
    reg = t(15)[a & 0xFF] ^ t(14)[(a >> 8) & 0xFF] ^ t(13)[(a >> 16) & 0xFF] ^ t(12)[a >> 24] ^
          t(11)[b & 0xFF] ^ t(10)[(b >> 8) & 0xFF] ^ t(9)[(b >> 16) & 0xFF] ^ t(8)[b >> 24] ^
          t(7)[c & 0xFF] ^ t(6)[(c >> 8) & 0xFF] ^ t(5)[(c >> 16) & 0xFF] ^ t(4)[c >> 24] ^
          t(3)[d & 0xFF] ^ t(2)[(d >> 8) & 0xFF] ^ t(1)[(d >> 16) & 0xFF] ^ t(0)[d >> 24];
    p += kSlices;
    length -= kSlices;
  }
  // The rest (the tail of every message key) by eight and four bytes before the byte loop.
  if (length >= 8) {
    uint32_t a = getU32(p) ^ reg;
    uint32_t b = getU32(p + 4);
    reg = t(7)[a & 0xFF] ^ t(6)[(a >> 8) & 0xFF] ^ t(5)[(a >> 16) & 0xFF] ^ t(4)[a >> 24] ^
          t(3)[b & 0xFF] ^ t(2)[(b >> 8) & 0xFF] ^ t(1)[(b >> 16) & 0xFF] ^ t(0)[b >> 24];
    p += 8;
    length -= 8;
  }
  if (length >= 4) {
    uint32_t a = getU32(p) ^ reg;
    reg = t(3)[a & 0xFF] ^ t(2)[(a >> 8) & 0xFF] ^ t(1)[(a >> 16) & 0xFF] ^ t(0)[a >> 24];
    p += 4;
    length -= 4;
  }
  return byteLoop(p, length, reg);
}

#if defined(__x86_64__)

namespace {

// Folding constants in the bit-reflected domain: x^n mod P(x) reflected and shifted left by
// one, for the distances the fold steps span (four blocks of 128 bits, one block, 64 bits).
constexpr uint32_t reflect32(uint32_t v) {
  uint32_t r = 0;
  for (int i = 0; i < 32; ++i) r |= ((v >> i) & 1u) << (31 - i);
  return r;
}
constexpr uint64_t xPowModP(int n) {  // x^n mod P(x), P = 0x104C11DB7, not reflected
  uint64_t r = 1;
  for (int i = 0; i < n; ++i) {
    r <<= 1;
    if (r & 0x100000000ull) r ^= 0x104C11DB7ull;
  }
  return r;
}
constexpr uint64_t foldConstant(int n) {
  return static_cast<uint64_t>(reflect32(static_cast<uint32_t>(xPowModP(n)))) << 1;
}

constexpr uint64_t kK1 = foldConstant(4 * 128 + 32), kK2 = foldConstant(4 * 128 - 32);
constexpr uint64_t kK3 = foldConstant(128 + 32), kK4 = foldConstant(128 - 32);
constexpr uint64_t kK5 = foldConstant(64);
// Barrett reduction: P(x) reflected (33 bits) and floor(x^64 / P(x)) reflected (33 bits).
constexpr uint64_t kPolyReflected = 0x1DB710641ull;
constexpr uint64_t kMu = 0x1F7011641ull;

static_assert(kK1 == 0x154442BD4ull && kK2 == 0x1C6E41596ull);
static_assert(kK3 == 0x1751997D0ull && kK4 == 0x0CCAA009Eull);
static_assert(kK5 == 0x163CD6124ull);

inline __attribute__((target("pclmul,sse4.1"))) __m128i fold(__m128i acc, __m128i k, __m128i next) {
  __m128i lo = _mm_clmulepi64_si128(acc, k, 0x00);
  __m128i hi = _mm_clmulepi64_si128(acc, k, 0x11);
  return _mm_xor_si128(_mm_xor_si128(hi, lo), next);
}

// The register after the bytes; length is at least 16 and a multiple of 16. From 64 bytes on
// four lanes run side by side; a shorter text (a message key) is folded in one lane.
__attribute__((target("pclmul,sse4.1"))) uint32_t foldBlocks(const uint8_t* p, long length,
                                                             uint32_t reg) {
  auto load = [](const uint8_t* at) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
  };
  __m128i x1 = _mm_xor_si128(load(p), _mm_cvtsi32_si128(static_cast<int>(reg)));
  p += 16;
  length -= 16;
  const __m128i k34 = _mm_set_epi64x(static_cast<long long>(kK4), static_cast<long long>(kK3));
  if (length >= 48) {
    __m128i x2 = load(p), x3 = load(p + 16), x4 = load(p + 32);
    p += 48;
    length -= 48;

    // Four lanes of 128 bits, each folded 512 bits forward.
    const __m128i k12 = _mm_set_epi64x(static_cast<long long>(kK2), static_cast<long long>(kK1));
    while (length >= 64) {
      x1 = fold(x1, k12, load(p));
      x2 = fold(x2, k12, load(p + 16));
      x3 = fold(x3, k12, load(p + 32));
      x4 = fold(x4, k12, load(p + 48));
      p += 64;
      length -= 64;
    }

    // The lanes into one.
    x1 = fold(x1, k34, x2);
    x1 = fold(x1, k34, x3);
    x1 = fold(x1, k34, x4);
  }
  // The remaining blocks of 16 bytes.
  while (length >= 16) {
    x1 = fold(x1, k34, load(p));
    p += 16;
    length -= 16;
  }

  // 128 bits to 64.
  const __m128i low32 = _mm_setr_epi32(-1, 0, -1, 0);
  __m128i t = _mm_clmulepi64_si128(x1, k34, 0x10);
  x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), t);
  const __m128i k5 = _mm_set_epi64x(0, static_cast<long long>(kK5));
  t = _mm_srli_si128(x1, 4);
  x1 = _mm_and_si128(x1, low32);
  x1 = _mm_xor_si128(_mm_clmulepi64_si128(x1, k5, 0x00), t);

  // Barrett reduction to 32 bits.
  const __m128i pm =
      _mm_set_epi64x(static_cast<long long>(kMu), static_cast<long long>(kPolyReflected));
  t = _mm_and_si128(x1, low32);
  t = _mm_clmulepi64_si128(t, pm, 0x10);
  t = _mm_and_si128(t, low32);
  t = _mm_clmulepi64_si128(t, pm, 0x00);
  x1 = _mm_xor_si128(x1, t);
  return static_cast<uint32_t>(_mm_extract_epi32(x1, 1));
}

}  // namespace

bool clmulAvailable() {
  // A function-local constant, so that a checksum taken by a static constructor still finds
  // the CPU probed.
  static const bool available = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
  }();
  return available;
}

uint32_t clmul(const void* bytes, long length, uint32_t reg) {
  if (length < kFoldFrom) return slicing(bytes, length, reg);
  const uint8_t* p = static_cast<const uint8_t*>(bytes);
  long blocks = length & ~15L;
  reg = foldBlocks(p, blocks, reg);
  return slicing(p + blocks, length - blocks, reg);
}

#else

bool clmulAvailable() { return false; }
uint32_t clmul(const void* bytes, long length, uint32_t reg) { return slicing(bytes, length, reg); }

#endif

}  // namespace crc32detail

uint32_t crc32(const void* bytes, long length, uint32_t reg) {
  if (length <= 0) return reg;
  if (length >= crc32detail::kFoldFrom && crc32detail::clmulAvailable())
    return crc32detail::clmul(bytes, length, reg);
  return crc32detail::slicing(bytes, length, reg);
}

}  // namespace zoClass

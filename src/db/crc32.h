// The CRC-32 of every database key: the byte-wise CRC with the reflected polynomial
// 0xEDB88320, the register preset to 0xFFFFFFFF by the callers and never complemented at the
// end (the catalogue calls it CRC-32/JAMCRC; it is the complement of the CRC-32 of zip and
// PNG). The keys are stored in the database files, so this exact variant is part of their
// format.
#pragma once

#include <cstdint>

namespace zoClass {

// The 256 entries of the byte-wise table; entry i is the register after feeding byte i into a
// register of 0. Built at compile time, so it is ready before any static constructor runs and
// stays valid until the process ends.
extern const uint32_t* const crc32Table;

// The register after feeding length bytes into reg. A length of zero or less returns reg
// unchanged. Incremental: feeding the result as reg of the next call over the following bytes
// gives the value of one call over the joined bytes. Callers start with 0xFFFFFFFF and take
// the result as the key. Uses the fastest kernel of the machine.
uint32_t crc32(const void* bytes, long length, uint32_t reg);

// The same checksum by the plain one-table byte loop; the reference the fast kernels must
// match bit for bit.
uint32_t crc32Reference(const void* bytes, long length, uint32_t reg);

// The kernels behind crc32, reachable on their own so that each can be tested and measured.
namespace crc32detail {

// Sixteen bytes per step through sixteen tables, in portable C++.
uint32_t slicing(const void* bytes, long length, uint32_t reg);

// The machine has carry-less multiplication (PCLMULQDQ with SSE4.1, x86-64 only).
bool clmulAvailable();

// From this length on a text is folded with carry-less multiplication: below it the tables
// are quicker.
constexpr long kFoldFrom = 32;

// Folds 64 bytes per step with carry-less multiplication (16 at a time below 64); lengths below
// kFoldFrom and the last bytes that do not fill 16 go through slicing. Only call it when
// clmulAvailable() is true.
uint32_t clmul(const void* bytes, long length, uint32_t reg);

}  // namespace crc32detail

}  // namespace zoClass

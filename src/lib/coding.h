// Little-endian codecs for every binary file of the program: databases, statistics file,
// packets and stored messages. Values are read and written byte by byte, never through structs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace zoClass {

inline uint16_t getU16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t getU32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
inline uint64_t getU64(const uint8_t* p) {
  return static_cast<uint64_t>(getU32(p)) | (static_cast<uint64_t>(getU32(p + 4)) << 32);
}
inline void putU16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void putU32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}
inline void putU64(uint8_t* p, uint64_t v) {
  putU32(p, static_cast<uint32_t>(v));
  putU32(p + 4, static_cast<uint32_t>(v >> 32));
}

// The same, appended to a byte string that is being built.
inline void appendU16(std::string& out, uint16_t v) {
  uint8_t b[2];
  putU16(b, v);
  out.append(reinterpret_cast<const char*>(b), sizeof b);
}
inline void appendU32(std::string& out, uint32_t v) {
  uint8_t b[4];
  putU32(b, v);
  out.append(reinterpret_cast<const char*>(b), sizeof b);
}
inline void appendU64(std::string& out, uint64_t v) {
  uint8_t b[8];
  putU64(b, v);
  out.append(reinterpret_cast<const char*>(b), sizeof b);
}

}  // namespace zoClass

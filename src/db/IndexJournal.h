// The journal of a database's index: the slots that a write-back changes in place, with the
// index's head and the header's day, written to a file of its own and flushed before the index
// block is touched. A kill or a power cut in the middle of the in-place writes leaves the
// journal, and the next opening writes its slots again before it reads the index; a journal
// that is incomplete or damaged was cut before anything in place changed, and is dropped.
//
//   magic "VXIJ"                4 bytes
//   index position              u32   where the index block that the slots belong to lies
//   size, used                  u32   the block's head after the write-back
//   day                         u16   the header's day stamp after the write-back
//   count                       u32
//   count entries               u32 slot number, then the slot's 12 bytes as the block stores them
//   CRC-32 of all bytes above   u32
//
// All integers little-endian. The file is the database's name with "-journal" appended.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zoClass::indexjournal {

inline constexpr char kMagic[4] = {'V', 'X', 'I', 'J'};
inline constexpr size_t kHeadSize = 4 + 4 + 4 + 4 + 2 + 4;
inline constexpr size_t kEntrySize = 4 + 12;
inline constexpr size_t kTailSize = 4;
inline constexpr const char* kSuffix = "-journal";

struct Journal {
  uint32_t indexPos = 0;
  uint32_t size = 0;
  uint32_t used = 0;
  uint16_t day = 0;
  std::vector<uint32_t> slots;  // slot numbers
  std::vector<uint8_t> bytes;   // 12 bytes for each of them, in the same order
};

std::string nameFor(const std::string& databaseName);
std::vector<uint8_t> encode(const Journal& journal);
// False when the bytes are not one whole journal (cut short, damaged, or longer).
bool decode(const uint8_t* data, size_t length, Journal* out);

}  // namespace zoClass::indexjournal

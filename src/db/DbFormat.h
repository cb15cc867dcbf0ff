// The bytes of the two dupe database files, named once. All integers are little-endian, with
// exact widths and no padding.
//
//   header       bytes 0..9    "T204", day stamp (u16), position of the index block (u32)
//   bodies       from byte 10  record bodies in the order they were appended
//   index block  anywhere      size (u32), used (u32), then size slots of 12 bytes:
//                              checkKey (u32), hashKey (u32), offset of the body (u32, 0 = empty)
//
//   message body (DData)       day (u16), zone, net, node, point (u16 each), n (u16), then n bytes:
//                              the path text and its zero byte (nothing when n is 0)
//   packet body (PData)        day (u16), the 58 bytes of the normalised packet header
#pragma once

#include <cstddef>
#include <cstdint>

namespace zoClass::dbformat {

// The magic at byte 0; read as a little-endian 32-bit value it is 0x34303254.
inline constexpr char kMagic[4] = {'T', '2', '0', '4'};
inline constexpr uint32_t kMagicValue = 0x34303254;

inline constexpr size_t kHeaderSize = 10;
inline constexpr size_t kDayStampAt = 4;  // u16: day of the last write-back or pack
inline constexpr size_t kIndexPosAt = 6;  // u32: position of the index block
// Index position of a file that was created and never written back.
inline constexpr uint32_t kIndexOpen = 0x7FFFFFFF;

inline constexpr size_t kIndexHeadSize = 8;  // size and used in front of the slots
inline constexpr size_t kSlotSize = 12;
inline constexpr size_t kSlotCheckKeyAt = 0;
inline constexpr size_t kSlotHashKeyAt = 4;
inline constexpr size_t kSlotOffsetAt = 8;

// Message record body: the fixed part in front of the path text.
inline constexpr size_t kDDataFixedSize = 12;
inline constexpr size_t kDDataDayAt = 0;
inline constexpr size_t kDDataZoneAt = 2;
inline constexpr size_t kDDataNetAt = 4;
inline constexpr size_t kDDataNodeAt = 6;
inline constexpr size_t kDDataPointAt = 8;
inline constexpr size_t kDDataPathLengthAt = 10;
// The path length counts the terminating zero and is 16 bits wide: at most 65534 text bytes.
inline constexpr size_t kMaxPathField = 0xFFFF;
inline constexpr size_t kMaxPathText = kMaxPathField - 1;

// Packet record body.
inline constexpr size_t kPktHeaderSize = 58;
inline constexpr size_t kPDataDayAt = 0;
inline constexpr size_t kPDataHeaderAt = 2;
inline constexpr size_t kPDataSize = 2 + kPktHeaderSize;
// The packet password within the stored header. This program stores it zeroed, or as the mark
// of a packet that a run wrote or rewrote and left for the tosser (the first byte 0xFF, the
// rest zero); a database written by another program may hold the password itself.
inline constexpr size_t kPktPasswordAt = 26;
inline constexpr size_t kPktPasswordSize = 8;
inline constexpr uint8_t kPktLeftByRunMark = 0xFF;

// Extension of the temporary file a pack writes before it replaces the database.
inline constexpr const char* kPackExtension = "$_$";

}  // namespace zoClass::dbformat

// ZIP bundles for varok-nt's tests. The tests run under wine, which starts no Linux program, so
// zip(1) is out of reach: the archive is written here as zip(1) writes it, each member deflated
// by zlib (or stored where deflating does not make it smaller), with a central directory.
#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

#include "lib/coding.h"
#include "support/Bundles.h"
#include "support/TestSupport.h"

namespace testsupport {

namespace {

constexpr uint32_t kLocalHeader = 0x04034b50;
constexpr uint32_t kCentralHeader = 0x02014b50;
constexpr uint32_t kEndOfCentral = 0x06054b50;
constexpr uint16_t kStored = 0;
constexpr uint16_t kDeflated = 8;
constexpr uint16_t kVersion = 20;      // 2.0: deflate
constexpr uint16_t kDosTime = 0;       // 00:00:00
constexpr uint16_t kDosDate = 0x5021;  // 2020-01-01

void u16(std::string& out, uint16_t v) {
  uint8_t b[2];
  zoClass::putU16(b, v);
  out.append(reinterpret_cast<const char*>(b), 2);
}

void u32(std::string& out, uint32_t v) {
  uint8_t b[4];
  zoClass::putU32(b, v);
  out.append(reinterpret_cast<const char*>(b), 4);
}

// Raw deflate (no zlib header), as a ZIP member holds it; empty when zlib fails.
std::string deflated(const std::string& data) {
  z_stream z{};
  if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) !=
      Z_OK)
    return "";
  std::string out(deflateBound(&z, static_cast<uLong>(data.size())), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  int r = deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return r == Z_STREAM_END ? out : "";
}

// The fields a local header and its central directory entry share, from the version needed on.
void common(std::string& out, uint16_t method, uint32_t crc, size_t packed, size_t size,
            size_t nameLength) {
  u16(out, kVersion);
  u16(out, 0);  // flags
  u16(out, method);
  u16(out, kDosTime);
  u16(out, kDosDate);
  u32(out, crc);
  u32(out, static_cast<uint32_t>(packed));
  u32(out, static_cast<uint32_t>(size));
  u16(out, static_cast<uint16_t>(nameLength));
  u16(out, 0);  // extra field length
}

}  // namespace

bool canMakeZip() { return true; }

bool makeZip(const std::string&, const std::string& stage, const std::string& target,
             const std::vector<std::string>& names) {
  std::string archive, central;
  for (const auto& name : names) {
    std::string data = readFile(stage + "/" + name);
    uint32_t crc = static_cast<uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
    std::string packed = deflated(data);
    uint16_t method = kDeflated;
    if (packed.empty() || packed.size() >= data.size()) {
      packed = data;
      method = kStored;
    }
    uint32_t offset = static_cast<uint32_t>(archive.size());
    u32(archive, kLocalHeader);
    common(archive, method, crc, packed.size(), data.size(), name.size());
    archive += name;
    archive += packed;

    u32(central, kCentralHeader);
    u16(central, kVersion);  // made by: MS-DOS, 2.0
    common(central, method, crc, packed.size(), data.size(), name.size());
    u16(central, 0);  // comment length
    u16(central, 0);  // disk number
    u16(central, 0);  // internal attributes
    u32(central, 0);  // external attributes
    u32(central, offset);
    central += name;
  }
  uint32_t centralAt = static_cast<uint32_t>(archive.size());
  archive += central;
  u32(archive, kEndOfCentral);
  u16(archive, 0);  // this disk
  u16(archive, 0);  // the disk the central directory begins on
  u16(archive, static_cast<uint16_t>(names.size()));
  u16(archive, static_cast<uint16_t>(names.size()));
  u32(archive, static_cast<uint32_t>(central.size()));
  u32(archive, centralAt);
  u16(archive, 0);  // comment length
  writeFile(target, archive);
  return true;
}

}  // namespace testsupport

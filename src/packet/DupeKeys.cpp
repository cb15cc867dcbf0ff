#include "packet/DupeKeys.h"

#include <cstdio>
#include <cstring>

#include "db/crc32.h"
#include "lib/Str.h"
#include "packet/pMsg.h"
#include "packet/pktFile.h"

namespace GrandVarok {

namespace {

// The value of the hexadecimal digits at the start of text; reading stops at the first other
// character (no sign, no "0x"), so a serial that does not start with a digit gives 0.
uint32_t leadingHex(const char* text) {
  uint32_t value = 0;
  for (; *text; ++text) {
    char c = *text;
    int digit = c >= '0' && c <= '9'   ? c - '0'
                : c >= 'a' && c <= 'f' ? c - 'a' + 10
                : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                       : -1;
    if (digit < 0) break;
    value = value << 4 | static_cast<uint32_t>(digit);
  }
  return value;
}

constexpr char kMsgid[] = "\r\x01MSGID: ";
constexpr char kPath[] = "\x01PATH: ";
constexpr char kMorePath[] = "\r\x01PATH: ";  // a further PATH line
constexpr size_t kMorePathLength = sizeof kMorePath - 1;
constexpr char kSeenBy[] = "\rSEEN";

uint32_t checksum(const std::string& bytes) {
  return zoClass::crc32(bytes.data(), static_cast<long>(bytes.size()), 0xFFFFFFFF);
}

std::string hex8(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "%08lx", static_cast<unsigned long>(value));
  return text;
}

// Joins the PATH lines after start: every further CR 0x01 "PATH: " loses its first seven bytes,
// so the blank joins the lines. Done in one pass that checks the end of what has been kept
// after every byte, which removes exactly what removing the first occurrence again and again
// would, also where a removal makes a new occurrence.
void joinPathLines(std::string& text, size_t start) {
  std::string out = text.substr(0, start);
  out.reserve(text.size());
  auto endsInMorePath = [&] {
    return out.size() >= start + kMorePathLength &&
           out.compare(out.size() - kMorePathLength, kMorePathLength, kMorePath) == 0;
  };
  for (size_t i = start; i < text.size(); ++i) {
    out += text[i];
    while (endsInMorePath()) {
      out.resize(out.size() - kMorePathLength);
      out += ' ';
    }
  }
  text.swap(out);
}

// Takes the SEEN-BY lines out of a path: from each CR "SEEN" up to, not including, the next
// carriage return; the path ends at one that no carriage return follows.
std::string withoutSeenBy(const std::string& path) {
  std::string out;
  for (size_t i = 0; i < path.size();) {
    size_t seen = path.find(kSeenBy, i);
    if (seen == std::string::npos) {
      out.append(path, i, std::string::npos);
      break;
    }
    out.append(path, i, seen - i);
    size_t next = path.find('\r', seen + 1);
    if (next == std::string::npos) break;
    i = next;
  }
  return out;
}

}  // namespace

MessageKey makeMessageKey(pMsg& msg, std::string* keyText) {
  MessageKey key;
  std::string& text = msg.text.str();
  const std::string& from = msg.from.str();
  std::string k;

  size_t msgid = text.find(kMsgid);
  if (msgid == std::string::npos) {
    key.checkKey = checksum(from);
    k = from + hex8(key.checkKey);
  } else {
    // The tokens run on past the MSGID line: with a single word there, the serial is the first
    // word of the next line.
    zoClass::StrTok tokens(text.c_str() + msgid + sizeof kMsgid - 1, " \r");
    const char* origin = tokens.next();
    const char* serial = origin ? tokens.next() : nullptr;
    if (origin) k = origin;
    if (serial && std::strlen(serial) == 8) {
      key.checkKey = leadingHex(serial);
    } else {
      key.checkKey = checksum(from);
    }
    k += serial ? std::string(serial) : hex8(key.checkKey);
  }

  // Only a PATH line at a line start counts, and only the first PATH line is looked at for it.
  size_t path = text.find(kPath);
  if (path != std::string::npos && path > 0 && (text[path - 1] == '\r' || text[path - 1] == '\n')) {
    size_t start = path + sizeof kPath - 1;
    joinPathLines(text, start);
    std::string p = text.substr(start);
    while (!p.empty() && zoClass::isBlankChar(p.back())) p.pop_back();
    key.path = withoutSeenBy(p);
  }

  k += msg.subject.str();
  k += msg.areaTag();
  k += msg.date.str();
  key.hashKey = checksum(k);
  if (keyText) *keyText = std::move(k);
  return key;
}

PacketKey makePacketKey(uint64_t listingSize, const pktFile& packet, const PacketHeader& header) {
  PacketKey key;
  key.checkKey = static_cast<uint32_t>(listingSize);
  key.hashKey = packet.checksum();
  key.header = header;
  return key;
}

PacketHeader leftByRunHeader(const PacketHeader& stored) {
  PacketHeader marked = withoutPassword(stored);
  marked[hdr::kPassword] = 0xFF;
  return marked;
}

}  // namespace GrandVarok

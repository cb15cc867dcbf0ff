#include "lib/Addr.h"

#include <cstdio>
#include <new>

#include "lib/Str.h"

namespace zoClass {

namespace {

constexpr size_t kTextSize = 40;  // "65535:65535/65535.65535" needs 24

// Reads a run of one or more decimal digits at *p into *value (modulo 65536, so no run is too
// long) and moves *p past it. False when *p is no digit.
bool readDigits(const char*& p, uint16_t* value) {
  if (*p < '0' || *p > '9') return false;
  uint32_t v = 0;
  for (; *p >= '0' && *p <= '9'; ++p) v = (v * 10 + static_cast<uint32_t>(*p - '0')) & 0xFFFFu;
  *value = static_cast<uint16_t>(v);
  return true;
}

// Matches text against a sequence of digit runs divided by the given separators, the way
// sscanf matches "%[0-9]:%[0-9]/..." : it stops at the first thing that does not fit and
// returns how many runs were read.
int matchParts(const char* text, const char* separators, uint16_t* parts, int maxParts) {
  const char* p = text;
  int filled = 0;
  while (filled < maxParts) {
    if (!readDigits(p, &parts[filled])) break;
    ++filled;
    if (filled == maxParts || *p != separators[filled - 1]) break;
    ++p;
  }
  return filled;
}

}  // namespace

Addr& Addr::operator=(const Addr& other) {
  if (this != &other) {
    text_.reset();
    zone = other.zone;
    net = other.net;
    node = other.node;
    point = other.point;
  }
  return *this;
}

void Addr::parse(const char* text) {
  text_.reset();
  zone = net = node = point = 0;
  if (!text) return;
  while (isBlankChar(*text)) ++text;

  uint16_t parts[4] = {kDefaultZone, 0, 0, 0};
  int filled = matchParts(text, ":/.", parts, 4);
  if (filled < 3) {
    // No zone: net/node.point, the zone stays the default one.
    parts[0] = kDefaultZone;
    filled = matchParts(text, "/.", parts + 1, 3);
    if (filled < 2) return;
    filled += 1;
  }
  zone = parts[0];
  net = parts[1];
  node = parts[2];
  point = filled == 4 ? parts[3] : 0;
}

const char* Addr::toText() {
  // The numbers are public and may have changed since the last call: fill the text every time.
  if (!text_) {
    text_.reset(new (std::nothrow) char[kTextSize]);
    if (!text_) return nullptr;
  }
  if (point != 0)
    std::snprintf(text_.get(), kTextSize, "%hu:%hu/%hu.%hu", zone, net, node, point);
  else
    std::snprintf(text_.get(), kTextSize, "%hu:%hu/%hu", zone, net, node);
  return text_.get();
}

bool Addr::operator<(const Addr& other) const {
  if (zone != other.zone) return zone < other.zone;
  if (net != other.net) return net < other.net;
  if (node != other.node) return node < other.node;
  return point < other.point;
}

}  // namespace zoClass

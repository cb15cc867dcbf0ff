// A FidoNet address zone:net/node.point and its text forms.
#pragma once

#include <cstdint>
#include <memory>

namespace zoClass {

class Addr {
 public:
  // The zone of an address read from a text that gives none.
  static constexpr uint16_t kDefaultZone = 2;

  uint16_t zone = 0;
  uint16_t net = 0;
  uint16_t node = 0;
  uint16_t point = 0;

  Addr() = default;  // 0:0/0.0
  Addr(uint16_t zone, uint16_t net, uint16_t node, uint16_t point = 0)
      : zone(zone), net(net), node(node), point(point) {}
  // Copies take the four numbers only; each object keeps its own text.
  Addr(const Addr& other)
      : zone(other.zone), net(other.net), node(other.node), point(other.point) {}
  Addr& operator=(const Addr& other);
  ~Addr() = default;

  // Reads an address: leading white space skipped, then zone:net/node.point or net/node.point
  // (zone 2), each part a run of decimal digits kept modulo 65536; the point may be left out
  // and anything after the last part read is ignored. A text that is neither form gives
  // 0:0/0.0, so a zone of 0 marks a bad address. Never fails.
  void parse(const char* text);

  // "zone:net/node.point", or "zone:net/node" when the point is 0. The text belongs to the
  // object and stays valid until it changes, is asked again (the same buffer is refilled) or is
  // destroyed. Null only when no memory can be had for it.
  const char* toText();

  bool operator==(const Addr& other) const {
    return zone == other.zone && net == other.net && node == other.node && point == other.point;
  }
  // Zone, then net, node and point decide.
  bool operator<(const Addr& other) const;
  bool operator>(const Addr& other) const { return other < *this; }

 private:
  std::unique_ptr<char[]> text_;
};

}  // namespace zoClass

// The two databases by name, for headers that only pass them around.
#pragma once

#include <cstdint>

namespace zoClass {
template <class K, class T>
class zoHashTable;
}

namespace GrandVarok {

class DData;
class PData;
using MessageDb = zoClass::zoHashTable<uint32_t, DData>;
using PacketDb = zoClass::zoHashTable<uint32_t, PData>;

// Destroying a database writes it back.
struct MessageDbDeleter {
  void operator()(MessageDb* db) const;
};
struct PacketDbDeleter {
  void operator()(PacketDb* db) const;
};

}  // namespace GrandVarok

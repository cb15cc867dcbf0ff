// Fuzzes opening a dupe database from arbitrary bytes, and working with it once it opens.
//
// Input: one control byte, one byte of days for the pack, then the file's bytes.
//   bit 0 of the control byte: a packet database (PData records), else a message database
//   the days byte: a signed number of days for pack()
//
// A file that does not open must throw a table error and stay as it was. A file that opens is
// probed with the keys of its own slots, gets three new records (each must be found at once),
// is written back, packed, written back again and opened a second time: the new records survive
// a pack that keeps today's records, and the directory holds nothing but the database.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "FuzzSupport.h"
#include "db/DData.h"
#include "db/DbFormat.h"
#include "db/PData.h"
#include "db/crc32.h"
#include "db/zoHashTable.h"
#include "lib/zoExcept.h"

namespace {

using GrandVarok::DData;
using GrandVarok::PData;

// A day in the range that real files carry; fixed, so that a finding repeats.
constexpr uint16_t kToday = 22000;
constexpr int32_t kInitialSize = 61;
constexpr int32_t kGrowBy = 40;
constexpr int kNewRecords = 3;
constexpr uint32_t kProbedSlots = 64;

// The bytes after which the new records' contents are taken, wrapping around.
struct Source {
  const uint8_t* data;
  size_t size;
  uint8_t at(size_t i) const { return size ? data[i % size] : static_cast<uint8_t>(i); }
};

DData newRecord(const Source& src, int n, DData*) {
  uint32_t hash = zoClass::crc32(src.data, static_cast<long>(src.size), 0x1234567u + n);
  uint32_t check = zoClass::crc32(src.data, static_cast<long>(src.size / 2), 0x89ABCDu + n);
  DData d(hash, check, kToday);
  if (n != 1) {
    // Path texts from nothing to a few hundred bytes, zero bytes ending them early.
    std::string path;
    size_t length = src.at(static_cast<size_t>(n)) * static_cast<size_t>(n + 1);
    for (size_t i = 0; i < length; ++i) path += static_cast<char>(src.at(i + 7u * n));
    d.path = zoClass::Str(std::move(path));
  }
  d.source = zoClass::Addr(src.at(1), src.at(2), src.at(3), static_cast<uint16_t>(n));
  return d;
}

PData newRecord(const Source& src, int n, PData*) {
  uint32_t hash = zoClass::crc32(src.data, static_cast<long>(src.size), 0x1234567u + n);
  uint32_t check = n == 2 ? 0 : static_cast<uint32_t>(src.size) + n;
  PData p(hash, check, kToday);
  for (size_t i = 0; i < p.header.size(); ++i) p.header[i] = src.at(i + 13u * n);
  return p;
}

// Every occupied slot is counted by used() after a pack, and points inside the file.
template <class Table>
void checkPacked(const Table& table, size_t fileSize) {
  uint32_t occupied = 0;
  for (uint32_t i = 0; i < table.size(); ++i) {
    uint32_t offset = table.slot(i).offset;
    if (offset == 0) continue;
    ++occupied;
    FUZZ_CHECK(offset >= zoClass::dbformat::kHeaderSize && offset < fileSize);
  }
  FUZZ_CHECK(occupied == table.used());
}

template <class T>
void run(const std::string& path, int32_t days, const uint8_t* data, size_t size) {
  using Table = zoClass::zoHashTable<uint32_t, T>;
  fuzzsupport::writeFile(path, data, size);
  Source src{data, size};

  std::unique_ptr<Table> table;
  try {
    table = std::make_unique<Table>(path.c_str(), kInitialSize, kGrowBy, kToday);
  } catch (const typename Table::zoHTException& e) {
    // Refused: the file is left exactly as it was.
    FUZZ_CHECK(e.kind() == 1 || e.kind() == 2);
    FUZZ_CHECK(fuzzsupport::readFile(path) ==
               std::string(reinterpret_cast<const char*>(data), size));
    fuzzsupport::removeFile(path);
    return;
  }
  FUZZ_CHECK(table->size() > 0);

  // The file's own records, as a run's lookups would meet them.
  for (uint32_t i = 0, probed = 0; i < table->size() && probed < kProbedSlots; ++i) {
    const auto& s = table->slot(i);
    if (s.offset == 0) continue;
    ++probed;
    T probe(s.hashKey, s.checkKey);
    T found(0, 0);
    table->find(probe, found);
  }

  T records[kNewRecords] = {newRecord(src, 0, static_cast<T*>(nullptr)),
                            newRecord(src, 1, static_cast<T*>(nullptr)),
                            newRecord(src, 2, static_cast<T*>(nullptr))};
  auto allFound = [&](Table& t) {
    for (const T& r : records) {
      T found(0, 0);
      FUZZ_CHECK(t.find(r, found) != 0);
      FUZZ_CHECK(found == r);
    }
  };
  for (const T& r : records) {
    table->insert(r);
    T found(0, 0);
    FUZZ_CHECK(table->find(r, found) != 0);
  }
  table->writeBack();
  allFound(*table);

  table->pack(days);
  uint32_t size0 = table->size();
  checkPacked(*table, fuzzsupport::readFile(path).size());
  if (days >= 0) allFound(*table);
  table.reset();

  // What was written back opens again, and holds what it held.
  table = std::make_unique<Table>(path.c_str(), kInitialSize, kGrowBy, kToday);
  FUZZ_CHECK(table->size() == size0);
  if (days >= 0) allFound(*table);
  table.reset();
  FUZZ_CHECK(fuzzsupport::entryCount(fuzzsupport::ScratchDir::get().path()) == 1);
  fuzzsupport::removeFile(path);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  bool packets = data[0] & 1;
  int32_t days = static_cast<int8_t>(data[1]);
  const fuzzsupport::ScratchDir& dir = fuzzsupport::ScratchDir::get();
  try {
    if (packets)
      run<PData>(dir.file("varok.pdb"), days, data + 2, size - 2);
    else
      run<DData>(dir.file("varok.db"), days, data + 2, size - 2);
  } catch (const zoClass::zoExcept& e) {
    // Once a file has opened, nothing in a scratch directory may fail.
    std::string what = std::string("unexpected error: ") + e.what();
    fuzzsupport::fail(what.c_str(), __FILE__, __LINE__);
  }
  return 0;
}

// Throughput of the key checksum: the plain byte loop, each fast kernel, the kernel crc32
// picks, zlib's crc32 and memcpy, over a whole packet (256 KiB) and over short key texts
// (64 bytes, taken in turn from a pool so that each call sees other bytes). After the runs it
// prints how the chosen kernel compares with zlib and with memcpy.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "db/crc32.h"

namespace {

constexpr size_t kLarge = 256 * 1024;
constexpr size_t kSmall = 64;
constexpr size_t kPool = 1024 * 1024;  // the 64-byte texts are cut from this

struct Size {
  const char* label;
  size_t bytes;
};
const Size kSizes[] = {{"256KiB", kLarge}, {"64B", kSmall}};

std::vector<uint8_t>& pool() {
  static std::vector<uint8_t> bytes = [] {
    std::vector<uint8_t> b(kPool);
    std::mt19937 gen(1);
    for (auto& x : b) x = static_cast<uint8_t>(gen());
    return b;
  }();
  return bytes;
}

using Checksum = uint32_t (*)(const uint8_t*, size_t);

uint32_t viaReference(const uint8_t* p, size_t n) {
  return zoClass::crc32Reference(p, static_cast<long>(n), 0xFFFFFFFFu);
}
uint32_t viaSlicing(const uint8_t* p, size_t n) {
  return zoClass::crc32detail::slicing(p, static_cast<long>(n), 0xFFFFFFFFu);
}
uint32_t viaClmul(const uint8_t* p, size_t n) {
  return zoClass::crc32detail::clmul(p, static_cast<long>(n), 0xFFFFFFFFu);
}
uint32_t viaFast(const uint8_t* p, size_t n) {
  return zoClass::crc32(p, static_cast<long>(n), 0xFFFFFFFFu);
}
uint32_t viaZlib(const uint8_t* p, size_t n) { return static_cast<uint32_t>(::crc32_z(0, p, n)); }

void runChecksum(benchmark::State& state, Checksum sum, size_t bytes) {
  const uint8_t* base = pool().data();
  size_t at = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(sum(base + at, bytes));
    at += bytes;
    if (at + bytes > kPool) at = 0;
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
}

void runMemcpy(benchmark::State& state, size_t bytes) {
  const uint8_t* base = pool().data();
  std::vector<uint8_t> target(bytes);
  size_t at = 0;
  for (auto _ : state) {
    std::memcpy(target.data(), base + at, bytes);
    benchmark::DoNotOptimize(target.data());
    benchmark::ClobberMemory();
    at += bytes;
    if (at + bytes > kPool) at = 0;
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
}

// Prints as the console reporter does and keeps each run's bytes per second by name.
class CapturingReporter : public benchmark::ConsoleReporter {
 public:
  CapturingReporter() : ConsoleReporter(OO_Tabular) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      auto it = run.counters.find("bytes_per_second");
      if (it != run.counters.end()) rates[run.benchmark_name()] = it->second.value;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> rates;
};

void printRatio(const CapturingReporter& r, const std::string& a, const std::string& b) {
  auto ia = r.rates.find(a), ib = r.rates.find(b);
  if (ia == r.rates.end() || ib == r.rates.end() || ib->second <= 0) return;
  std::printf("  %-24s / %-24s = %6.2f\n", a.c_str(), b.c_str(), ia->second / ib->second);
}

}  // namespace

int main(int argc, char** argv) {
  // zlib's CRC-32 is the complement of ours; check once that they agree before timing them.
  const uint8_t* data = pool().data();
  if (static_cast<uint32_t>(~viaZlib(data, kLarge)) != viaFast(data, kLarge)) {
    std::fprintf(stderr, "crc32 does not agree with zlib's crc32\n");
    return 1;
  }

  struct Entry {
    const char* name;
    Checksum sum;
  };
  std::vector<Entry> entries = {{"reference", viaReference}, {"slicing", viaSlicing}};
  if (zoClass::crc32detail::clmulAvailable()) entries.push_back({"clmul", viaClmul});
  entries.push_back({"fast", viaFast});
  entries.push_back({"zlib", viaZlib});

  for (const Size& size : kSizes) {
    for (const Entry& e : entries)
      benchmark::RegisterBenchmark((std::string(e.name) + "/" + size.label).c_str(), runChecksum,
                                   e.sum, size.bytes);
    benchmark::RegisterBenchmark((std::string("memcpy/") + size.label).c_str(), runMemcpy,
                                 size.bytes);
  }

  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  CapturingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);

  std::printf("\nRatios of bytes per second (chosen kernel: %s):\n",
              zoClass::crc32detail::clmulAvailable() ? "clmul" : "slicing");
  for (const Size& size : kSizes) {
    std::string label = size.label;
    printRatio(reporter, "fast/" + label, "zlib/" + label);
    printRatio(reporter, "fast/" + label, "memcpy/" + label);
  }
  benchmark::Shutdown();
  return 0;
}

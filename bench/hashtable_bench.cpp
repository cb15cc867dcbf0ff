// Speed of the message database: lookups that miss and that hit (one body read each) in
// tables of 10^4, 10^6 and 10^7 records at the same load, just under the growth point, one
// at a time and with the keys of the next lookups prefetched as a packet's are; filling a new
// database with 10^6 and 10^7 records, with the program's growth and pre-sized, up to and
// including the write-back; and opening and writing back a database of 10^6 records against
// reading and writing its index bytes with plain file calls. After the runs it prints how the
// lookup cost changes with the size, how filling with growth compares with filling pre-sized,
// and how opening and writing back compare with the plain transfers.
//
// The full sizes take minutes and some gigabytes of disk: they run with --full or with
// VAROK_BENCH_FULL=1 in the environment. Without, the same benchmarks run on 10^4 and 10^5
// records, short enough for every build.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "db/DData.h"
#include "db/crc32.h"
#include "db/zoHashTable.h"
#include "driver/Varok.h"

namespace {

using GrandVarok::DData;
using GrandVarok::MessageDb;

// The day of the databases made and opened here: the clock's, as a run takes it.
const uint16_t kToday = zoClass::dbclock::clockDayNumber();

struct Sizes {
  std::vector<int64_t> lookups, fills;
  int64_t index;  // opening and writing back
};
const Sizes kFull = {{10000, 1000000, 10000000}, {1000000, 10000000}, 1000000};
const Sizes kSmall = {{10000, 100000}, {10000, 100000}, 100000};

std::string benchDir() {
  static std::string dir = [] {
    char pattern[] = "/tmp/varok-bench-XXXXXX";
    const char* made = mkdtemp(pattern);
    return std::string(made ? made : "/tmp");
  }();
  return dir;
}

std::string dbName(int64_t records) { return benchDir() + "/db" + std::to_string(records) + "."; }

// The hash key of record i: the checksum of a MSGID-like text, as the program's keys are.
uint32_t hashOf(uint32_t i) {
  std::string text = "2:5020/1042 " + std::to_string(i);
  return zoClass::crc32(text.data(), static_cast<long>(text.size()), 0xFFFFFFFF);
}

DData record(uint32_t i) {
  DData d(hashOf(i), i, kToday);
  d.path = "5020/1042 1043 2:5020/1 1042/1";
  return d;
}

// Slots for the records at the same load for every size, a little under 80 per cent.
int32_t sizeFor(int64_t records) { return static_cast<int32_t>(records * 127 / 100); }

// A database of the given number of records, written once per process.
const std::string& database(int64_t records) {
  static std::map<int64_t, std::string> made;
  auto it = made.find(records);
  if (it != made.end()) return it->second;
  std::string name = dbName(records);
  std::remove(name.c_str());
  {
    MessageDb db(name.c_str(), sizeFor(records), 1000, kToday);
    for (uint32_t i = 0; i < records; ++i) db.insert(record(i));
  }
  return made[records] = name;
}

// Opens the database of n records with its whole index touched, as a run that has looked up
// keys all over it has: a large index is mapped, its pages read as lookups reach them, and the
// lookups are timed here, not that reading.
std::unique_ptr<MessageDb> openRead(int64_t n) {
  auto db = std::make_unique<MessageDb>(database(n).c_str(), sizeFor(n), 1000, kToday);
  for (uint32_t i = 0; i < db->size(); i += 256) benchmark::DoNotOptimize(db->slot(i));
  return db;
}

void countItems(benchmark::State& state, int64_t itemsPerIteration) {
  state.SetItemsProcessed(itemsPerIteration * static_cast<int64_t>(state.iterations()));
}

// The mean number of slots a lookup that misses visits, over a sample of keys: the work of a
// lookup apart from where its memory lies.
double probesPerMiss(const MessageDb& db, uint32_t firstKey) {
  const uint32_t sample = 10000;
  uint64_t visited = 0;
  for (uint32_t k = firstKey; k < firstKey + sample; ++k) {
    uint32_t i = hashOf(k) % db.size();
    for (++visited; db.slot(i).offset != 0; ++visited) i = i + 1 == db.size() ? 0 : i + 1;
  }
  return static_cast<double>(visited) / sample;
}

// Lookups of keys that are not stored, each of another key, spread over the whole table as the
// program's lookups of new messages are.
void BM_FindMiss(benchmark::State& state) {
  int64_t n = state.range(0);
  std::unique_ptr<MessageDb> opened = openRead(n);
  MessageDb& db = *opened;
  DData out(0, 0);
  const uint32_t pool = 1 << 20;
  std::vector<uint32_t> keys(pool);
  for (uint32_t i = 0; i < pool; ++i) keys[i] = hashOf(static_cast<uint32_t>(n) + i);
  uint32_t next = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(db.find(DData(keys[next], static_cast<uint32_t>(n) + next), out));
    next = (next + 1) & (pool - 1);
  }
  countItems(state, 1);
  state.counters["probes"] = probesPerMiss(db, static_cast<uint32_t>(n));
}

// The same lookups with the home slots of the next few keys fetched ahead, as the program can
// for the keys of one packet.
constexpr uint32_t kAhead = 16;

void BM_FindMissPrefetched(benchmark::State& state) {
  int64_t n = state.range(0);
  std::unique_ptr<MessageDb> opened = openRead(n);
  MessageDb& db = *opened;
  DData out(0, 0);
  const uint32_t pool = 1 << 20;
  std::vector<uint32_t> keys(pool);
  for (uint32_t i = 0; i < pool; ++i) keys[i] = hashOf(static_cast<uint32_t>(n) + i);
  uint32_t next = 0;
  for (auto _ : state) {
    db.prefetch(keys[(next + kAhead) & (pool - 1)]);
    benchmark::DoNotOptimize(db.find(DData(keys[next], static_cast<uint32_t>(n) + next), out));
    next = (next + 1) & (pool - 1);
  }
  countItems(state, 1);
}

void BM_FindHitPrefetched(benchmark::State& state) {
  int64_t n = state.range(0);
  std::unique_ptr<MessageDb> opened = openRead(n);
  MessageDb& db = *opened;
  DData out(0, 0);
  std::vector<uint32_t> keys(static_cast<size_t>(n));
  for (uint32_t i = 0; i < n; ++i) keys[i] = hashOf(i);
  uint32_t i = 0;
  const uint32_t ahead = static_cast<uint32_t>((uint64_t{7919} * kAhead) % n);
  for (auto _ : state) {
    db.prefetch(keys[(i + ahead) % n]);
    benchmark::DoNotOptimize(db.find(DData(keys[i], i), out));
    i = static_cast<uint32_t>((i + 7919) % n);
  }
  countItems(state, 1);
}

void BM_FindHit(benchmark::State& state) {
  int64_t n = state.range(0);
  std::unique_ptr<MessageDb> opened = openRead(n);
  MessageDb& db = *opened;
  DData out(0, 0);
  std::vector<uint32_t> keys(static_cast<size_t>(n));
  for (uint32_t i = 0; i < n; ++i) keys[i] = hashOf(i);
  uint32_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(db.find(DData(keys[i], i), out));
    // A stride through the records, so that consecutive hits read bodies far apart.
    i = static_cast<uint32_t>((i + 7919) % n);
  }
  countItems(state, 1);
}

// Fills a new message database with n records and writes it back; the file is made and
// removed outside the timing. With the program's initial size and growth step
// (BM_InsertGrowing) the growth is included; BM_Insert starts with room for all of them.
void fill(benchmark::State& state, int32_t initialSize, int32_t growBy) {
  int64_t n = state.range(0);
  std::string name = benchDir() + "/insert.";
  std::vector<DData> records;
  for (uint32_t i = 0; i < n; ++i) records.push_back(record(i));
  for (auto _ : state) {
    state.PauseTiming();
    std::remove(name.c_str());
    auto db = std::make_unique<MessageDb>(name.c_str(), initialSize, growBy, kToday);
    state.ResumeTiming();
    for (const DData& r : records) db->insert(r);
    db.reset();
  }
  std::remove(name.c_str());
  countItems(state, n);
}

void BM_Insert(benchmark::State& state) { fill(state, sizeFor(state.range(0)), 1000); }
void BM_InsertGrowing(benchmark::State& state) { fill(state, 25000, 10000); }

void BM_OpenDatabase(benchmark::State& state) {
  int64_t n = state.range(0);
  const std::string& name = database(n);
  for (auto _ : state) {
    auto db = std::make_unique<MessageDb>(name.c_str(), sizeFor(n), 1000, kToday);
    benchmark::DoNotOptimize(db->used());
    state.PauseTiming();  // the destructor only rewrites the day stamp; not counted
    db.reset();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          (8 + 12 * int64_t(sizeFor(n))));
}

void BM_ReadIndexBytes(benchmark::State& state) {
  int64_t n = state.range(0);
  const std::string& name = database(n);
  size_t bytes = 8 + 12 * static_cast<size_t>(sizeFor(n));
  std::vector<uint8_t> buffer(bytes);
  for (auto _ : state) {
    std::FILE* f = std::fopen(name.c_str(), "rb");
    std::fseek(f, -static_cast<long>(bytes), SEEK_END);
    benchmark::DoNotOptimize(std::fread(buffer.data(), 1, bytes, f));
    std::fclose(f);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

// Each iteration changes the index (one insert) and writes it back in place.
void BM_WriteBack(benchmark::State& state) {
  int64_t n = state.range(0);
  std::string copy = benchDir() + "/writeback.";
  std::string command = "cp '" + database(n) + "' '" + copy + "'";
  if (std::system(command.c_str()) != 0) state.SkipWithError("cannot copy the database");
  MessageDb db(copy.c_str(), sizeFor(n), 1000000, kToday);
  uint32_t next = static_cast<uint32_t>(n);
  for (auto _ : state) {
    state.PauseTiming();
    db.insert(record(next++));
    state.ResumeTiming();
    db.writeBack();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * (8 + 12 * int64_t(db.size())));
}

void BM_WriteIndexBytes(benchmark::State& state) {
  int64_t n = state.range(0);
  size_t bytes = 8 + 12 * static_cast<size_t>(sizeFor(n));
  std::vector<uint8_t> buffer(bytes, 1);
  std::string name = benchDir() + "/plain";
  std::FILE* f = std::fopen(name.c_str(), "w+b");
  for (auto _ : state) {
    std::fseek(f, 0, SEEK_SET);
    std::fwrite(buffer.data(), 1, bytes, f);
    std::fflush(f);
  }
  std::fclose(f);
  std::remove(name.c_str());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

void registerAll(const Sizes& sizes) {
  using Fn = void (*)(benchmark::State&);
  const std::pair<const char*, Fn> lookups[] = {{"BM_FindMiss", BM_FindMiss},
                                                {"BM_FindMissPrefetched", BM_FindMissPrefetched},
                                                {"BM_FindHit", BM_FindHit},
                                                {"BM_FindHitPrefetched", BM_FindHitPrefetched}};
  for (auto [name, fn] : lookups)
    for (int64_t n : sizes.lookups) benchmark::RegisterBenchmark(name, fn)->Arg(n);
  const std::pair<const char*, Fn> fills[] = {{"BM_Insert", BM_Insert},
                                              {"BM_InsertGrowing", BM_InsertGrowing}};
  for (int64_t n : sizes.fills) {
    for (auto [name, fn] : fills) {
      auto* b = benchmark::RegisterBenchmark(name, fn)->Arg(n)->Unit(benchmark::kMillisecond);
      if (n >= 10000000) b->Iterations(1);  // one fill takes seconds
    }
  }
  const std::pair<const char*, Fn> whole[] = {{"BM_OpenDatabase", BM_OpenDatabase},
                                              {"BM_ReadIndexBytes", BM_ReadIndexBytes},
                                              {"BM_WriteBack", BM_WriteBack},
                                              {"BM_WriteIndexBytes", BM_WriteIndexBytes}};
  for (auto [name, fn] : whole)
    benchmark::RegisterBenchmark(name, fn)->Arg(sizes.index)->Unit(benchmark::kMillisecond);
}

// Prints the comparisons the runs were made for.
class Summary : public benchmark::ConsoleReporter {
 public:
  explicit Summary(const Sizes& sizes) : sizes_(sizes) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      // With repetitions, the median stands for the benchmark.
      if (!run.aggregate_name.empty() && run.aggregate_name != "median") continue;
      // By name and size alone: a fill of one iteration carries that in its name as well.
      times_[run.run_name.function_name + "/" + run.run_name.args] = run.GetAdjustedRealTime();
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    auto ratio = [&](const std::string& a, const std::string& b) {
      auto x = times_.find(a), y = times_.find(b);
      return x != times_.end() && y != times_.end() && y->second > 0 ? x->second / y->second : 0.0;
    };
    auto at = [](const char* name, int64_t n) { return name + ("/" + std::to_string(n)); };
    std::printf("\n");
    int64_t least = sizes_.lookups.front();
    for (int64_t n : sizes_.lookups) {
      if (n == least) continue;
      std::printf(
          "lookup cost at %lld against %lld records: miss %.2f, hit %.2f; "
          "prefetched: miss %.2f, hit %.2f\n",
          static_cast<long long>(n), static_cast<long long>(least),
          ratio(at("BM_FindMiss", n), at("BM_FindMiss", least)),
          ratio(at("BM_FindHit", n), at("BM_FindHit", least)),
          ratio(at("BM_FindMissPrefetched", n), at("BM_FindMissPrefetched", least)),
          ratio(at("BM_FindHitPrefetched", n), at("BM_FindHitPrefetched", least)));
    }
    for (int64_t n : sizes_.fills)
      std::printf("filling %lld records with growth against pre-sized: %.2f\n",
                  static_cast<long long>(n), ratio(at("BM_InsertGrowing", n), at("BM_Insert", n)));
    std::printf("opening %lld records against reading their index bytes: %.2f\n",
                static_cast<long long>(sizes_.index),
                ratio(at("BM_OpenDatabase", sizes_.index), at("BM_ReadIndexBytes", sizes_.index)));
    std::printf("writing them back against writing their index bytes: %.2f\n",
                ratio(at("BM_WriteBack", sizes_.index), at("BM_WriteIndexBytes", sizes_.index)));
  }

 private:
  Sizes sizes_;
  std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
  const char* env = std::getenv("VAROK_BENCH_FULL");
  bool full = env && *env && std::strcmp(env, "0") != 0;
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--full") == 0)
      full = true;
    else
      argv[kept++] = argv[i];
  }
  argc = kept;
  const Sizes& sizes = full ? kFull : kSmall;
  registerAll(sizes);
  benchmark::Initialize(&argc, argv);
  Summary reporter(sizes);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  std::string command = "rm -rf '" + benchDir() + "'";
  return std::system(command.c_str()) == 0 ? 0 : 1;
}

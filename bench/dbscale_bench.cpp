// What the size of the message database costs a run, each figure against its floor measured in
// the same run. Builds message databases of 0, 10^4, 10^6 and 10^7 records (each just under its
// growth point, as databases that grew by use are, and the largest once more with room for
// 100 000 more records), then times whole runs of the built program on them: a run over an
// inbound of one message and a run over an inbound of 317 packets of 100 messages, with the peak
// memory of each run; a series of runs of 317 new packets each on the largest database with
// room, which takes it past its next growth point; the floor of the large inbound (floorcopy:
// read, write a temporary file, flush, rename); the floor of the growth of the largest index
// (its block read, every slot placed once in the grown size, the new block written and
// flushed); lookups that miss and that hit in each database, with the home slots and then the
// bodies of a packet's keys fetched ahead; and the floor of a lookup, one random memory access
// over as many bytes as the index has (a pointer chase). Prints the medians and the ratios:
//
//   317 packets on the largest database with room against an empty one
//   the series past a growth point: its mean run against a run on an empty database
//   317 packets on the largest database just under its growth point (the run grows it) against
//   the least such a run must do: the run on an empty database and the growth floor
//   a lookup that hits in the largest database against one random memory access
//   one message and peak memory on the largest database against an empty one
//
// With --compare OTHER_VAROK each run is timed for both programs, alternating within every
// round, so that two builds are measured side by side. --lookups times the lookups alone;
// --series N sets the length of the series (40; 0 leaves it out).
//
//   dbscale_bench [--full] [--rounds N] [--series N] [--compare OTHER_VAROK] [--keep]
//                 [--work DIR] [--lookups]
//
// --keep leaves the work directory; --work DIR works in DIR, which is kept, and takes the
// databases an earlier run left there instead of building them again.
//
// Without --full (or VAROK_BENCH_FULL=1) the sizes are 0, 10^4 and 10^5 and the large inbound
// has 32 packets: short enough for every build. varok, mkpkt and floorcopy are taken from the
// directory of this program. The work directory is made under TMPDIR (default /tmp); the full
// sizes need about 2.5 GB there.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "db/DData.h"
#include "db/DbFormat.h"
#include "db/SlotArrays.h"
#include "db/zoHashTable.h"
#include "lib/coding.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

using GrandVarok::DData;
using MessageDb = zoClass::zoHashTable<uint32_t, DData>;

// The day of the databases made here: the clock's, as the runs of the program take it.
const uint16_t kToday = zoClass::dbclock::clockDayNumber();

struct Measured {
  double seconds;
  long peakKiB;
};

// Runs argv to its end; the wall time and the child's peak resident memory.
Measured run(const std::vector<std::string>& argv, bool quiet = true) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (quiet) posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  auto start = std::chrono::steady_clock::now();
  pid_t pid;
  if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) {
    std::fprintf(stderr, "dbscale_bench: cannot start %s\n", args[0]);
    std::exit(1);
  }
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!WIFEXITED(status) || WEXITSTATUS(status) > 1) {
    std::fprintf(stderr, "dbscale_bench: %s failed (status %d)\n", args[0], status);
    std::exit(1);
  }
  return Measured{s, usage.ru_maxrss};
}

void sh(const std::string& command) {
  if (std::system(command.c_str()) != 0) {
    std::fprintf(stderr, "dbscale_bench: '%s' failed\n", command.c_str());
    std::exit(1);
  }
}

std::string quoted(const fs::path& p) { return "'" + p.string() + "'"; }

// A copy that is on the disk before anything is timed, so that no run pays for its flush.
void copyDurably(const fs::path& from, const fs::path& to) {
  fs::copy_file(from, to, fs::copy_options::overwrite_existing);
  int fd = ::open(to.c_str(), O_RDONLY);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

uint64_t mix(uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}
uint32_t hashOf(uint32_t i) { return static_cast<uint32_t>(mix(i)); }
uint32_t checkOf(uint32_t i) { return static_cast<uint32_t>(mix(i) >> 32); }

// The stepped size (25000, then steps of 10000) that a database of n records has grown to.
int32_t grownSize(int64_t n) {
  int64_t size = 25000;
  while (n * 5 > size * 4) size += 10000;
  return static_cast<int32_t>(size);
}

// With room, the size has room for 100000 more records before it grows.
void buildDatabase(const fs::path& name, int64_t n, bool room) {
  fs::remove(name);
  MessageDb db(name.c_str(), grownSize(room ? n + 100000 : n), 10000, kToday);
  for (uint32_t i = 0; i < n; ++i) {
    DData d(hashOf(i), checkOf(i), kToday);
    d.path = "5020/1042 1043 2:5020/1";
    db.insert(d);
  }
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// Nanoseconds a lookup, over batches of 64 keys whose home slots are fetched first, then the
// bodies that those slots point at.
double lookupNs(MessageDb& db, bool hits, int64_t n) {
  const uint32_t total = 200000, batch = 64;
  DData out(0, 0);
  std::vector<DData> probes;
  probes.reserve(total);
  for (uint32_t k = 0; k < total; ++k) {
    uint32_t i = hits ? static_cast<uint32_t>(mix(k) % static_cast<uint64_t>(n))
                      : static_cast<uint32_t>(n) + 1000000u + k;
    probes.emplace_back(hashOf(i), checkOf(i));
  }
  uint64_t found = 0;
  auto start = std::chrono::steady_clock::now();
  for (uint32_t b = 0; b < total; b += batch) {
    for (uint32_t k = b; k < b + batch; ++k) db.prefetch(probes[k].hashKey());
    for (uint32_t k = b; k < b + batch; ++k)
      db.prefetchBody(probes[k].hashKey(), probes[k].checkKey());
    for (uint32_t k = b; k < b + batch; ++k) found += db.find(probes[k], out) != 0;
  }
  double ns =
      std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() /
      total;
  if (hits != (found == total)) std::fprintf(stderr, "dbscale_bench: lookups went wrong\n");
  return ns;
}

// Nanoseconds of one random memory access over bytes bytes: a chase through the cache lines of
// a buffer in one random cycle, each access waiting for the one before. The buffer is in the
// system's small pages, as a mapped index is, or in large pages where it has them.
double chaseNs(size_t bytes, bool largePages) {
  constexpr size_t kLine = 64;
  size_t lines = bytes / kLine;
  auto* raw = static_cast<uint8_t*>(std::aligned_alloc(size_t{2} << 20, lines * kLine));
  if (!raw) return 0;
  if (largePages) zoClass::platform::adviseLargePages(raw, lines * kLine);
  auto* next = reinterpret_cast<uint64_t*>(raw);
  const size_t step = kLine / sizeof(uint64_t);
  // The lines in a random order, chased as one cycle.
  std::vector<uint32_t> order(lines);
  std::iota(order.begin(), order.end(), 0u);
  std::mt19937_64 random(7);
  for (size_t i = lines - 1; i > 0; --i)
    std::swap(order[i], order[std::uniform_int_distribution<size_t>(0, i)(random)]);
  for (size_t i = 0; i < lines; ++i) next[step * order[i]] = order[(i + 1) % lines];
  const size_t accesses = 1000000;
  uint64_t at = order[0];
  for (size_t i = 0; i < lines; ++i) at = next[step * at];  // every page touched once
  auto start = std::chrono::steady_clock::now();
  for (size_t i = 0; i < accesses; ++i) at = next[step * at];
  double ns =
      std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() /
      static_cast<double>(accesses);
  if (at == lines) std::fprintf(stderr, "dbscale_bench: the chase went wrong\n");
  std::free(raw);
  return ns;
}

// The least that growing the index of the database at name costs: its block read into memory,
// every slot placed once into the grown size (an eighth more), the new block written to a file
// beside it and flushed. Seconds.
double growthFloorSeconds(const fs::path& name) {
  namespace f = zoClass::dbformat;
  auto start = std::chrono::steady_clock::now();
  int fd = ::open(name.c_str(), O_RDONLY);
  uint8_t header[f::kHeaderSize], head[f::kIndexHeadSize];
  if (fd < 0 || ::pread(fd, header, sizeof header, 0) != static_cast<ssize_t>(sizeof header)) {
    std::fprintf(stderr, "dbscale_bench: cannot read %s\n", name.c_str());
    std::exit(1);
  }
  uint32_t pos = zoClass::getU32(header + f::kIndexPosAt);
  if (::pread(fd, head, sizeof head, pos) != static_cast<ssize_t>(sizeof head)) std::exit(1);
  uint32_t size = zoClass::getU32(head), used = zoClass::getU32(head + 4);
  size_t bytes = f::kSlotSize * static_cast<size_t>(size);
  zoClass::SlotArray old = zoClass::SlotArray::make(size, true);
  if (::pread(fd, old.writable(), bytes, pos + f::kIndexHeadSize) != static_cast<ssize_t>(bytes))
    std::exit(1);
  ::close(fd);
  uint32_t grown = size + std::max<uint32_t>(10000, size / 8);
  zoClass::SlotArray placed = zoClass::SlotArray::make(grown);
  constexpr uint32_t kAhead = 16;
  for (uint32_t i = 0; i < size; ++i) {
    if (i + kAhead < size)
      __builtin_prefetch(placed.bytes() + f::kSlotSize * (old.hashKey(i + kAhead) % grown), 1);
    if (old.offset(i) == 0) continue;
    uint32_t hashKey = old.hashKey(i);
    placed.set(placed.firstEmpty(hashKey), old.checkKey(i), hashKey, old.offset(i));
  }
  fs::path out = name.parent_path() / "growth-floor";
  fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  zoClass::putU32(head, grown);
  zoClass::putU32(head + 4, used);
  if (fd < 0 || ::pwrite(fd, head, sizeof head, 0) != static_cast<ssize_t>(sizeof head) ||
      ::pwrite(fd, placed.bytes(), placed.byteSize(), sizeof head) !=
          static_cast<ssize_t>(placed.byteSize()) ||
      ::fdatasync(fd) != 0) {
    std::fprintf(stderr, "dbscale_bench: cannot write %s\n", out.c_str());
    std::exit(1);
  }
  ::close(fd);
  double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  fs::remove(out);
  return s;
}

// f() in a process of its own, so that what it allocates does not count in the peak memory of
// the runs started later (a child's peak counts what its parent held when it was started).
template <class F>
double inChild(F f) {
  int fds[2];
  if (::pipe(fds) != 0) std::exit(1);
  pid_t pid = fork();
  if (pid == 0) {
    double value = f();
    ssize_t put = ::write(fds[1], &value, sizeof value);
    _exit(put == static_cast<ssize_t>(sizeof value) ? 0 : 1);
  }
  ::close(fds[1]);
  double value = 0;
  ssize_t got = ::read(fds[0], &value, sizeof value);
  ::close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (got != static_cast<ssize_t>(sizeof value) || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    std::exit(1);
  return value;
}

double mean(const std::vector<double>& v) {
  return v.empty() ? 0 : std::accumulate(v.begin(), v.end(), 0.0) / static_cast<double>(v.size());
}

struct Program {
  std::string label;
  fs::path varok;
};

}  // namespace

int main(int argc, char** argv) {
  const char* env = std::getenv("VAROK_BENCH_FULL");
  bool full = env && *env && std::strcmp(env, "0") != 0;
  int rounds = 0, series = 40;
  bool keep = false, lookupsOnly = false;
  fs::path reuse;
  fs::path bin = fs::canonical("/proc/self/exe").parent_path();
  std::vector<Program> programs = {{"this", bin / "varok"}};
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--full") == 0) {
      full = true;
    } else if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) {
      rounds = std::max(1, std::atoi(argv[++i]));
    } else if (std::strcmp(argv[i], "--series") == 0 && i + 1 < argc) {
      series = std::max(0, std::atoi(argv[++i]));
    } else if (std::strcmp(argv[i], "--lookups") == 0) {
      lookupsOnly = true;
    } else if (std::strcmp(argv[i], "--work") == 0 && i + 1 < argc) {
      reuse = fs::absolute(argv[++i]);
    } else if (std::strcmp(argv[i], "--keep") == 0) {
      keep = true;
    } else if (std::strcmp(argv[i], "--compare") == 0 && i + 1 < argc) {
      programs.push_back({"other", fs::absolute(argv[++i])});
    } else {
      std::fprintf(
          stderr,
          "usage: dbscale_bench [--full] [--rounds N] [--series N] [--compare OTHER_VAROK] "
          "[--keep] [--work DIR] [--lookups]\n");
      return 2;
    }
  }
  if (rounds == 0) rounds = full ? 5 : 3;
  fs::path mkpkt = bin / "mkpkt", floor = bin / "floorcopy";
  for (const fs::path& p : {programs[0].varok, mkpkt, floor}) {
    if (!fs::exists(p)) {
      std::fprintf(stderr, "dbscale_bench: %s is missing\n", p.c_str());
      return 1;
    }
  }
  // A negative size stands for the largest one with room.
  const std::vector<int64_t> sizes =
      full ? std::vector<int64_t>{0, 10000, 1000000, 10000000, -10000000}
           : std::vector<int64_t>{0, 10000, 100000, -100000};
  const int packets = full ? 317 : 32;
  const int64_t largest = -sizes.back();
  auto label = [](int64_t n) { return std::to_string(n < 0 ? -n : n) + (n < 0 ? "+room" : ""); };

  const char* tmp = std::getenv("TMPDIR");
  fs::path work = reuse.empty() ? fs::path(tmp && *tmp ? tmp : "/tmp") /
                                      ("varok-dbscale-" + std::to_string(getpid()))
                                : reuse;
  if (reuse.empty()) fs::remove_all(work);
  fs::create_directories(work);
  fs::path inbound = work / "inbound";
  {
    std::ofstream cfg(work / "varok.cfg");
    cfg << "PktDir " << inbound.string() << "\nDupeArea DUPES\nPktFrom 2:5020/9999\n"
        << "PktTo 2:5020/9999\nAddress 2:5020/9999\nDupeBase " << (work / "db").string() << "\nLog "
        << (work / "varok.log").string() << "\n";
  }
  // The messages' serials begin at first: inbounds meant to be new to each other get serials of
  // their own, as equal serials of two seeds give some equal MSGIDs (and so dupes).
  auto mkInbound = [&](const fs::path& dir, int count, int messages, int seed, long first = 1) {
    sh(quoted(mkpkt) + " --inbound " + quoted(dir) + " --packets " + std::to_string(count) +
       " --messages " + std::to_string(messages) + " --dupes 0 --large 0 --seed " +
       std::to_string(seed) + " --first " + std::to_string(first) +
       " -f 2:5020/100 -t 2:5020/9999 >/dev/null");
  };
  fs::path large = work / "large";
  mkInbound(large, packets, 100, 1);  // with no dupes between runs: each adds its messages

  std::printf("building databases of");
  for (int64_t n : sizes) std::printf(" %s", label(n).c_str());
  std::printf(" records\n");
  std::fflush(stdout);
  std::map<int64_t, fs::path> masters;
  for (int64_t n : sizes) {
    if (n == 0) continue;
    masters[n] = work / ("master" + label(n) + ".");
    if (!reuse.empty() && fs::exists(masters[n])) continue;
    // In a process of its own: the peak memory of a child counts what its parent held when it
    // was started, so the parent stays small.
    pid_t pid = fork();
    if (pid == 0) {
      buildDatabase(masters[n], n < 0 ? -n : n, n < 0);
      _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      std::fprintf(stderr, "dbscale_bench: building %lld records failed\n",
                   static_cast<long long>(n));
      return 1;
    }
  }

  // Puts the database of n records in place (none for 0) and removes what a run leaves.
  auto resetDatabases = [&](int64_t n) {
    for (const char* f : {"db", "db.pdb", "db.sdb", "db.hpl", "db.jnl"}) fs::remove(work / f);
    if (n != 0) copyDurably(masters[n], work / "db");
  };
  auto cfg = (work / "varok.cfg").string();

  // [program][size] -> times and peaks
  std::map<std::string, std::map<int64_t, std::vector<double>>> one, many;
  std::map<std::string, std::map<int64_t, long>> onePeak, manyPeak;
  std::vector<double> floorTimes, growthFloor;
  std::map<std::string, std::vector<double>> seriesMean, seriesMost;
  int seed = 100;
  if (!lookupsOnly) {
    for (int r = 0; r < rounds; ++r) {
      // Every other round the other program goes first.
      std::vector<Program> order = programs;
      if (r % 2 == 1) std::reverse(order.begin(), order.end());
      for (int64_t n : sizes) {
        for (const Program& p : order) {
          // One new message: an inbound of its own for every run, so that it is never a dupe.
          resetDatabases(n);
          fs::remove_all(inbound);
          mkInbound(inbound, 1, 1, seed++);
          Measured m = run({p.varok.string(), "-q", "-c", cfg});
          one[p.label][n].push_back(m.seconds);
          onePeak[p.label][n] = std::max(onePeak[p.label][n], m.peakKiB);

          resetDatabases(n);
          fs::remove_all(inbound);
          fs::copy(large, inbound);
          m = run({p.varok.string(), "-q", "-c", cfg});
          many[p.label][n].push_back(m.seconds);
          manyPeak[p.label][n] = std::max(manyPeak[p.label][n], m.peakKiB);
        }
      }
      fs::remove_all(inbound);
      fs::copy(large, inbound);
      floorTimes.push_back(run({floor.string(), inbound.string()}).seconds);
      growthFloor.push_back(inChild([&] { return growthFloorSeconds(masters[largest]); }));
      // The series: runs of new packets, one after another on the same database, each inbound
      // the same for both programs.
      for (const Program& p : order) {
        if (series == 0) break;
        resetDatabases(-largest);
        std::vector<double> times;
        for (int k = 0; k < series; ++k) {
          fs::remove_all(inbound);
          mkInbound(inbound, packets, 100, 10000 + k, 1 + (k + 1) * packets * 100L);
          times.push_back(run({p.varok.string(), "-q", "-c", cfg}).seconds);
        }
        seriesMean[p.label].push_back(mean(times));
        seriesMost[p.label].push_back(*std::max_element(times.begin(), times.end()));
      }
    }

    std::printf("\nruns (median of %d rounds; peak memory of the run)\n", rounds);
    for (const Program& p : programs) {
      for (int64_t n : sizes) {
        std::printf(
            "  %-5s %14s records: one message %7.1f ms %7ld KiB; %d packets %7.1f ms %7ld KiB\n",
            p.label.c_str(), label(n).c_str(), median(one[p.label][n]) * 1000, onePeak[p.label][n],
            packets, median(many[p.label][n]) * 1000, manyPeak[p.label][n]);
      }
    }
    double floorTime = median(floorTimes);
    std::printf("  floor for the %d packets: %.1f ms\n", packets, floorTime * 1000);
    std::printf("  floor of growing the index of %lld records: %.1f ms\n",
                static_cast<long long>(largest), median(growthFloor) * 1000);
    for (const Program& p : programs)
      if (series > 0)
        std::printf("  %-5s series of %d runs from %s records: mean run %.1f ms, longest %.1f ms\n",
                    p.label.c_str(), series, label(-largest).c_str(),
                    median(seriesMean[p.label]) * 1000, median(seriesMost[p.label]) * 1000);
    std::printf("\n");
    for (const Program& p : programs) {
      const std::string& l = p.label;
      double empty = median(many[l][0]);
      std::printf("%-5s %d packets, %lld with room against 0 records: %.2f (target 1.5 at most)\n",
                  l.c_str(), packets, static_cast<long long>(largest),
                  median(many[l][-largest]) / empty);
      if (series > 0)
        std::printf(
            "%-5s series of %d runs past a growth point, mean run against 0 records: %.2f "
            "(target 1.75 at most)\n",
            l.c_str(), series, median(seriesMean[l]) / empty);
      std::printf(
          "%-5s %d packets growing %lld records against their floor (0 records + growth floor): "
          "%.2f (target 1.5 at most)\n",
          l.c_str(), packets, static_cast<long long>(largest),
          median(many[l][largest]) / (empty + median(growthFloor)));
      std::printf("%-5s %d packets on 0 records against the floor: %.2f\n", l.c_str(), packets,
                  empty / floorTime);
      std::printf("%-5s one message, %lld against 0 records: %.2f (stays)\n", l.c_str(),
                  static_cast<long long>(largest), median(one[l][largest]) / median(one[l][0]));
      std::printf(
          "%-5s peak memory, %lld against 0 records: one message %.2f (stays), %d packets %.2f, "
          "with room %.2f\n",
          l.c_str(), static_cast<long long>(largest),
          static_cast<double>(onePeak[l][largest]) / static_cast<double>(onePeak[l][0]), packets,
          static_cast<double>(manyPeak[l][largest]) / static_cast<double>(manyPeak[l][0]),
          static_cast<double>(manyPeak[l][-largest]) / static_cast<double>(manyPeak[l][0]));
    }
  }
  // Lookups in this build's table, on copies of the databases.
  std::printf("\nlookups (this build; ns a lookup, batches of 64 prefetched keys)\n");
  std::map<int64_t, std::pair<double, double>> costs;
  // The floor of the largest: a pointer chase over as many bytes as its index has, taken in
  // every round between its lookups, so that both see the machine as it is then.
  size_t indexBytes = zoClass::dbformat::kSlotSize * static_cast<size_t>(grownSize(largest));
  std::vector<double> chase, chaseLarge, hitRatio, missRatio;
  for (int64_t n : sizes) {
    if (n <= 0) continue;
    fs::path copy = work / "lookup.";
    copyDurably(masters[n], copy);
    {
      MessageDb db(copy.c_str(), grownSize(n), 10000, kToday);
      lookupNs(db, false, n);  // warm: the pages of the index are read once
      lookupNs(db, true, n);
      std::vector<double> miss, hit;
      for (int r = 0; r < rounds; ++r) {
        miss.push_back(lookupNs(db, false, n));
        hit.push_back(lookupNs(db, true, n));
        if (n != largest) continue;
        chase.push_back(inChild([&] { return chaseNs(indexBytes, false); }));
        chaseLarge.push_back(inChild([&] { return chaseNs(indexBytes, true); }));
        hitRatio.push_back(hit.back() / chase.back());
        missRatio.push_back(miss.back() / chase.back());
      }
      costs[n] = {median(miss), median(hit)};
    }
    fs::remove(copy);
    std::printf("  %9lld records: miss %7.1f ns, hit %7.1f ns\n", static_cast<long long>(n),
                costs[n].first, costs[n].second);
  }
  std::printf("  one random access over %.0f MB: %.1f ns (small pages), %.1f ns (large pages)\n",
              static_cast<double>(indexBytes) / 1e6, median(chase), median(chaseLarge));
  std::printf(
      "lookup at %lld records against one random access (median of the rounds' ratios): hit "
      "%.2f (target 1.0 at most), miss %.2f\n",
      static_cast<long long>(largest), median(hitRatio), median(missRatio));
  if (keep || !reuse.empty())
    std::printf("work directory kept: %s\n", work.c_str());
  else
    fs::remove_all(work);
  return 0;
}

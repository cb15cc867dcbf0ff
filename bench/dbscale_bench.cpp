// What the size of the message database costs a run. Builds message databases of 0, 10^4,
// 10^6 and 10^7 records (each just under its growth point, as databases that grew by use are),
// then times whole runs of the built program on them: a run over an inbound of one message, and
// a run over an inbound of 317 packets of 100 messages, with the peak memory of each run; the
// floor for the large inbound (floorcopy: read, write a temporary file, flush, rename); and
// lookups that miss and that hit in each database, with the home slots of a packet's keys
// fetched ahead. Prints the medians and the ratios:
//
//   one message on the largest database against 10^4 records
//   317 packets on the largest database against an empty one, and against the floor
//   the same on the largest database given room for the run's messages: a database just
//   under its growth point grows in this run, and growing rewrites the whole index
//   peak memory of the runs
//   lookup cost on each size against 10^4 records
//
// With --compare OTHER_VAROK each run is timed for both programs, alternating within every
// round, so that two builds are measured side by side. --lookups times the lookups alone.
//
//   dbscale_bench [--full] [--rounds N] [--compare OTHER_VAROK] [--keep] [--lookups]
//
// Without --full (or VAROK_BENCH_FULL=1) the sizes are 0, 10^4 and 10^5 and the large inbound
// has 32 packets: short enough for every build. varok, mkpkt and floorcopy are taken from the
// directory of this program. The work directory is made under TMPDIR (default /tmp).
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
#include <string>
#include <vector>

#include "db/DData.h"
#include "db/zoHashTable.h"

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

// Nanoseconds a lookup, over batches of 64 keys whose home slots are fetched first.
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
    for (uint32_t k = b; k < b + batch; ++k) found += db.find(probes[k], out) != 0;
  }
  double ns =
      std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() /
      total;
  if (hits != (found == total)) std::fprintf(stderr, "dbscale_bench: lookups went wrong\n");
  return ns;
}

struct Program {
  std::string label;
  fs::path varok;
};

}  // namespace

int main(int argc, char** argv) {
  const char* env = std::getenv("VAROK_BENCH_FULL");
  bool full = env && *env && std::strcmp(env, "0") != 0;
  int rounds = 0;
  bool keep = false, lookupsOnly = false;
  fs::path bin = fs::canonical("/proc/self/exe").parent_path();
  std::vector<Program> programs = {{"this", bin / "varok"}};
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--full") == 0) {
      full = true;
    } else if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) {
      rounds = std::max(1, std::atoi(argv[++i]));
    } else if (std::strcmp(argv[i], "--lookups") == 0) {
      lookupsOnly = true;
    } else if (std::strcmp(argv[i], "--keep") == 0) {
      keep = true;
    } else if (std::strcmp(argv[i], "--compare") == 0 && i + 1 < argc) {
      programs.push_back({"other", fs::absolute(argv[++i])});
    } else {
      std::fprintf(stderr,
                   "usage: dbscale_bench [--full] [--rounds N] [--compare OTHER_VAROK] [--keep] "
                   "[--lookups]\n");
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
  fs::path work =
      fs::path(tmp && *tmp ? tmp : "/tmp") / ("varok-dbscale-" + std::to_string(getpid()));
  fs::remove_all(work);
  fs::create_directories(work);
  fs::path inbound = work / "inbound";
  {
    std::ofstream cfg(work / "varok.cfg");
    cfg << "PktDir " << inbound.string() << "\nDupeArea DUPES\nPktFrom 2:5020/9999\n"
        << "PktTo 2:5020/9999\nAddress 2:5020/9999\nDupeBase " << (work / "db").string() << "\nLog "
        << (work / "varok.log").string() << "\n";
  }
  auto mkInbound = [&](const fs::path& dir, int count, int messages, int seed) {
    sh(quoted(mkpkt) + " --inbound " + quoted(dir) + " --packets " + std::to_string(count) +
       " --messages " + std::to_string(messages) + " --dupes 0 --large 0 --seed " +
       std::to_string(seed) + " -f 2:5020/100 -t 2:5020/9999 >/dev/null");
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
  std::vector<double> floorTimes;
  int seed = 100;
  if (!lookupsOnly) {
    for (int r = 0; r < rounds; ++r) {
      for (int64_t n : sizes) {
        for (const Program& p : programs) {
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
    std::printf("  floor for the %d packets: %.1f ms\n\n", packets, floorTime * 1000);
    for (const Program& p : programs) {
      const std::string& l = p.label;
      std::printf("%-5s one message, %lld against 10000 records: %.2f (target 3 at most)\n",
                  l.c_str(), static_cast<long long>(largest),
                  median(one[l][largest]) / median(one[l][10000]));
      std::printf("%-5s %d packets, %lld against 0 records: %.2f (target 1.25 at most)\n",
                  l.c_str(), packets, static_cast<long long>(largest),
                  median(many[l][largest]) / median(many[l][0]));
      std::printf("%-5s %d packets, %lld with room against 0 records: %.2f (target 1.25 at most)\n",
                  l.c_str(), packets, static_cast<long long>(largest),
                  median(many[l][-largest]) / median(many[l][0]));
      std::printf("%-5s %d packets on 0 records against the floor: %.2f\n", l.c_str(), packets,
                  median(many[l][0]) / floorTime);
      std::printf(
          "%-5s peak memory, %lld against 0 records: one message %.2f, %d packets %.2f, with room "
          "%.2f\n",
          l.c_str(), static_cast<long long>(largest),
          static_cast<double>(onePeak[l][largest]) / static_cast<double>(onePeak[l][0]), packets,
          static_cast<double>(manyPeak[l][largest]) / static_cast<double>(manyPeak[l][0]),
          static_cast<double>(manyPeak[l][-largest]) / static_cast<double>(manyPeak[l][0]));
    }
  }
  // Lookups in this build's table, on copies of the databases.
  std::printf("\nlookups (this build; ns a lookup, batches of 64 prefetched keys)\n");
  std::map<int64_t, std::pair<double, double>> costs;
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
      }
      costs[n] = {median(miss), median(hit)};
    }
    fs::remove(copy);
    std::printf("  %9lld records: miss %7.1f ns, hit %7.1f ns\n", static_cast<long long>(n),
                costs[n].first, costs[n].second);
  }
  for (int64_t n : sizes) {
    if (n <= 10000) continue;
    std::printf(
        "lookup cost at %lld against 10000 records: miss %.2f, hit %.2f (target 1.25 at most)\n",
        static_cast<long long>(n), costs[n].first / costs[10000].first,
        costs[n].second / costs[10000].second);
  }
  if (keep)
    std::printf("work directory kept: %s\n", work.c_str());
  else
    fs::remove_all(work);
  return 0;
}

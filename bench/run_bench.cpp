// The whole run end to end: a generated inbound (500 packets of 100 messages, a third of them
// dupes, a few packets over 256 KiB) handled by the built program, against copying the same
// directory tree with cp -r. Prints the times (best of a few rounds, the file cache warm), the
// ratio and the messages per second. Then the poll cycle: a run over 1500 packets that an
// earlier run handled and left for the tosser, against a run over an empty directory.
//
//   run_bench [ROUNDS]    mkpkt and varok are taken from the directory of this program
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr int kPackets = 500;
constexpr int kMessages = 100;

int sh(const std::string& command) { return std::system(command.c_str()); }

std::string quoted(const fs::path& p) { return "'" + p.string() + "'"; }

double seconds(const std::string& command) {
  auto start = std::chrono::steady_clock::now();
  int rc = sh(command);
  double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (rc != 0) {
    std::fprintf(stderr, "run_bench: '%s' failed\n", command.c_str());
    std::exit(1);
  }
  return s;
}

uintmax_t treeBytes(const fs::path& dir) {
  uintmax_t total = 0;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.is_regular_file()) total += e.file_size();
  return total;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  fs::path bin = fs::canonical("/proc/self/exe").parent_path();
  fs::path varok = bin / "varok", mkpkt = bin / "mkpkt";
  if (!fs::exists(varok) || !fs::exists(mkpkt)) {
    std::fprintf(stderr, "run_bench: varok and mkpkt must be built beside %s\n", bin.c_str());
    return 1;
  }
  fs::path work = fs::temp_directory_path() / ("varok-bench-" + std::to_string(getpid()));
  fs::remove_all(work);
  fs::create_directories(work);
  fs::path master = work / "master", inbound = work / "inbound", copy = work / "copy";

  sh(quoted(mkpkt) + " --inbound " + quoted(master) + " --packets " + std::to_string(kPackets) +
     " --messages " + std::to_string(kMessages) +
     " --dupes 33 --large 3 --seed 1 -f 2:5020/100 -t 2:5020/9999 >/dev/null");
  uintmax_t bytes = treeBytes(master);
  size_t large = 0;
  for (const auto& e : fs::directory_iterator(master)) large += e.file_size() >= 262144;
  {
    std::ofstream cfg(work / "varok.cfg");
    cfg << "PktDir " << inbound.string() << "\nDupeArea DUPES\nPktFrom 2:5020/9999\n"
        << "PktTo 2:5020/9999\nAddress 2:5020/9999\nDupeBase " << (work / "db").string() << "\nLog "
        << (work / "varok.log").string() << "\n";
  }

  std::vector<double> copyTimes, runTimes;
  for (int r = 0; r < rounds; ++r) {
    fs::remove_all(copy);
    copyTimes.push_back(seconds("cp -r " + quoted(master) + " " + quoted(copy)));
    fs::remove_all(inbound);
    for (const char* f : {"db", "db.pdb", "db.sdb", "db.hpl", "db.jnl"}) fs::remove(work / f);
    sh("cp -r " + quoted(master) + " " + quoted(inbound));
    runTimes.push_back(seconds(quoted(varok) + " -q -c " + quoted(work / "varok.cfg")));
  }
  uintmax_t left = treeBytes(inbound);

  // The poll cycle: every packet already handled and left alone.
  fs::remove_all(inbound);
  for (const char* f : {"db", "db.pdb", "db.sdb", "db.hpl", "db.jnl"}) fs::remove(work / f);
  sh(quoted(mkpkt) + " --inbound " + quoted(inbound) +
     " --packets 1500 --messages 5 --dupes 10 --large 0 --seed 2 -f 2:5020/100 -t 2:5020/9999 "
     ">/dev/null");
  std::string runCommand = quoted(varok) + " -q -c " + quoted(work / "varok.cfg");
  seconds(runCommand);
  size_t handled = 0;
  for (const auto& e : fs::directory_iterator(inbound)) handled += e.path().extension() == ".pkt";
  std::vector<double> againTimes, emptyTimes;
  for (int r = 0; r < rounds; ++r) againTimes.push_back(seconds(runCommand));
  fs::path kept = work / "kept";
  fs::rename(inbound, kept);
  fs::create_directories(inbound);
  for (int r = 0; r < rounds; ++r) emptyTimes.push_back(seconds(runCommand));
  fs::remove_all(work);

  double cp = *std::min_element(copyTimes.begin(), copyTimes.end());
  double run = *std::min_element(runTimes.begin(), runTimes.end());
  double messages = static_cast<double>(kPackets) * kMessages;
  std::printf("inbound: %d packets (%zu of 256 KiB and more), %.0f messages, %.1f MiB\n", kPackets,
              large, messages, static_cast<double>(bytes) / (1 << 20));
  std::printf("cp -r:   %8.1f ms (best of %d)\n", cp * 1000, rounds);
  std::printf("varok:   %8.1f ms (best of %d); %.2f times the copy\n", run * 1000, rounds,
              run / cp);
  std::printf("         %8.0f messages/s, %.1f MiB/s; %.1f MiB left in the inbound\n",
              messages / run, static_cast<double>(bytes) / (1 << 20) / run,
              static_cast<double>(left) / (1 << 20));
  std::sort(againTimes.begin(), againTimes.end());
  std::sort(emptyTimes.begin(), emptyTimes.end());
  double again = againTimes[againTimes.size() / 2], empty = emptyTimes[emptyTimes.size() / 2];
  std::printf("again:   %8.1f ms (median of %d) over %zu packets left for the tosser\n",
              again * 1000, rounds, handled);
  std::printf("empty:   %8.1f ms (median of %d) over an empty directory; %.1f us a packet left\n",
              empty * 1000, rounds,
              (again - empty) * 1e6 / static_cast<double>(handled ? handled : 1));
  return 0;
}

// Read-only views of files with mmap(2). Another process can cut a mapped file short (the
// program's lock is advisory); touching a page that is gone then raises SIGBUS. The handler
// below puts a page of zero bytes in its place and marks the view as cut, so the access goes
// on and the owner of the view finds out when it next asks cut().
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstring>

#include "platform/platform.h"
#include "platform/posix/signals.h"

namespace zoClass::platform {

namespace {

// The views a fault is checked against; a handler reads them, so they are atomics in a fixed
// table. More views at once than this are simply not mapped (the caller reads the file).
struct Region {
  std::atomic<bool> taken{false};
  std::atomic<uintptr_t> begin{0};
  std::atomic<uintptr_t> end{0};
  std::atomic<bool> cut{false};
};
constexpr int kRegions = 32;
Region regions[kRegions];
std::atomic<uintptr_t> pageSize{4096};
std::atomic<bool> handlerInstalled{false};
struct sigaction previous;  // the handler before ours, which gets every other SIGBUS

void onBusError(int sig, siginfo_t* info, void* context) {
  if (recoverMappedFault(info->si_addr)) return;
  if (previous.sa_flags & SA_SIGINFO) {
    previous.sa_sigaction(sig, info, context);
    return;
  }
  if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN) {
    previous.sa_handler(sig);
    return;
  }
  // The default action, taken when the access faults again.
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = SIG_DFL;
  sigemptyset(&sa.sa_mask);
  sigaction(sig, &sa, nullptr);
}

// The handler of the views, in front of whatever handled SIGBUS before. (The program's
// dispatcher, installed at start-up, asks recoverMappedFault first too, so either may come
// last.)
void installHandler() {
  if (handlerInstalled.exchange(true)) return;
  if (sigaction(SIGBUS, nullptr, &previous) != 0) return;
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_sigaction = onBusError;
  sa.sa_flags = SA_SIGINFO | SA_RESTART;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGBUS, &sa, nullptr);
}

}  // namespace

void adviseLargePages(void* p, size_t length) {
#ifdef MADV_HUGEPAGE
  // Only whole large pages inside the block can be given; smaller blocks are not worth it.
  constexpr uintptr_t kLarge = uintptr_t{2} << 20;
  if (length < 4 * kLarge) return;
  auto begin = (reinterpret_cast<uintptr_t>(p) + kLarge - 1) & ~(kLarge - 1);
  auto end = (reinterpret_cast<uintptr_t>(p) + length) & ~(kLarge - 1);
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
  (void)p;
  (void)length;
#endif
}

bool recoverMappedFault(void* address) {
  auto at = reinterpret_cast<uintptr_t>(address);
  for (Region& r : regions) {
    if (!r.taken.load() || at < r.begin.load() || at >= r.end.load()) continue;
    uintptr_t page = at & ~(pageSize.load() - 1);
    // Writable, so that a store through a view made writable goes on as a read does.
    void* zero = mmap(reinterpret_cast<void*>(page), pageSize.load(), PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
    if (zero == MAP_FAILED) return false;
    r.cut.store(true);
    return true;
  }
  return false;
}

FileView FileView::map(std::FILE* f, uint64_t length, bool forUpdate) {
  FileView view;
  if (!f || length == 0 || length > SIZE_MAX) return view;
  int slot = -1;
  for (int k = 0; k < kRegions && slot < 0; ++k) {
    bool expected = false;
    if (regions[k].taken.compare_exchange_strong(expected, true)) slot = k;
  }
  if (slot < 0) return view;
  long page = sysconf(_SC_PAGESIZE);
  if (page > 0) pageSize.store(static_cast<uintptr_t>(page));
  installHandler();
  int flags = fcntl(fileno(f), F_GETFL);
  bool writable = forUpdate && flags >= 0 && (flags & O_ACCMODE) == O_RDWR;
  void* p = mmap(nullptr, static_cast<size_t>(length),
                 writable ? PROT_READ | PROT_WRITE : PROT_READ, MAP_SHARED, fileno(f), 0);
  if (p == MAP_FAILED) {
    regions[slot].taken.store(false);
    return view;
  }
  Region& r = regions[slot];
  r.cut.store(false);
  r.begin.store(reinterpret_cast<uintptr_t>(p));
  r.end.store(reinterpret_cast<uintptr_t>(p) + static_cast<uintptr_t>(length));
  // Looked at where lookups fall: nothing is read ahead, and letting go of the view does no
  // ageing work for each page it reached.
  madvise(p, static_cast<size_t>(length), MADV_RANDOM);
  view.data_ = static_cast<const uint8_t*>(p);
  view.size_ = length;
  view.writable_ = writable;
  view.region_ = slot;
  return view;
}

bool FileView::cut() const { return region_ >= 0 && regions[region_].cut.load(); }

void FileView::release() {
  if (!data_) return;
  munmap(const_cast<uint8_t*>(data_), static_cast<size_t>(size_));
  Region& r = regions[region_];
  r.end.store(0);
  r.begin.store(0);
  r.cut.store(false);
  r.taken.store(false);
  data_ = nullptr;
  size_ = 0;
  writable_ = false;
  region_ = -1;
}

}  // namespace zoClass::platform

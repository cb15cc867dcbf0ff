// Helpers shared by the fuzz targets: one private scratch directory per process, plain file
// writes and reads, and a check that stops the fuzzer with a message when an invariant fails.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <system_error>

namespace fuzzsupport {

// Stops the run with a report: libFuzzer takes the abort as a crash and keeps the input.
[[noreturn]] inline void fail(const char* what, const char* file, int line) {
  std::fprintf(stderr, "fuzz check failed at %s:%d: %s\n", file, line, what);
  std::abort();
}

#define FUZZ_CHECK(cond)                                         \
  do {                                                           \
    if (!(cond)) ::fuzzsupport::fail(#cond, __FILE__, __LINE__); \
  } while (0)

// A fresh directory under the system temporary directory (TMPDIR), made on first use and
// removed with its contents when the process ends normally. Its files are reused from one
// input to the next.
class ScratchDir {
 public:
  static ScratchDir& get() {
    static ScratchDir dir;
    return dir;
  }
  const std::string& path() const { return path_; }
  std::string file(const char* name) const { return path_ + "/" + name; }

  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

 private:
  ScratchDir() {
    namespace fs = std::filesystem;
    std::random_device seed;
    std::mt19937_64 random((static_cast<uint64_t>(seed()) << 32) ^ seed());
    fs::path base = fs::temp_directory_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
      char name[40];
      std::snprintf(name, sizeof name, "varok-fuzz-%016llx",
                    static_cast<unsigned long long>(random()));
      std::error_code ec;
      if (fs::create_directory(base / name, ec)) {
        fs::permissions(base / name, fs::perms::owner_all, fs::perm_options::replace, ec);
        path_ = (base / name).string();
        return;
      }
    }
    std::fprintf(stderr, "cannot make a scratch directory under %s\n", base.string().c_str());
    std::abort();
  }
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }

  std::string path_;
};

// Writes over the file in place and cuts it to size: the pages of the last input's file are
// used again instead of being freed and made anew (a streamed packet is a quarter of a megabyte
// every input).
inline void writeFile(const std::string& path, const void* data, size_t size) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) fail(("cannot write " + path).c_str(), __FILE__, __LINE__);
  const char* p = static_cast<const char*>(data);
  for (size_t done = 0; done < size;) {
    ssize_t n = ::pwrite(fd, p + done, size - done, static_cast<off_t>(done));
    if (n <= 0) fail(("cannot write " + path).c_str(), __FILE__, __LINE__);
    done += static_cast<size_t>(n);
  }
  if (::ftruncate(fd, static_cast<off_t>(size)) != 0 || ::close(fd) != 0)
    fail(("cannot write " + path).c_str(), __FILE__, __LINE__);
}

inline void writeFile(const std::string& path, const std::string& data) {
  writeFile(path, data.data(), data.size());
}

// The whole file; an empty text when it cannot be opened.
inline std::string readFile(const std::string& path, bool* opened = nullptr) {
  std::string out;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (opened) *opened = f != nullptr;
  if (!f) return out;
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  std::fclose(f);
  return out;
}

// The whole file into out, whose room is kept; out is empty when the file cannot be opened.
// Only the file's length is made room for: filling all the kept room first would cost a
// quarter of a megabyte for every small file after a streamed one.
inline void readFileInto(const std::string& path, std::string& out) {
  out.clear();
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return;
  long length = std::fseek(f, 0, SEEK_END) == 0 ? std::ftell(f) : -1;
  if (length < 0 || std::fseek(f, 0, SEEK_SET) != 0) length = 0;
  // One byte more than the length, so that a file that grew is seen whole below.
  out.resize(static_cast<size_t>(length) + 1);
  size_t n = std::fread(out.data(), 1, out.size(), f);
  out.resize(n);
  for (char buf[4096]; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) out.append(buf, n);
  std::fclose(f);
}

inline bool exists(const std::string& path) {
  std::error_code ec;
  return std::filesystem::exists(path, ec);
}

inline void removeFile(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove(path, ec);
}

// The number of entries in a directory.
inline size_t entryCount(const std::string& dir) {
  std::error_code ec;
  size_t n = 0;
  for (auto it = std::filesystem::directory_iterator(dir, ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
    ++n;
  return n;
}

}  // namespace fuzzsupport

// floorcopy: the least a run must do to leave every packet of an inbound safely on the disk
// after changing it, as a floor for bench/durability.sh to time the program against. Every
// packet (a file named with eight characters, a dot and "pkt", any case) is read whole, written
// to a temporary file beside it, that file is flushed with fdatasync and renamed over the
// packet; the directory is flushed with fsync once at the end.
//
//   floorcopy DIR...
#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

bool isPacketName(const char* name) {
  return std::strlen(name) == 12 && name[8] == '.' && strcasecmp(name + 9, "pkt") == 0 &&
         name[0] != '.';
}

bool fail(const std::string& what) {
  std::fprintf(stderr, "floorcopy: %s: %s\n", what.c_str(), std::strerror(errno));
  return false;
}

bool readAll(const std::string& path, std::vector<char>& data) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(path);
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    ::close(fd);
    return fail(path);
  }
  data.resize(static_cast<size_t>(st.st_size));
  size_t got = 0;
  while (got < data.size()) {
    ssize_t n = ::read(fd, data.data() + got, data.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ::close(fd);
      return fail(path);
    }
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  return true;
}

bool writeSafely(const std::string& dir, const std::string& name, const std::vector<char>& data) {
  std::string target = dir + "/" + name;
  std::string temp = dir + "/.floor-" + name + ".tmp";
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return fail(temp);
  size_t put = 0;
  while (put < data.size()) {
    ssize_t n = ::write(fd, data.data() + put, data.size() - put);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ::close(fd);
      return fail(temp);
    }
    put += static_cast<size_t>(n);
  }
  if (::fdatasync(fd) != 0) {
    ::close(fd);
    return fail(temp);
  }
  if (::close(fd) != 0) return fail(temp);
  if (::rename(temp.c_str(), target.c_str()) != 0) return fail(target);
  return true;
}

bool copyDir(const std::string& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return fail(dir);
  std::vector<std::string> names;
  while (dirent* e = ::readdir(d))
    if (isPacketName(e->d_name)) names.emplace_back(e->d_name);
  ::closedir(d);
  std::vector<char> data;
  for (const auto& name : names) {
    if (!readAll(dir + "/" + name, data) || !writeSafely(dir, name, data)) return false;
  }
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail(dir);
  bool ok = ::fsync(fd) == 0 || fail(dir);
  ::close(fd);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: floorcopy DIR...\n");
    return 2;
  }
  for (int i = 1; i < argc; ++i)
    if (!copyDir(argv[i])) return 1;
  return 0;
}

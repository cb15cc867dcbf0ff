// The running program's own file, as the system reports it.
#include <limits.h>
#include <unistd.h>

#include <string>

#include "platform/platform.h"

namespace zoClass::platform {

std::string programPath(const char* argv0) {
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf);
  if (n > 0 && static_cast<size_t>(n) < sizeof buf) {
    std::string path(buf, static_cast<size_t>(n));
    // A program file replaced while it runs is reported with this mark; its name is still the
    // place of the configuration and the databases.
    const std::string deleted = " (deleted)";
    if (path.size() > deleted.size() &&
        path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0 &&
        access(path.c_str(), F_OK) != 0)
      path.erase(path.size() - deleted.size());
    return path;
  }
  return fullPath(argv0);
}

}  // namespace zoClass::platform

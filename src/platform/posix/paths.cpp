// Path conventions of POSIX: '/' is added, both '/' and '\' are accepted, no drives.
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/platform.h"

namespace zoClass::platform {

char separator() { return '/'; }
const char* textLineEnd() { return "\n"; }
bool hasDrives() { return false; }

namespace {

// Joins an absolute path lexically: "." dropped, ".." takes one part back.
std::string normalise(const std::string& path) {
  std::vector<std::string> parts;
  std::string part;
  auto flush = [&] {
    if (part.empty() || part == ".") {
    } else if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else {
      parts.push_back(part);
    }
    part.clear();
  };
  for (char c : path) {
    if (isSeparator(c))
      flush();
    else
      part += c;
  }
  flush();
  std::string out;
  for (const auto& p : parts) out += "/" + p;
  return out.empty() ? "/" : out;
}

}  // namespace

std::string fullPath(const char* path) {
  if (!path || !*path) return std::string();
  std::string p(path);
  for (char& c : p)
    if (c == '\\') c = '/';
  if (p[0] != '/') {
    char cwd[PATH_MAX];
    if (!getcwd(cwd, sizeof cwd)) return std::string();
    p = std::string(cwd) + "/" + p;
  }
  p = normalise(p);
  char resolved[PATH_MAX];
  if (realpath(p.c_str(), resolved)) return resolved;
  // The last part may not exist yet: resolve its directory and append the name.
  size_t slash = p.rfind('/');
  std::string dir = slash == 0 ? "/" : p.substr(0, slash);
  std::string name = p.substr(slash + 1);
  if (realpath(dir.c_str(), resolved)) {
    std::string out(resolved);
    if (out.back() != '/') out += '/';
    return out + name;
  }
  return p;
}

}  // namespace zoClass::platform

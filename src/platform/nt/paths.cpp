// Path conventions of Windows NT: '\' is added, both '\' and '/' are accepted, "X:" is a drive.
#include <windows.h>

#include <string>

#include "platform/platform.h"

namespace zoClass::platform {

char separator() { return '\\'; }
const char* textLineEnd() { return "\r\n"; }
bool hasDrives() { return true; }

// GetFullPathName works on the text alone (the last part need not exist): it puts the current
// drive and directory before a relative path, takes "." and ".." out and turns '/' into '\'.
std::string fullPath(const char* path) {
  if (!path || !*path) return std::string();
  DWORD n = GetFullPathNameA(path, 0, nullptr, nullptr);
  if (n == 0) return std::string();
  std::string buf(n, '\0');
  DWORD got = GetFullPathNameA(path, n, buf.data(), nullptr);
  if (got == 0 || got >= n) return std::string();
  buf.resize(got);
  return buf;
}

}  // namespace zoClass::platform

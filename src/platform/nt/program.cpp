// The running program's own file, as the system reports it.
#include <windows.h>

#include <string>

#include "platform/platform.h"

namespace zoClass::platform {

std::string programPath(const char* argv0) {
  std::string buf(MAX_PATH, '\0');
  for (;;) {
    DWORD n = GetModuleFileNameA(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) break;
    if (n < buf.size()) {
      buf.resize(n);
      return buf;
    }
    if (buf.size() >= 32768) break;
    buf.resize(buf.size() * 2);
  }
  return fullPath(argv0);
}

}  // namespace zoClass::platform

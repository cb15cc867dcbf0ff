/*
 * Formats the program's own error message and turns a path and error number into the separate
 * cause text that withCause can attach.
 */
#include "lib/dupeEx.h"

#include <cerrno>
#include <cstdarg>
#include <cstring>

#include "lib/SafeFile.h"
#include "platform/platform.h"

namespace GrandVarok {

dupeEx::dupeEx(const char* fmt, ...) : zoExcept(nullptr, nullptr, nullptr) {
  va_list args;
  va_start(args, fmt);
  setText1(zoClass::vformatText(1024, fmt, args));
  va_end(args);
}

const char* dupeEx::what() const { return text1(); }

std::string fileCause(const std::string& path, int errNum) {
  namespace platform = zoClass::platform;
  if (platform::isHeldError(errNum)) return path + ": in use by another run";
  if (errNum == ENOENT) {
    // Say which is missing: the file, or the directory it would be in.
    std::string dir = zoClass::SafeFile::directoryOf(path);
    // For "a/b.txt" without directory "a" this gives "a: no such directory"; when "a" exists,
    // strerror's line below names the file.
    if (!platform::isDirectory(dir.c_str())) return dir + ": no such directory";
  }
  if (errNum == platform::kErrNotAFile) return path + ": not a regular file";
  // Without this, strerror(0) would append a success text to an error.
  if (errNum == 0) return path;
  return path + ": " + std::strerror(errNum);
}

}  // namespace GrandVarok

/*
 * Replaces a file by filling a temporary sibling and renaming it over the target. The constructor
 * opens the sibling, callers fill it through file(), and commit() syncs, closes and renames in
 * that order; done_ then keeps the destructor from cleaning up. write() runs the whole sequence
 * for a string, but only after holds() has failed to find those bytes in the target.
 */
#include "lib/SafeFile.h"

#include <cerrno>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "lib/zoExcept.h"
#include "platform/platform.h"

namespace zoClass {

// target has been moved from, so temp_ is built from target_, which must stay declared before it.
SafeFile::SafeFile(std::string target) : target_(std::move(target)), temp_(tempPathFor(target_)) {
  platform::removeFile(temp_.c_str());
  try {
    file_ = zoFile(temp_.c_str(), "wb", "rw");
  } catch (const zoExcStream&) {
    // Created, perhaps, before the open failed (a disk that refused to make it empty).
    platform::removeFile(temp_.c_str());
    throw;
  }
}

SafeFile::~SafeFile() {
  if (done_) return;
  file_.close();
  platform::removeFile(temp_.c_str());
}

bool SafeFile::sameContent(const std::string& a, const std::string& b) {
  platform::FileIdentity ia, ib;
  if (!platform::fileIdentity(a.c_str(), &ia) || !platform::fileIdentity(b.c_str(), &ib) ||
      ia.size != ib.size)
    return false;
  try {
    zoFile fa(a.c_str(), "rb"), fb(b.c_str(), "rb");
    std::vector<char> x(65536), y(65536);
    for (;;) {
      size_t n = fa.read(x.data(), x.size());
      if (fb.read(y.data(), y.size()) != n || std::memcmp(x.data(), y.data(), n) != 0) return false;
      // A short read marks the end: two equal files of 65536 bytes match in full, then both read 0
      // and give true.
      if (n < x.size()) return true;
    }
  } catch (const zoExcept&) {
    return false;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

bool SafeFile::holds(const std::string& target, const std::string& bytes) {
  platform::FileIdentity id;
  if (!platform::fileIdentity(target.c_str(), &id) || id.size != bytes.size()) return false;
  try {
    zoFile in(target.c_str(), "rb");
    // One byte of extra room exposes a file that grew after the size check: the count read then
    // exceeds bytes.size().
    std::string held(bytes.size() + 1, '\0');
    return in.read(held.data(), held.size()) == bytes.size() &&
           std::memcmp(held.data(), bytes.data(), bytes.size()) == 0;
  } catch (const zoExcept&) {
    return false;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

void SafeFile::commit(bool syncDirectory) {
  file_.sync();
  file_.close();
  if (platform::replaceFile(temp_.c_str(), target_.c_str()) != 0)
    throw zoExcStream(zoExcStream::kWrite, errno);
  done_ = true;
  if (syncDirectory && !platform::syncDirectory(directoryOf(target_).c_str()))
    throw zoExcStream(zoExcStream::kWrite, errno ? errno : EIO);
}

std::string SafeFile::directoryOf(const std::string& path) {
  size_t slash = path.find_last_of("/\\");
  if (slash == std::string::npos) return ".";
  // "/name" gives "/", not an empty path.
  if (slash == 0) return path.substr(0, 1);
  return path.substr(0, slash);
}

std::string SafeFile::tempPathFor(const std::string& target) {
  size_t slash = target.find_last_of("/\\");
  std::string dir = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
  std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
  // "out/a.txt" becomes "out/.varok-a.txt.tmp"; sharing the directory spares the rename from
  // crossing file systems.
  return dir + ".varok-" + name + ".tmp";
}

void SafeFile::write(const std::string& target, const std::string& bytes) {
  if (holds(target, bytes)) return;  // not even a temporary file is made beside it
  SafeFile out(target);
  if (!bytes.empty()) {
    // Cleared so that a short write that sets no errno reports EIO, not a stale reason.
    errno = 0;
    if (out.file().write(bytes.data(), bytes.size()) != bytes.size())
      throw zoExcStream(zoExcStream::kWrite, errno ? errno : EIO);
  }
  out.commit();
}

}  // namespace zoClass

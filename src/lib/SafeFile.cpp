#include "lib/SafeFile.h"

#include <cerrno>
#include <utility>

#include "lib/zoExcept.h"
#include "platform/platform.h"

namespace zoClass {

SafeFile::SafeFile(std::string target) : target_(std::move(target)), temp_(tempPathFor(target_)) {
  platform::removeFile(temp_.c_str());
  file_ = zoFile(temp_.c_str(), "wb", "rw");
}

SafeFile::~SafeFile() {
  if (done_) return;
  file_.close();
  platform::removeFile(temp_.c_str());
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
  if (slash == 0) return path.substr(0, 1);
  return path.substr(0, slash);
}

std::string SafeFile::tempPathFor(const std::string& target) {
  size_t slash = target.find_last_of("/\\");
  std::string dir = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
  std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
  return dir + ".varok-" + name + ".tmp";
}

void SafeFile::write(const std::string& target, const std::string& bytes) {
  SafeFile out(target);
  if (!bytes.empty()) {
    errno = 0;
    if (out.file().write(bytes.data(), bytes.size()) != bytes.size())
      throw zoExcStream(zoExcStream::kWrite, errno ? errno : EIO);
  }
  out.commit();
}

}  // namespace zoClass

// A file that others read, created or replaced safely: written under a temporary name beside
// it, its data put on the disk, renamed into place (which replaces a link under the name
// instead of following it), and the directory flushed. A kill or a power cut at any moment
// leaves either the old file (or none) or the whole new one, never an empty or torn one.
#pragma once

#include <string>

#include "lib/zoFile.h"

namespace zoClass {

class SafeFile {
 public:
  // Creates the temporary file for target (".varok-NAME.tmp" in target's directory; a leftover
  // of that name is removed first). Throws zoExcStream when it cannot be created.
  explicit SafeFile(std::string target);
  // Without commit(): the temporary file is removed, the target stays as it was.
  ~SafeFile();
  SafeFile(const SafeFile&) = delete;
  SafeFile& operator=(const SafeFile&) = delete;

  zoFile& file() { return file_; }
  const std::string& tempPath() const { return temp_; }

  // Puts the data on the disk and renames the file into place; with syncDirectory, also
  // flushes the directory (callers that put several files into one directory flush it once
  // themselves). Throws zoExcStream; the target then stays as it was.
  void commit(bool syncDirectory = true);

  // The temporary name used for target.
  static std::string tempPathFor(const std::string& target);
  // The directory part of path ("." when it has none).
  static std::string directoryOf(const std::string& path);
  // Writes bytes as the whole new content of target; nothing when it holds them already, so
  // that a run that finds nothing new changes no file.
  static void write(const std::string& target, const std::string& bytes);
  // Both files can be read and hold the same bytes.
  static bool sameContent(const std::string& a, const std::string& b);
  // target can be read and holds exactly bytes.
  static bool holds(const std::string& target, const std::string& bytes);

 private:
  std::string target_;
  std::string temp_;
  zoFile file_;
  bool done_ = false;
};

}  // namespace zoClass

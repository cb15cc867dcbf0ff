/*
 * Holds the file helpers that use only the standard library and so serve POSIX and NT alike. Reads
 * and writes go through readFile and the string form of writeFile, both in binary, so bytes reach
 * a test unchanged; readText then folds line ends on top of that. Directory clean-up reports no
 * errors through exceptions in the TempDir destructor, while listDir and removeEntries let them
 * through.
 */
#include "support/TestSupport.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

namespace testsupport {

namespace fs = std::filesystem;

std::string errnoText(int err) { return std::strerror(err); }

void makeReadOnly(const std::string& path) {
  fs::permissions(path, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
}

TempDir::~TempDir() {
  std::error_code ec;
  fs::remove_all(path_, ec);
  if (!ec && !fs::exists(path_, ec)) return;
  // Give back write permission so that read-only test files and folders can be removed. Only
  // when it is needed: a pass over thousands of files is slow where file calls are costly.
  ec.clear();
  // The body adds the permissions before increment steps into a directory, so a locked folder is
  // opened up before its contents are listed.
  for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::end(it);
       it.increment(ec))
    fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(path_, ec);
}

std::string TempDir::file(const std::string& name) const { return path_ + kSeparator + name; }

void writeFile(const std::string& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

void writeFile(const std::string& path, const Bytes& data) {
  writeFile(path, std::string(data.begin(), data.end()));
}

std::string readFile(const std::string& path) {
  // A file that cannot be opened gives an empty string, just as an empty file does.
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string readText(const std::string& path) {
  std::string text = readFile(path), out;
  // Only a CR directly before LF is dropped: "a\r\nb\r" becomes "a\nb\r".
  for (size_t i = 0; i < text.size(); ++i)
    if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) out += text[i];
  return out;
}

Bytes readBytes(const std::string& path) {
  std::string s = readFile(path);
  return Bytes(s.begin(), s.end());
}

bool fileExists(const std::string& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

void makeDir(const std::string& path) { fs::create_directories(path); }

std::vector<std::string> listDir(const std::string& path) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(path)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

void removeEntries(const std::string& dir, const std::string& prefix, const std::string& suffix) {
  // The size test keeps prefix and suffix from sharing characters ("ab" and "bc" do not match
  // "abc") and the subtraction below from wrapping.
  for (const auto& name : listDir(dir))
    if (name.size() >= prefix.size() + suffix.size() && name.rfind(prefix, 0) == 0 &&
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
      fs::remove_all(fs::path(dir) / name);
}

std::string maskLogDates(const std::string& log) {
  std::string out;
  size_t pos = 0;
  while (pos < log.size()) {
    size_t end = log.find('\n', pos);
    std::string line = log.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
    // A bare "---- " is exactly 5 characters long and stays as it is.
    if (line.rfind("---- ", 0) == 0 && line.size() > 5) line = "---- <date>";
    if (line.rfind("  Total time ", 0) == 0) line = "  Total time      <n> s";
    out += line;
    // A last line without '\n' gets none added.
    if (end == std::string::npos) break;
    out += '\n';
    pos = end + 1;
  }
  return out;
}

}  // namespace testsupport

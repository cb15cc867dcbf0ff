// Directory search and the current directory on Windows NT. The search is FindFirstFile over
// "dir\*", read whole before a walk goes through it, in the order the file system gives (NTFS
// sorts by name, FAT keeps the order of creation). The current directory is saved as a full path
// with its drive.
#include <direct.h>
#include <windows.h>

#include <cctype>
#include <cerrno>

#include "platform/nt/errors.h"
#include "platform/platform.h"

namespace zoClass::platform {

namespace {

// FILETIME counts 100 ns steps since 1601; time_t seconds since 1970.
std::time_t toTimeT(const FILETIME& ft) {
  ULARGE_INTEGER v;
  v.LowPart = ft.dwLowDateTime;
  v.HighPart = ft.dwHighDateTime;
  const unsigned long long kEpochDiff = 116444736000000000ull;
  if (v.QuadPart < kEpochDiff) return 0;
  return static_cast<std::time_t>((v.QuadPart - kEpochDiff) / 10000000ull);
}

DirEntry makeEntry(const WIN32_FIND_DATAA& fd) {
  DirEntry entry;
  entry.name = fd.cFileName;
  DWORD a = fd.dwFileAttributes;
  entry.attrib = a & (kAttrReadOnly | kAttrHidden | kAttrSystem | kAttrDirectory | kAttrArchive);
  entry.regular = !(a & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE));
  if (entry.regular) entry.size = (static_cast<uint64_t>(fd.nFileSizeHigh) << 32) | fd.nFileSizeLow;
  entry.mtime = toTimeT(fd.ftLastWriteTime);
  return entry;
}

}  // namespace

bool listDirectory(const char* dir, std::vector<DirEntry>* out, int* err) {
  return listDirectory(dir, out, err, nullptr, nullptr);
}

// The search gives each entry's status with its name: a filter saves only the entries.
bool listDirectoryKinds(const char* dir, std::vector<DirEntry>* out, int* err, NameFilter keep,
                        void* user) {
  return listDirectory(dir, out, err, keep, user);
}

bool listDirectory(const char* dir, std::vector<DirEntry>* out, int* err, NameFilter keep,
                   void* user) {
  out->clear();
  std::string pattern = dir && *dir ? dir : ".";
  char last = pattern.back();
  if (last != '\\' && last != '/' && last != ':') pattern += '\\';
  pattern += '*';
  WIN32_FIND_DATAA fd;
  HANDLE h = FindFirstFileA(pattern.c_str(), &fd);
  if (h == INVALID_HANDLE_VALUE) {
    DWORD code = GetLastError();
    // An empty drive root has not even "." to report.
    if (code == ERROR_FILE_NOT_FOUND) {
      if (err) *err = 0;
      return true;
    }
    if (err) *err = errnoFromWin32(code);
    return false;
  }
  do {
    const char* name = fd.cFileName;
    if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
    if (keep && !keep(name, user)) continue;
    out->push_back(makeEntry(fd));
  } while (FindNextFileA(h, &fd));
  DWORD code = GetLastError();
  FindClose(h);
  if (code != ERROR_NO_MORE_FILES) {
    out->clear();
    if (err) *err = errnoFromWin32(code);
    return false;
  }
  if (err) *err = 0;
  return true;
}

SavedDirectory::SavedDirectory() {
  DWORD n = GetCurrentDirectoryA(0, nullptr);
  if (n == 0) return;
  std::string buf(n, '\0');
  DWORD got = GetCurrentDirectoryA(n, buf.data());
  if (got == 0 || got >= n) return;
  buf.resize(got);
  path_ = buf;
  saved_ = true;
}

// Returning to the saved path returns to its drive too.
SavedDirectory::~SavedDirectory() {
  if (saved_) SetCurrentDirectoryA(path_.c_str());
}

bool SavedDirectory::saved() const { return saved_; }

// A change that fails leaves the current directory as it was, its drive included.
bool changeDirectory(const char* path) {
  if (!path || !*path) return false;
  if (std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':') {
    // The drive first: "X:" alone is that drive's own current directory.
    char before[MAX_PATH + 1];
    DWORD saved = GetCurrentDirectoryA(sizeof before, before);
    int drive = std::toupper(static_cast<unsigned char>(path[0])) - 'A' + 1;
    if (_chdrive(drive) != 0 || _getdrive() != drive) return false;
    if (path[2] == '\0' || SetCurrentDirectoryA(path)) return true;
    setErrnoFromLastError();
    int err = errno;
    if (saved > 0 && saved < sizeof before) SetCurrentDirectoryA(before);
    errno = err;
    return false;
  }
  if (SetCurrentDirectoryA(path)) return true;
  setErrnoFromLastError();
  return false;
}

}  // namespace zoClass::platform

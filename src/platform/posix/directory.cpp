// Directory listing and the current directory on POSIX. A listing is read whole and sorted, so a
// walk sees the same order on every run and is not disturbed when its callback renames or
// deletes entries of the directory being walked.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "platform/platform.h"

namespace zoClass::platform {

namespace {

DirEntry makeEntry(int dirFd, const char* name) {
  DirEntry entry;
  entry.name = name;
  if (name[0] == '.') entry.attrib |= kAttrHidden;
  struct stat st;
  if (::fstatat(dirFd, name, &st, 0) == 0) {
    if (S_ISDIR(st.st_mode)) entry.attrib |= kAttrDirectory;
    if (S_ISREG(st.st_mode)) {
      entry.regular = true;
      entry.attrib |= kAttrArchive;
      entry.size = static_cast<uint64_t>(st.st_size);
    }
    // The mode bits alone decide, so root sees the same attribute as everybody else.
    if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) entry.attrib |= kAttrReadOnly;
    entry.mtime = st.st_mtime;
  } else if (::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
    // A dangling symlink (or one we may not follow): neither file nor directory.
    entry.mtime = st.st_mtime;
  }
  return entry;
}

}  // namespace

bool listDirectory(const char* dir, std::vector<DirEntry>* out, int* err) {
  return listDirectory(dir, out, err, nullptr, nullptr);
}

namespace {

// The kind of entry e from the directory itself, where the file system keeps it there.
bool entryFromKind(const struct dirent* e, DirEntry* entry) {
  switch (e->d_type) {
    case DT_REG:
      entry->regular = true;
      entry->attrib |= kAttrArchive;
      break;
    case DT_DIR:
      entry->attrib |= kAttrDirectory;
      break;
    case DT_FIFO:
    case DT_SOCK:
    case DT_CHR:
    case DT_BLK:
      break;
    default:  // a symbolic link is followed by a status call; an unknown kind is asked for
      return false;
  }
  entry->name = e->d_name;
  if (e->d_name[0] == '.') entry->attrib |= kAttrHidden;
  return true;
}

bool list(const char* dir, std::vector<DirEntry>* out, int* err, NameFilter keep, void* user,
          bool kindsOnly) {
  out->clear();
  DIR* d = ::opendir(dir && *dir ? dir : ".");
  if (!d) {
    if (err) *err = errno;
    return false;
  }
  int fd = ::dirfd(d);
  for (;;) {
    errno = 0;
    struct dirent* e = ::readdir(d);
    if (!e) {
      int readErr = errno;
      ::closedir(d);
      if (readErr != 0) {
        out->clear();
        if (err) *err = readErr;
        return false;
      }
      break;
    }
    const char* name = e->d_name;
    if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
    if (keep && !keep(name, user)) continue;
    DirEntry entry;
    if (kindsOnly && entryFromKind(e, &entry))
      out->push_back(std::move(entry));
    else
      out->push_back(makeEntry(fd, name));
  }
  // std::string compares as unsigned bytes: the byte order of the names.
  std::sort(out->begin(), out->end(),
            [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  if (err) *err = 0;
  return true;
}

}  // namespace

bool listDirectory(const char* dir, std::vector<DirEntry>* out, int* err, NameFilter keep,
                   void* user) {
  return list(dir, out, err, keep, user, false);
}

bool listDirectoryKinds(const char* dir, std::vector<DirEntry>* out, int* err, NameFilter keep,
                        void* user) {
  return list(dir, out, err, keep, user, true);
}

SavedDirectory::SavedDirectory() {
  handle_ = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
#ifdef O_PATH
  // A current directory we may search but not read can still be returned to.
  if (handle_ < 0 && errno == EACCES) handle_ = ::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
#endif
  saved_ = handle_ >= 0;
}

SavedDirectory::~SavedDirectory() {
  if (handle_ < 0) return;
  int rc = ::fchdir(handle_);
  (void)rc;  // nothing sensible is left to do in a destructor
  ::close(handle_);
}

bool SavedDirectory::saved() const { return saved_; }

bool changeDirectory(const char* path) { return path && *path && ::chdir(path) == 0; }

}  // namespace zoClass::platform

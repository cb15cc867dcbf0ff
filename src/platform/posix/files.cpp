// File services of POSIX: opening with sharing modes, status, attributes, remove and rename.
//
// Sharing modes are advisory flock(2) locks taken right after open(2). flock locks belong to the
// open file description, so two opens of one file in the same process exclude each other just as
// two processes do, and closing another descriptor of the file never drops them (fcntl record
// locks would vanish then).
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>

#include "platform/platform.h"

namespace zoClass::platform {

namespace {

struct OpenMode {
  int flags = 0;  // for open(2)
  bool truncate = false;
  bool write = false;  // the open has write access
  char stdioMode[3] = {0, 0, 0};
};

// Reads a standard open mode: r, w or a, then any of '+', 'b' and 't'. Binary and text are the
// same here: text mode translates nothing.
bool parseMode(const char* mode, OpenMode* out) {
  if (!mode || !*mode) return false;
  bool plus = false;
  for (const char* p = mode + 1; *p; ++p) {
    if (*p == '+')
      plus = true;
    else if (*p != 'b' && *p != 't')
      return false;
  }
  switch (*mode) {
    case 'r':
      out->flags = plus ? O_RDWR : O_RDONLY;
      break;
    case 'w':
      // No O_TRUNC: the file is cut only once its lock is held.
      out->flags = (plus ? O_RDWR : O_WRONLY) | O_CREAT;
      out->truncate = true;
      break;
    case 'a':
      out->flags = (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND;
      break;
    default:
      return false;
  }
  out->write = plus || *mode != 'r';
  out->stdioMode[0] = *mode;
  out->stdioMode[1] = plus ? '+' : 0;
  out->flags |= O_CLOEXEC | O_NOCTTY;
  return true;
}

}  // namespace

bool isHeldError(int err) { return err == EAGAIN || err == EWOULDBLOCK; }

FILE* openFile(const char* name, const char* mode, bool denyRead, bool denyWrite, int* err) {
  return openFile(name, mode, denyRead, denyWrite, err, nullptr);
}

namespace {

// The identity a statx(2) result tells.
void identityFromStatx(const struct statx& st, FileIdentity* out) {
  *out = FileIdentity();
  // As st_dev has it, so that lists written with stat(2) still match.
  out->device = static_cast<uint64_t>(makedev(st.stx_dev_major, st.stx_dev_minor));
  out->inode = static_cast<uint64_t>(st.stx_ino);
  out->size = static_cast<uint64_t>(st.stx_size);
  out->mtimeSec = static_cast<int64_t>(st.stx_mtime.tv_sec);
  out->mtimeNsec = st.stx_mtime.tv_nsec;
  out->ctimeSec = static_cast<int64_t>(st.stx_ctime.tv_sec);
  out->ctimeNsec = st.stx_ctime.tv_nsec;
  out->birthKnown = (st.stx_mask & STATX_BTIME) != 0;
  if (out->birthKnown) {
    out->birthSec = static_cast<int64_t>(st.stx_btime.tv_sec);
    out->birthNsec = st.stx_btime.tv_nsec;
  }
}

// The identity a stat(2) result tells: no birth time.
void identityFromStat(const struct stat& st, FileIdentity* out) {
  *out = FileIdentity();
  out->device = static_cast<uint64_t>(st.st_dev);
  out->inode = static_cast<uint64_t>(st.st_ino);
  out->size = static_cast<uint64_t>(st.st_size);
  out->mtimeSec = static_cast<int64_t>(st.st_mtim.tv_sec);
  out->mtimeNsec = static_cast<uint32_t>(st.st_mtim.tv_nsec);
  out->ctimeSec = static_cast<int64_t>(st.st_ctim.tv_sec);
  out->ctimeNsec = static_cast<uint32_t>(st.st_ctim.tv_nsec);
}

// The status of the open descriptor fd (its kind, length and mode in *st) and its identity,
// from one call. false with errno.
bool statusOf(int fd, struct stat* st, FileIdentity* id) {
  struct statx sx;
  if (::statx(fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_BTIME, &sx) == 0) {
    *st = {};
    st->st_mode = sx.stx_mode;
    st->st_size = static_cast<off_t>(sx.stx_size);
    identityFromStatx(sx, id);
    return true;
  }
  if (errno != ENOSYS) return false;
  // A kernel before statx.
  if (::fstat(fd, st) != 0) return false;
  identityFromStat(*st, id);
  return true;
}

// The open descriptor fd of a plain file (or device) made ready for its stream: a FIFO or a
// socket refused, the non-blocking flag of the open taken back where it matters, the deny mode's
// lock taken, and the file cut to nothing when the mode says so. False with *err set (fd is then
// closed).
bool prepareDescriptor(int fd, const struct stat& st, const OpenMode& m, bool denyRead,
                       bool denyWrite, int* err) {
  auto fail = [&](int e) {
    *err = e;
    ::close(fd);
    return false;
  };
  if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) return fail(kErrNotAFile);
  // Regular files and block devices ignore the flag; anything else (a terminal, say) must lose
  // it before it is used.
  if (!S_ISREG(st.st_mode) && !S_ISBLK(st.st_mode)) {
    int fdFlags = ::fcntl(fd, F_GETFL);
    if (fdFlags < 0 || ::fcntl(fd, F_SETFL, fdFlags & ~O_NONBLOCK) != 0) return fail(errno);
  }
  int lock = 0;
  if (denyRead || (denyWrite && m.write))
    lock = LOCK_EX;
  else if (denyWrite)
    lock = LOCK_SH;
  if (lock && ::flock(fd, lock | LOCK_NB) != 0) return fail(errno);
  // Devices have nothing to cut (and ftruncate refuses them).
  if (m.truncate && S_ISREG(st.st_mode) && ::ftruncate(fd, 0) != 0) return fail(errno);
  return true;
}

}  // namespace

int openDescriptor(const char* name, const char* mode, bool denyRead, bool denyWrite, int* err,
                   OpenedStatus* status) {
  OpenMode m;
  if (!name || !parseMode(mode, &m)) {
    *err = EINVAL;
    return -1;
  }
  // Non-blocking only for the open: a FIFO would otherwise hold it until the other end appears.
  int fd = ::open(name, m.flags | O_NONBLOCK, 0666);
  if (fd < 0) {
    *err = errno;
    // A write-only open of a FIFO without reader, or any open of a socket.
    struct stat st;
    if (*err == ENXIO && ::stat(name, &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)))
      *err = kErrNotAFile;
    return -1;
  }
  // One status call tells the kind, the length, the mode and the identity of the file opened.
  struct stat st;
  FileIdentity id;
  if (!statusOf(fd, &st, &id)) {
    *err = errno;
    ::close(fd);
    return -1;
  }
  if (!prepareDescriptor(fd, st, m, denyRead, denyWrite, err)) return -1;
  if (status) {
    status->size = st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0;
    status->mode = st.st_mode & 07777;
    status->identified = S_ISREG(st.st_mode);
    status->identity = id;
  }
  return fd;
}

// Adopting a descriptor costs the stream a status call of its own (fdopen asks for the
// descriptor's flags), which a file that is only read by position never needs.
FILE* streamOfDescriptor(int fd, const char* mode, int* err) {
  OpenMode m;
  if (fd < 0 || !parseMode(mode, &m)) {
    *err = EINVAL;
    return nullptr;
  }
  FILE* f = ::fdopen(fd, m.stdioMode);
  if (!f) *err = errno;
  return f;
}

int closeDescriptor(int fd) { return ::close(fd); }

FILE* openFile(const char* name, const char* mode, bool denyRead, bool denyWrite, int* err,
               OpenedStatus* status) {
  int fd = openDescriptor(name, mode, denyRead, denyWrite, err, status);
  if (fd < 0) return nullptr;
  FILE* f = streamOfDescriptor(fd, mode, err);
  if (!f) ::close(fd);
  return f;
}

FILE* createFile(const char* name, bool readable, bool lock, int* err) {
  if (!name) {
    *err = EINVAL;
    return nullptr;
  }
  // Opened by the stream itself, which spares the status call that adopting a descriptor costs.
  // "x" is O_EXCL: with it, a name taken by a symbolic link fails too, and the file made is a
  // new regular file (no terminal to become the controlling one); "e" is O_CLOEXEC.
  FILE* f = ::fopen(name, readable ? "w+xe" : "wxe");
  if (!f) {
    *err = errno;
    return nullptr;
  }
  if (lock && ::flock(::fileno(f), LOCK_EX | LOCK_NB) != 0) {
    *err = errno;
    std::fclose(f);
    ::unlink(name);
    return nullptr;
  }
  return f;
}

bool setFileMode(FILE* f, unsigned mode) {
  if (!f) {
    errno = EINVAL;
    return false;
  }
  return ::fchmod(::fileno(f), static_cast<mode_t>(mode & 07777)) == 0;
}

bool openedIdentity(FILE* f, FileIdentity* out, unsigned* mode) {
  if (!f) return false;
  struct stat st;
  if (!statusOf(::fileno(f), &st, out) || !S_ISREG(st.st_mode)) return false;
  *mode = st.st_mode & 07777;
  return true;
}

bool truncateFile(FILE* f, long length, int* err) {
  if (!f || length < 0) {
    *err = EINVAL;
    return false;
  }
  if (std::fflush(f) != 0 || ::ftruncate(::fileno(f), static_cast<off_t>(length)) != 0) {
    *err = errno;
    return false;
  }
  return true;
}

long readFileAt(FILE* f, uint64_t pos, void* buf, size_t n, int* err) {
  if (!f) {
    *err = EINVAL;
    return -1;
  }
  return readDescriptorAt(::fileno(f), pos, buf, n, err);
}

long readDescriptorAt(int fd, uint64_t pos, void* buf, size_t n, int* err) {
  if (fd < 0 || pos > static_cast<uint64_t>(std::numeric_limits<off_t>::max())) {
    *err = EINVAL;
    return -1;
  }
  size_t got = 0;
  while (got < n) {
    ssize_t r = ::pread(fd, static_cast<char*>(buf) + got, n - got, static_cast<off_t>(pos + got));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      *err = errno;
      return -1;
    }
    if (r == 0) break;
    got += static_cast<size_t>(r);
  }
  return static_cast<long>(got);
}

bool writeFileAt(FILE* f, uint64_t pos, const void* buf, size_t n, int* err) {
  if (!f || pos > static_cast<uint64_t>(std::numeric_limits<off_t>::max())) {
    *err = EINVAL;
    return false;
  }
  int fd = ::fileno(f);
  size_t put = 0;
  while (put < n) {
    ssize_t w =
        ::pwrite(fd, static_cast<const char*>(buf) + put, n - put, static_cast<off_t>(pos + put));
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      *err = w < 0 ? errno : EIO;
      return false;
    }
    put += static_cast<size_t>(w);
  }
  return true;
}

int readToZero(FILE* f, std::string* out, int* err) {
  // getdelim finds the zero byte in the stream buffer a block at a time.
  thread_local char* line = nullptr;
  thread_local size_t room = 0;
  out->clear();
  errno = 0;
  ssize_t n = ::getdelim(&line, &room, 0, f);
  if (n < 0) {
    if (std::ferror(f)) {
      *err = errno ? errno : EIO;
      std::clearerr(f);
      return -1;
    }
    if (errno == ENOMEM || errno == EOVERFLOW) {
      *err = errno;
      return -1;
    }
    return 0;
  }
  bool ended = n > 0 && line[n - 1] == '\0';
  out->assign(line, static_cast<size_t>(ended ? n - 1 : n));
  if (room > (size_t{1} << 20)) {
    // A long text's room is not kept for the rest of the run.
    std::free(line);
    line = nullptr;
    room = 0;
  }
  return ended ? 1 : 0;
}

bool isRegularFile(const char* path) {
  struct stat st;
  return path && ::stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

bool isDirectory(const char* path) {
  struct stat st;
  return path && ::stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// The name is taken: a dangling symbolic link exists too, since nothing can be created there.
bool exists(const char* path) {
  struct stat st;
  return path && ::lstat(path, &st) == 0;
}

// From the mode bits rather than access(2), which grants root everything.
bool isReadOnly(const char* path) {
  struct stat st;
  return path && ::stat(path, &st) == 0 && (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
}

bool clearReadOnly(const char* path) {
  struct stat st;
  if (!path || ::stat(path, &st) != 0) return false;
  return ::chmod(path, (st.st_mode & 07777) | S_IWUSR) == 0;
}

int removeFile(const char* path) {
  if (!path) {
    errno = EINVAL;
    return -1;
  }
  return ::unlink(path) == 0 ? 0 : -1;
}

int renameNoReplace(const char* oldName, const char* newName) {
  if (!oldName || !newName) {
    errno = EINVAL;
    return -1;
  }
  if (::renameat2(AT_FDCWD, oldName, AT_FDCWD, newName, RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return -1;
  // The file system cannot rename without replacing: a hard link fails when the name is taken.
  if (::link(oldName, newName) == 0) {
    if (::unlink(oldName) == 0) return 0;
    int err = errno;
    ::unlink(newName);
    errno = err;
    return -1;
  }
  if (errno != EPERM && errno != ENOTSUP) return -1;
  // No hard links either (FAT, some network shares): check, then rename. Not atomic, but the
  // best such a file system allows.
  if (exists(newName)) {
    errno = EEXIST;
    return -1;
  }
  return ::rename(oldName, newName) == 0 ? 0 : -1;
}

int replaceFile(const char* oldName, const char* newName) {
  if (!oldName || !newName) {
    errno = EINVAL;
    return -1;
  }
  return ::rename(oldName, newName) == 0 ? 0 : -1;
}

bool fileMode(const char* path, unsigned* mode) {
  struct stat st;
  if (!path || ::stat(path, &st) != 0) return false;
  *mode = st.st_mode & 07777;
  return true;
}

bool setFileMode(const char* path, unsigned mode) {
  return path && ::chmod(path, static_cast<mode_t>(mode & 07777)) == 0;
}

namespace {
// Errors that only say the file cannot be flushed (a pipe, a file system without the call).
bool cannotFlush(int err) {
  return err == EINVAL || err == EROFS || err == ENOTSUP || err == ENOSYS;
}

bool syncDescriptor(int fd, bool dataOnly) {
  int rc;
  do {
    rc = dataOnly ? ::fdatasync(fd) : ::fsync(fd);
  } while (rc != 0 && errno == EINTR);
  return rc == 0 || cannotFlush(errno);
}
}  // namespace

bool syncFile(std::FILE* f) {
  if (!f) return true;
  if (std::fflush(f) != 0) return false;
  return syncDescriptor(::fileno(f), true);
}

bool syncPath(const char* path) {
  int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return false;
  bool ok = syncDescriptor(fd, true);
  int err = errno;
  ::close(fd);
  errno = err;
  return ok;
}

bool syncDirectory(const char* dir) {
  int fd = ::open(dir && *dir ? dir : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = syncDescriptor(fd, false);
  int err = errno;
  ::close(fd);
  errno = err;
  return ok;
}

namespace {

// A regular file's (or, with directory, a directory's) identity.
bool identityOf(const char* path, bool directory, FileIdentity* out) {
  if (!path) return false;
  struct statx st;
  if (::statx(AT_FDCWD, path, 0, STATX_BASIC_STATS | STATX_BTIME, &st) != 0) {
    if (errno != ENOSYS) return false;
    // A kernel before statx: no birth time.
    struct stat old;
    if (::stat(path, &old) != 0 || (directory ? !S_ISDIR(old.st_mode) : !S_ISREG(old.st_mode)))
      return false;
    identityFromStat(old, out);
    return true;
  }
  if (directory ? !S_ISDIR(st.stx_mode) : !S_ISREG(st.stx_mode)) return false;
  identityFromStatx(st, out);
  return true;
}

}  // namespace

bool fileIdentity(const char* path, FileIdentity* out) { return identityOf(path, false, out); }

bool directoryIdentity(const char* path, FileIdentity* out) { return identityOf(path, true, out); }

Sameness sameFile(const FileIdentity& was, const FileIdentity& now) {
  if (was.inode != now.inode) return Sameness::kOther;
  if (was.birthKnown && now.birthKnown)
    return was.birthSec == now.birthSec && was.birthNsec == now.birthNsec ? Sameness::kSame
                                                                          : Sameness::kOther;
  // ext4 and XFS give a freed inode number to the next file soon: without the birth time the
  // status-change time is all that tells, and a touch or chown moves it too.
  return was.ctimeSec == now.ctimeSec && was.ctimeNsec == now.ctimeNsec ? Sameness::kSame
                                                                        : Sameness::kUnsure;
}

}  // namespace zoClass::platform

// File services of Windows NT: opening with share modes, status, attributes, remove and rename.
//
// The deny texts are NT's own share modes, which the system checks both ways: an open is refused
// when it denies what an earlier open of the file already has, or asks for what an earlier open
// denies. Renaming and removing stay allowed while a file is open (FILE_SHARE_DELETE), as on
// POSIX; only reading and writing are shared by the deny text. A file that is open cannot be
// replaced, though: the caller closes it before replacing it.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/nt/errors.h"
#include "platform/platform.h"

namespace zoClass::platform {

namespace {

struct OpenMode {
  DWORD access = 0;
  DWORD disposition = 0;
  int crtFlags = 0;  // for _open_osfhandle
  std::string stdioMode;
};

// Reads a standard open mode: r, w or a, then any of '+', 'b' and 't'. Without 'b' the stream
// is in text mode, which turns line ends into CR LF when writing and back when reading.
bool parseMode(const char* mode, OpenMode* out) {
  if (!mode || !*mode) return false;
  bool plus = false, binary = false;
  for (const char* p = mode + 1; *p; ++p) {
    if (*p == '+')
      plus = true;
    else if (*p == 'b')
      binary = true;
    else if (*p != 't')
      return false;
  }
  switch (*mode) {
    case 'r':
      out->access = GENERIC_READ | (plus ? GENERIC_WRITE : 0);
      out->disposition = OPEN_EXISTING;
      out->crtFlags = plus ? 0 : _O_RDONLY;
      break;
    case 'w':
      // The share check comes before CREATE_ALWAYS cuts the file: a refused open has not
      // emptied the file of the one that holds it.
      out->access = GENERIC_WRITE | (plus ? GENERIC_READ : 0);
      out->disposition = CREATE_ALWAYS;
      break;
    case 'a':
      out->access = GENERIC_WRITE | (plus ? GENERIC_READ : 0);
      out->disposition = OPEN_ALWAYS;
      out->crtFlags = _O_APPEND;
      break;
    default:
      return false;
  }
  out->crtFlags |= binary ? _O_BINARY : _O_TEXT;
  out->stdioMode.assign(1, *mode);
  if (plus) out->stdioMode += '+';
  out->stdioMode += binary ? 'b' : 't';
  return true;
}

// What a file carries over to the file that replaces it (fileMode, setFileMode).
const DWORD kCarriedAttributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                                 FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE;

DWORD attributesOf(const char* path) {
  return path ? GetFileAttributesA(path) : INVALID_FILE_ATTRIBUTES;
}

}  // namespace

// A sharing or lock violation: another opener's share mode (errors.cpp maps both to EAGAIN).
bool isHeldError(int err) { return err == EAGAIN; }

FILE* openFile(const char* name, const char* mode, bool denyRead, bool denyWrite, int* err) {
  return openFile(name, mode, denyRead, denyWrite, err, nullptr);
}

namespace {

// The stream over an open handle, which it then owns; null with *err (the handle closed).
FILE* streamOf(HANDLE h, int crtFlags, const char* stdioMode, int* err) {
  int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), crtFlags);
  if (fd < 0) {
    *err = errno ? errno : EMFILE;
    CloseHandle(h);
    return nullptr;
  }
  FILE* f = _fdopen(fd, stdioMode);
  if (!f) {
    *err = errno ? errno : ENOMEM;
    _close(fd);  // closes the handle too
    return nullptr;
  }
  return f;
}

// FILETIME counts 100 ns steps from 1601; 11644473600 s lie between 1601 and 1970.
void splitFileTime(LARGE_INTEGER t, int64_t* sec, uint32_t* nsec) {
  const int64_t kPerSecond = 10000000, kEpochShift = 11644473600LL;
  int64_t ticks = t.QuadPart;
  int64_t s = ticks / kPerSecond, rest = ticks % kPerSecond;
  if (rest < 0) {
    rest += kPerSecond;
    --s;
  }
  *sec = s - kEpochShift;
  *nsec = static_cast<uint32_t>(rest * 100);
}

LARGE_INTEGER fromFileTime(const FILETIME& t) {
  LARGE_INTEGER v;
  v.LowPart = t.dwLowDateTime;
  v.HighPart = static_cast<LONG>(t.dwHighDateTime);
  return v;
}

// The identity of the open handle's regular file. The volume serial number and file index
// stand for the device and inode. The change time (which NT file systems move with every
// rename and change of attributes, as POSIX does its status-change time) stands for ctime;
// where the file system does not keep one, the creation time does. info is what
// GetFileInformationByHandle told of h.
bool identityOfHandle(HANDLE h, const BY_HANDLE_FILE_INFORMATION& info, FileIdentity* out) {
  if (GetFileType(h) != FILE_TYPE_DISK ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)))
    return false;
  FILE_BASIC_INFO basic{};
  bool haveChange = GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic) &&
                    basic.ChangeTime.QuadPart != 0;
  *out = FileIdentity();
  out->device = info.dwVolumeSerialNumber;
  out->inode = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  out->size = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  splitFileTime(fromFileTime(info.ftLastWriteTime), &out->mtimeSec, &out->mtimeNsec);
  splitFileTime(haveChange ? basic.ChangeTime : fromFileTime(info.ftCreationTime), &out->ctimeSec,
                &out->ctimeNsec);
  return true;
}

}  // namespace

// The status comes from the open handle: its length and its attribute word (the mode on NT).
int openDescriptor(const char* name, const char* mode, bool denyRead, bool denyWrite, int* err,
                   OpenedStatus* status) {
  OpenMode m;
  if (!name || !parseMode(mode, &m)) {
    *err = EINVAL;
    return -1;
  }
  DWORD share = FILE_SHARE_DELETE;
  if (!denyRead) share |= FILE_SHARE_READ;
  if (!denyWrite) share |= FILE_SHARE_WRITE;
  HANDLE h =
      CreateFileA(name, m.access, share, nullptr, m.disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    *err = errnoFromWin32(GetLastError());
    // A directory cannot be opened as a file.
    if (*err == EACCES) {
      DWORD attr = attributesOf(name);
      if (attr != INVALID_FILE_ATTRIBUTES && (attr & FILE_ATTRIBUTE_DIRECTORY)) *err = EISDIR;
    }
    return -1;
  }
  // A pipe could keep a read waiting for data that never comes.
  if (GetFileType(h) == FILE_TYPE_PIPE) {
    CloseHandle(h);
    *err = kErrNotAFile;
    return -1;
  }
  if (status) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(h, &info)) {
      *err = errnoFromWin32(GetLastError());
      CloseHandle(h);
      return -1;
    }
    status->size = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    status->mode = info.dwFileAttributes & kCarriedAttributes;
    status->identified = identityOfHandle(h, info, &status->identity);
  }
  int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), m.crtFlags);
  if (fd < 0) {
    *err = errno ? errno : EMFILE;
    CloseHandle(h);
    return -1;
  }
  return fd;
}

FILE* streamOfDescriptor(int fd, const char* mode, int* err) {
  OpenMode m;
  if (fd < 0 || !parseMode(mode, &m)) {
    *err = EINVAL;
    return nullptr;
  }
  FILE* f = _fdopen(fd, m.stdioMode.c_str());
  if (!f) *err = errno ? errno : ENOMEM;
  return f;
}

int closeDescriptor(int fd) { return _close(fd); }

FILE* openFile(const char* name, const char* mode, bool denyRead, bool denyWrite, int* err,
               OpenedStatus* status) {
  int fd = openDescriptor(name, mode, denyRead, denyWrite, err, status);
  if (fd < 0) return nullptr;
  FILE* f = streamOfDescriptor(fd, mode, err);
  if (!f) _close(fd);  // closes the handle too
  return f;
}

// CREATE_NEW fails on any name that exists, a symbolic link too, which is never followed. The
// lock is a share mode that lets nobody else read or write the file while it is open.
FILE* createFile(const char* name, bool readable, bool lock, int* err) {
  if (!name) {
    *err = EINVAL;
    return nullptr;
  }
  DWORD share = FILE_SHARE_DELETE | (lock ? 0 : FILE_SHARE_READ | FILE_SHARE_WRITE);
  HANDLE h = CreateFileA(name, GENERIC_WRITE | (readable ? GENERIC_READ : 0), share, nullptr,
                         CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    *err = errnoFromWin32(GetLastError());
    return nullptr;
  }
  FILE* f = streamOf(h, _O_BINARY, readable ? "w+b" : "wb", err);
  if (!f) DeleteFileA(name);
  return f;
}

// The attribute word set through the open handle; the file's times stay as they are.
bool setFileMode(FILE* f, unsigned mode) {
  HANDLE h = f ? reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(f))) : INVALID_HANDLE_VALUE;
  if (h == INVALID_HANDLE_VALUE) {
    errno = EINVAL;
    return false;
  }
  FILE_BASIC_INFO basic{};
  DWORD attr = mode & kCarriedAttributes;
  basic.FileAttributes = attr ? attr : FILE_ATTRIBUTE_NORMAL;
  if (SetFileInformationByHandle(h, FileBasicInfo, &basic, sizeof basic)) return true;
  setErrnoFromLastError();
  return false;
}

// The stream's position stays where it was, as ftruncate leaves it on POSIX.
bool truncateFile(FILE* f, long length, int* err) {
  if (!f || length < 0) {
    *err = EINVAL;
    return false;
  }
  if (std::fflush(f) != 0) {
    *err = errno ? errno : EIO;
    return false;
  }
  HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(f)));
  LARGE_INTEGER zero{}, here{}, target{};
  target.QuadPart = length;
  if (h == INVALID_HANDLE_VALUE || !SetFilePointerEx(h, zero, &here, FILE_CURRENT) ||
      !SetFilePointerEx(h, target, nullptr, FILE_BEGIN) || !SetEndOfFile(h)) {
    *err = errnoFromWin32(GetLastError());
    return false;
  }
  SetFilePointerEx(h, here, nullptr, FILE_BEGIN);
  return true;
}

bool isRegularFile(const char* path) {
  DWORD attr = attributesOf(path);
  return attr != INVALID_FILE_ATTRIBUTES &&
         !(attr & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE));
}

bool isDirectory(const char* path) {
  DWORD attr = attributesOf(path);
  return attr != INVALID_FILE_ATTRIBUTES && (attr & FILE_ATTRIBUTE_DIRECTORY);
}

bool exists(const char* path) { return attributesOf(path) != INVALID_FILE_ATTRIBUTES; }

bool isReadOnly(const char* path) {
  DWORD attr = attributesOf(path);
  return attr != INVALID_FILE_ATTRIBUTES && (attr & FILE_ATTRIBUTE_READONLY);
}

bool clearReadOnly(const char* path) {
  DWORD attr = attributesOf(path);
  if (attr == INVALID_FILE_ATTRIBUTES) {
    setErrnoFromLastError();
    return false;
  }
  if (!(attr & FILE_ATTRIBUTE_READONLY)) return true;
  if (SetFileAttributesA(path, attr & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY))) return true;
  setErrnoFromLastError();
  return false;
}

int removeFile(const char* path) {
  if (!path) {
    errno = EINVAL;
    return -1;
  }
  if (DeleteFileA(path)) return 0;
  setErrnoFromLastError();
  return -1;
}

int renameNoReplace(const char* oldName, const char* newName) {
  if (!oldName || !newName) {
    errno = EINVAL;
    return -1;
  }
  if (MoveFileExA(oldName, newName, MOVEFILE_WRITE_THROUGH)) return 0;
  setErrnoFromLastError();
  return -1;
}

// Write-through: the call returns once the new name is on the disk.
int replaceFile(const char* oldName, const char* newName) {
  if (!oldName || !newName) {
    errno = EINVAL;
    return -1;
  }
  if (MoveFileExA(oldName, newName, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return 0;
  setErrnoFromLastError();
  return -1;
}

namespace {

// Moves n bytes at pos in steps of at most 1 GiB, each step(handle, offset, bytes done, count,
// &moved) a ReadFile or WriteFile at an offset, returning its failure (ERROR_SUCCESS, or
// ERROR_HANDLE_EOF where the file ends); a step that moves nothing ends it. ReadFile and
// WriteFile with an offset in their OVERLAPPED work at that offset, but on a handle opened for
// synchronous use they also move the file pointer, which the C runtime's stream counts on: the
// pointer is put back where it was. The count moved, or -1 with *err.
template <class Step>
long transferAt(int fd, uint64_t pos, size_t n, int* err, Step step) {
  HANDLE h = fd >= 0 ? reinterpret_cast<HANDLE>(_get_osfhandle(fd)) : INVALID_HANDLE_VALUE;
  if (h == INVALID_HANDLE_VALUE || pos > static_cast<uint64_t>(INT64_MAX)) {
    *err = h == INVALID_HANDLE_VALUE && fd >= 0 ? EBADF : EINVAL;
    return -1;
  }
  LARGE_INTEGER zero{}, here{};
  if (!SetFilePointerEx(h, zero, &here, FILE_CURRENT)) {
    *err = errnoFromWin32(GetLastError());
    return -1;
  }
  size_t done = 0;
  DWORD failure = ERROR_SUCCESS;
  while (done < n) {
    uint64_t at = pos + done;
    OVERLAPPED where{};
    where.Offset = static_cast<DWORD>(at & 0xFFFFFFFFu);
    where.OffsetHigh = static_cast<DWORD>(at >> 32);
    size_t left = n - done;
    DWORD want = left > 0x40000000u ? 0x40000000u : static_cast<DWORD>(left);
    DWORD moved = 0;
    failure = step(h, &where, done, want, &moved);
    if (failure != ERROR_SUCCESS || moved == 0) break;
    done += moved;
  }
  SetFilePointerEx(h, here, nullptr, FILE_BEGIN);
  if (failure != ERROR_SUCCESS && failure != ERROR_HANDLE_EOF) {
    *err = errnoFromWin32(failure);
    return -1;
  }
  return static_cast<long>(done);
}

}  // namespace

long readFileAt(FILE* f, uint64_t pos, void* buf, size_t n, int* err) {
  return readDescriptorAt(f ? _fileno(f) : -1, pos, buf, n, err);
}

long readDescriptorAt(int fd, uint64_t pos, void* buf, size_t n, int* err) {
  return transferAt(
      fd, pos, n, err, [&](HANDLE h, OVERLAPPED* where, size_t done, DWORD want, DWORD* moved) {
        return ReadFile(h, static_cast<char*>(buf) + done, want, moved, where) ? ERROR_SUCCESS
                                                                               : GetLastError();
      });
}

int readToZero(FILE* f, std::string* out, int* err) {
  out->clear();
  errno = 0;
  for (int c; (c = std::getc(f)) != EOF;) {
    if (c == 0) return 1;
    *out += static_cast<char>(c);
  }
  if (std::ferror(f)) {
    *err = errno ? errno : EIO;
    std::clearerr(f);
    return -1;
  }
  return 0;
}

bool writeFileAt(FILE* f, uint64_t pos, const void* buf, size_t n, int* err) {
  long put =
      transferAt(f ? _fileno(f) : -1, pos, n, err,
                 [&](HANDLE h, OVERLAPPED* where, size_t done, DWORD want, DWORD* moved) {
                   if (!WriteFile(h, static_cast<const char*>(buf) + done, want, moved, where))
                     return GetLastError();
                   return *moved == 0 ? static_cast<DWORD>(ERROR_WRITE_FAULT)
                                      : static_cast<DWORD>(ERROR_SUCCESS);
                 });
  return put == static_cast<long>(n);
}

bool directoryIdentity(const char* path, FileIdentity* out) {
  if (!path) return false;
  // A directory is opened only with the backup semantics flag.
  HANDLE h = CreateFileA(path, FILE_READ_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info;
  bool ok =
      GetFileInformationByHandle(h, &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
  CloseHandle(h);
  if (!ok) return false;
  *out = FileIdentity();
  out->device = info.dwVolumeSerialNumber;
  out->inode = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  splitFileTime(fromFileTime(info.ftLastWriteTime), &out->mtimeSec, &out->mtimeNsec);
  return true;
}

bool fileIdentity(const char* path, FileIdentity* out) {
  if (!path) return false;
  HANDLE h = CreateFileA(path, FILE_READ_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info;
  bool ok = GetFileInformationByHandle(h, &info) && identityOfHandle(h, info, out);
  CloseHandle(h);
  return ok;
}

bool openedIdentity(FILE* f, FileIdentity* out, unsigned* mode) {
  HANDLE h = f ? reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(f))) : INVALID_HANDLE_VALUE;
  BY_HANDLE_FILE_INFORMATION info;
  if (h == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(h, &info) ||
      !identityOfHandle(h, info, out))
    return false;
  *mode = info.dwFileAttributes & kCarriedAttributes;
  return true;
}

// The file reference tells: NTFS changes its sequence part when a record is used for another
// file. The volume serial is left out, as a remount may change the device number on POSIX.
Sameness sameFile(const FileIdentity& was, const FileIdentity& now) {
  return was.inode == now.inode ? Sameness::kSame : Sameness::kOther;
}

bool fileMode(const char* path, unsigned* mode) {
  DWORD attr = attributesOf(path);
  if (attr == INVALID_FILE_ATTRIBUTES) return false;
  *mode = attr & kCarriedAttributes;
  return true;
}

bool setFileMode(const char* path, unsigned mode) {
  DWORD attr = mode & kCarriedAttributes;
  return path && SetFileAttributesA(path, attr ? attr : FILE_ATTRIBUTE_NORMAL);
}

namespace {

// Handles that cannot be flushed (a console, a pipe, a device) have nothing to wait for.
bool flushHandle(HANDLE h) {
  if (FlushFileBuffers(h)) return true;
  DWORD code = GetLastError();
  if (code == ERROR_INVALID_HANDLE || code == ERROR_INVALID_FUNCTION || code == ERROR_NOT_SUPPORTED)
    return true;
  errno = errnoFromWin32(code);
  return false;
}

}  // namespace

bool syncFile(std::FILE* f) {
  if (!f) return true;
  if (std::fflush(f) != 0) return false;
  HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(f)));
  if (h == INVALID_HANDLE_VALUE) {
    errno = EBADF;
    return false;
  }
  return flushHandle(h);
}

// FlushFileBuffers needs write access; a read-only file gets its data to the disk through
// whoever wrote it, so there is nothing left to flush.
bool syncPath(const char* path) {
  if (!path) {
    errno = EINVAL;
    return false;
  }
  HANDLE h =
      CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    DWORD code = GetLastError();
    if (code == ERROR_ACCESS_DENIED && isReadOnly(path)) return true;
    errno = errnoFromWin32(code);
    return false;
  }
  bool ok = flushHandle(h);
  int err = errno;
  CloseHandle(h);
  errno = err;
  return ok;
}

// NT keeps directory entries in the file system's journal; a write-through rename is durable
// when it returns.
bool syncDirectory(const char*) { return true; }

}  // namespace zoClass::platform

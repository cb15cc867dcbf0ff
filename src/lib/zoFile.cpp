#include "lib/zoFile.h"

#include <cerrno>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "lib/zoExcept.h"
#include "platform/platform.h"

namespace zoClass {

// The open stream that all copies of one zoFile share. Closing it through any copy closes it
// for all of them; the last copy to go away closes it if it is still open.
//
// A file opened with its status has no stream at first, only its descriptor: a packet read
// whole by position never needs one. The stream is made at its first use.
struct zoFile::Shared {
  std::vector<char> buffer;  // stream buffer set by setBuffer; outlives the stream
  FILE* f = nullptr;
  int fd = -1;             // the open file while it has no stream
  std::string streamMode;  // what its stream is opened with

  explicit Shared(FILE* file) : f(file) {}
  Shared(int descriptor, const char* mode) : fd(descriptor), streamMode(mode) {}
  ~Shared() { close(); }
  Shared(const Shared&) = delete;
  Shared& operator=(const Shared&) = delete;

  bool open() const { return f || fd >= 0; }

  // The stream, made now when the file has none yet; throws zoExcStream code 1 when it cannot
  // be made (the file stays open without it).
  FILE* get() {
    if (!f && fd >= 0) {
      int err = 0;
      f = platform::streamOfDescriptor(fd, streamMode.c_str(), &err);
      if (!f) throw zoExcStream(zoExcStream::kOpen, err);
      fd = -1;
    }
    return f;
  }

  int close() {
    if (fd >= 0) {
      int rc = platform::closeDescriptor(fd);
      fd = -1;
      return rc;
    }
    if (!f) return 0;
    int rc = std::fclose(f);
    f = nullptr;
    return rc;
  }
};

namespace {
constexpr size_t kPrintBuffer = 65536;  // formatted print: longer output is cut

// Throws code when the stream's error flag is set. The flag is cleared first, so that one
// failure is reported once, with the errno of the call that failed, and not again by every
// later transfer.
void checkError(FILE* f, int code) {
  if (!std::ferror(f)) return;
  // The error flag may stem from an earlier buffered transfer whose errno is gone; "Success"
  // would then be the text of a failure.
  int err = errno != 0 ? errno : EIO;
  std::clearerr(f);
  throw zoExcStream(code, err);
}
}  // namespace

zoFile::zoFile(const char* name, const char* mode, const char* deny)
    : zoFile(name, mode, deny, nullptr) {}

zoFile::zoFile(FILE* f) : file_(std::make_shared<Shared>(f)) {}

zoFile zoFile::create(const char* name, bool readable, bool lock) {
  int err = 0;
  FILE* f = platform::createFile(name, readable, lock, &err);
  if (!f) throw zoExcStream(zoExcStream::kOpen, err);
  return zoFile(f);
}

zoFile::zoFile(const char* name, const char* mode, const char* deny,
               platform::OpenedStatus* status) {
  bool denyRead = deny && (std::strchr(deny, 'r') || std::strchr(deny, 'R'));
  bool denyWrite = deny && (std::strchr(deny, 'w') || std::strchr(deny, 'W'));
  int err = 0;
  if (status) {
    int fd = platform::openDescriptor(name, mode, denyRead, denyWrite, &err, status);
    if (fd >= 0) {
      file_ = std::make_shared<Shared>(fd, mode);
      return;
    }
  } else {
    FILE* f = platform::openFile(name, mode, denyRead, denyWrite, &err);
    if (f) {
      file_ = std::make_shared<Shared>(f);
      return;
    }
  }
  if (err == platform::kErrNotAFile)
    throw zoExcStream(zoExcStream::kOpen, err, "Not a regular file");
  throw zoExcStream(zoExcStream::kOpen, err);
}

zoFile::~zoFile() = default;

bool zoFile::isOpen() const { return file_ && file_->open(); }

FILE* zoFile::stream() const { return file_ ? file_->get() : nullptr; }

size_t zoFile::read(void* buf, size_t n) {
  FILE* f = stream();
  if (!f) return 0;
  errno = 0;
  size_t got = std::fread(buf, 1, n, f);
  checkError(f, 3);
  return got;
}

size_t zoFile::write(const void* buf, size_t n) {
  FILE* f = stream();
  if (!f) return 0;
  errno = 0;
  size_t put = std::fwrite(buf, 1, n, f);
  checkError(f, 2);
  return put;
}

size_t zoFile::readAt(long pos, void* buf, size_t n) {
  if (!isOpen() || n == 0) return 0;
  int err = 0;
  long got = -1;
  if (pos < 0)
    err = EINVAL;
  else if (file_->fd >= 0)  // no stream needed
    got = platform::readDescriptorAt(file_->fd, static_cast<uint64_t>(pos), buf, n, &err);
  else
    got = platform::readFileAt(stream(), static_cast<uint64_t>(pos), buf, n, &err);
  if (got < 0) throw zoExcStream(zoExcStream::kRead, err);
  return static_cast<size_t>(got);
}

void zoFile::writeAt(long pos, const void* buf, size_t n) {
  FILE* f = stream();
  if (!f || n == 0) return;
  int err = 0;
  if (pos < 0) err = EINVAL;
  if (err == 0 && platform::writeFileAt(f, static_cast<uint64_t>(pos), buf, n, &err)) return;
  throw zoExcStream(zoExcStream::kWrite, err);
}

int zoFile::vprint(const char* fmt, va_list args) {
  std::vector<char> text;
  try {
    text.resize(kPrintBuffer);
  } catch (const std::bad_alloc&) {
    return 0;
  }
  int n = std::vsnprintf(text.data(), text.size(), fmt, args);
  if (n < 0) return 0;
  size_t length = static_cast<size_t>(n) < kPrintBuffer ? static_cast<size_t>(n) : kPrintBuffer - 1;
  return static_cast<int>(write(text.data(), length));
}

int zoFile::print(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  int n;
  try {
    n = vprint(fmt, args);
  } catch (...) {
    va_end(args);
    throw;
  }
  va_end(args);
  return n;
}

int zoFile::getChar() {
  FILE* f = stream();
  return f ? std::fgetc(f) : -1;
}

int zoFile::putChar(int c) {
  FILE* f = stream();
  return f ? std::fputc(c, f) : -1;
}

int zoFile::unGetChar(int c) {
  FILE* f = stream();
  return f ? std::ungetc(c, f) : -1;
}

Str zoFile::readString() {
  FILE* f = stream();
  if (!f) return Str();
  std::string text;
  errno = 0;
  for (int c; (c = std::fgetc(f)) != EOF && c != 0;) text += static_cast<char>(c);
  checkError(f, 3);
  return Str(std::move(text));
}

// Character by character rather than in fixed pieces, so that a line of any length comes back
// whole and a stray zero byte does not cut it.
Str zoFile::readLine() {
  FILE* f = stream();
  if (!f) return Str();
  std::string line;
  errno = 0;
  int c;
  while ((c = std::fgetc(f)) != EOF) {
    line += static_cast<char>(c);
    if (c == '\n') break;
  }
  checkError(f, 3);
  if (c == EOF && line.empty()) return Str();
  return Str(std::move(line));
}

void zoFile::seek(long offset, int origin) {
  FILE* f = stream();
  if (!f) return;
  if (std::fseek(f, offset, origin) != 0) throw zoExcStream(zoExcStream::kSeek, errno);
}

long zoFile::tell() {
  FILE* f = stream();
  if (!f) return -1;
  errno = 0;
  long pos = std::ftell(f);
  // Without an errno the position is past what a long holds (a 32-bit long, a file of 2 GiB
  // and more): "Success" would be the text of a failure.
  if (pos < 0) throw zoExcStream(zoExcStream::kTell, errno != 0 ? errno : EFBIG);
  return pos;
}

bool zoFile::eof() {
  FILE* f = stream();
  return f ? std::feof(f) != 0 : true;
}

void zoFile::close() {
  if (file_) file_->close();
}

void zoFile::flush() {
  FILE* f = stream();
  if (f && std::fflush(f) != 0) throw zoExcStream(zoExcStream::kWrite, errno);
}

void zoFile::sync() {
  FILE* f = stream();
  if (f && !platform::syncFile(f)) throw zoExcStream(zoExcStream::kWrite, errno ? errno : EIO);
}

void zoFile::setBuffer(size_t size) {
  FILE* f = stream();
  if (!f || size == 0) return;
  std::vector<char> buffer;
  try {
    buffer.resize(size);
  } catch (const std::bad_alloc&) {
    return;  // the stream keeps its own buffer
  }
  // The old buffer is freed only after the stream has let go of it.
  if (std::setvbuf(f, buffer.data(), _IOFBF, size) == 0) file_->buffer.swap(buffer);
}

void zoFile::setUnbuffered() {
  FILE* f = stream();
  if (f && std::setvbuf(f, nullptr, _IONBF, 0) == 0) std::vector<char>().swap(file_->buffer);
}

void zoFile::setMode(unsigned mode) {
  FILE* f = stream();
  if (f && !platform::setFileMode(f, mode))
    throw zoExcStream(zoExcStream::kWrite, errno ? errno : EIO);
}

bool zoFile::identity(platform::FileIdentity* out, unsigned* mode) {
  FILE* f = stream();
  if (!f) return false;
  flush();
  return platform::openedIdentity(f, out, mode);
}

void zoFile::truncate(long length) {
  FILE* f = stream();
  if (!f) return;
  int err = 0;
  if (!platform::truncateFile(f, length, &err)) throw zoExcStream(zoExcStream::kWrite, err);
}

}  // namespace zoClass

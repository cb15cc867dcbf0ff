#include "packet/pktFile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>

#include "db/crc32.h"
#include "lib/SafeFile.h"
#include "lib/dupeEx.h"
#include "lib/zoExcept.h"
#include "platform/platform.h"

namespace GrandVarok {

namespace platform = zoClass::platform;
using zoClass::Str;
using zoClass::zoExcStream;
using zoClass::zoFile;

namespace {

constexpr char kTempPrefix[] = ".varok-";
constexpr char kTempSuffix[] = ".tmp";
constexpr size_t kCopyBlock = 65536;

}  // namespace

pktFile::pktFile(const char* path) : pktFile(path, platform::OpenedStatus()) {}

// One status call at opening gives the length; the bytes come with one positional read, and
// the stream is used (and given its buffer) only by a streamed packet.
pktFile::pktFile(const char* path, platform::OpenedStatus&& status)
    : zoFile(path, "r+b", "w", &status), path_(path) {
  // Positions are longs: where a long has 32 bits (NT), a packet of 2 GiB and more cannot be
  // read.
  if (status.size > static_cast<uint64_t>(std::numeric_limits<long>::max()))
    throw zoExcStream(zoExcStream::kRead, EFBIG);
  inputSize_ = static_cast<long>(status.size);
  mode_ = status.mode;
  if (status.identified) identity_ = status.identity;
  tempPath_ = tempPathFor(path);

  if (inputSize_ >= kStreamThreshold) {
    memory_ = false;
    setBuffer(kStreamBuffer);
    // A stream that has been positioned once knows its position from then on: the tell() of
    // every message is then answered without asking the system.
    zoFile::seek(0, SEEK_SET);
    uint8_t scratch[kStreamChecksumBytes];
    size_t got = zoFile::readAt(0, scratch, sizeof scratch);
    checksum_ = zoClass::crc32(scratch, static_cast<long>(got), 0xFFFFFFFF);
  } else {
    try {
      data_.resize(static_cast<size_t>(inputSize_) + 2);
    } catch (const std::bad_alloc&) {
      throw dupeEx("Not enough memory for buffer for %s", path);
    } catch (const std::length_error&) {
      throw dupeEx("Not enough memory for buffer for %s", path);
    }
    size_t got = zoFile::readAt(0, data_.data(), static_cast<size_t>(inputSize_));
    // A file that came out shorter than listed is taken as it was read; the bytes after it in
    // the buffer are zero.
    std::memset(data_.data() + got, 0, data_.size() - got);
    inputSize_ = static_cast<long>(got);
    readPos_ = 0;
    checksum_ = zoClass::crc32(data_.data(), inputSize_, 0xFFFFFFFF);
  }
  size_ = inputSize_;
}

pktFile::~pktFile() {
  if (!committed_) discardTemp();
}

// ---- Reading, always from the original

size_t pktFile::read(void* buf, size_t n) {
  if (!memory_) return zoFile::read(buf, n);
  size_t end = static_cast<size_t>(inputSize_);
  size_t left = readPos_ < end ? end - readPos_ : 0;
  size_t count = std::min(n, left);
  if (count) std::memcpy(buf, data_.data() + readPos_, count);
  readPos_ += count;
  return count;
}

int pktFile::getChar() {
  if (!memory_) return zoFile::getChar();
  if (readPos_ >= static_cast<size_t>(inputSize_)) return -1;
  return data_[readPos_++];
}

int pktFile::unGetChar(int c) {
  if (!memory_) return zoFile::unGetChar(c);
  // The buffer is also the rewritten packet, so only a step back over the very byte that was
  // read is possible.
  if (c < 0 || readPos_ == 0 || readPos_ > static_cast<size_t>(inputSize_) ||
      data_[readPos_ - 1] != static_cast<uint8_t>(c))
    return -1;
  --readPos_;
  return c;
}

Str pktFile::readString() { return readText(nullptr); }

Str pktFile::readText(bool* terminated) {
  Str text;
  bool ended = readTextInto(text);
  if (terminated) *terminated = ended;
  return text;
}

bool pktFile::readTextInto(Str& out) {
  if (!memory_) {
    // Into the room out already has: a streamed packet's reader keeps it from one message to
    // the next. It grows only with the bytes actually read, so a string that claims to run on
    // costs no more memory than the file holds.
    out.assign("", 0);
    FILE* f = stream();
    if (!f) return false;
    int err = 0;
    int got = platform::readToZero(f, &out.str(), &err);
    if (got < 0) throw zoExcStream(zoExcStream::kRead, err);
    return got == 1;
  }
  size_t end = static_cast<size_t>(inputSize_);
  if (readPos_ >= end) {
    readPos_ = end;
    out.assign("", 0);
    return false;
  }
  const uint8_t* start = data_.data() + readPos_;
  size_t left = end - readPos_;
  const void* zero = std::memchr(start, 0, left);
  size_t length = zero ? static_cast<size_t>(static_cast<const uint8_t*>(zero) - start) : left;
  out.assign(reinterpret_cast<const char*>(start), length);
  readPos_ += zero ? length + 1 : length;
  return zero != nullptr;
}

Str pktFile::readLine() {
  if (!memory_) return zoFile::readLine();
  size_t end = static_cast<size_t>(inputSize_);
  if (readPos_ >= end) return Str();
  const uint8_t* start = data_.data() + readPos_;
  const void* lf = std::memchr(start, '\n', end - readPos_);
  size_t length =
      lf ? static_cast<size_t>(static_cast<const uint8_t*>(lf) - start) + 1 : end - readPos_;
  readPos_ += length;
  return Str(reinterpret_cast<const char*>(start), length);
}

void pktFile::seek(long offset, int origin) {
  if (!memory_) {
    zoFile::seek(offset, origin);
    return;
  }
  long base = origin == SEEK_CUR   ? static_cast<long>(readPos_)
              : origin == SEEK_END ? inputSize_
                                   : 0;
  if (origin != SEEK_SET && origin != SEEK_CUR && origin != SEEK_END)
    throw zoExcStream(zoExcStream::kSeek, EINVAL);
  long pos = base + offset;
  if (pos < 0) throw zoExcStream(zoExcStream::kSeek, EINVAL);
  readPos_ = static_cast<size_t>(pos);
}

long pktFile::tell() { return memory_ ? static_cast<long>(readPos_) : zoFile::tell(); }

bool pktFile::eof() {
  if (!memory_) return zoFile::eof();
  if (readPos_ < static_cast<size_t>(inputSize_)) return false;
  readPos_ = static_cast<size_t>(inputSize_);
  return true;
}

// ---- Writing, behind the reading

size_t pktFile::write(const void* buf, size_t n) {
  modified_ = true;
  writeOut(writePos_, buf, n);
  writePos_ += static_cast<long>(n);
  return n;
}

int pktFile::putChar(int c) {
  uint8_t byte = static_cast<uint8_t>(c);
  write(&byte, 1);
  return byte;
}

size_t pktFile::writeAt(long offset, const void* buf, size_t n) {
  if (offset < 0) throw zoExcStream(zoExcStream::kSeek, EINVAL);
  modified_ = true;
  writeOut(offset, buf, n);
  return n;
}

void pktFile::setSize(long length) {
  modified_ = true;
  size_ = std::max(length, 0L);
  if (!memory_ && tempMade_ && tempLength_ > size_) {
    temp_.truncate(size_);
    tempLength_ = size_;
  }
}

void pktFile::setWritePos(long pos) { writePos_ = std::max(pos, 0L); }

void pktFile::copyRestFrom(long offset) {
  offset = std::clamp(offset, 0L, inputSize_);
  long count = inputSize_ - offset;
  if (!modified_ && offset == writePos_) {
    // The bytes are in place already.
  } else if (memory_) {
    modified_ = true;
    size_t need = static_cast<size_t>(writePos_ + count);
    if (need > data_.size()) data_.resize(need, 0);
    std::memmove(data_.data() + writePos_, data_.data() + offset, static_cast<size_t>(count));
  } else {
    modified_ = true;
    ensureTemp(writePos_);
    copyOriginal(offset, inputSize_, writePos_);
    tempLength_ = std::max(tempLength_, writePos_ + count);
  }
  writePos_ += count;
  // The input is used up.
  if (memory_) {
    readPos_ = static_cast<size_t>(inputSize_);
  } else {
    zoFile::seek(inputSize_, SEEK_SET);
    zoFile::getChar();  // sets the end-of-file flag
  }
}

void pktFile::moveForward(long offset, size_t n) {
  if (!memory_ || offset < writePos_ || static_cast<size_t>(offset) + n > data_.size())
    throw zoExcStream(zoExcStream::kWrite, EINVAL);
  modified_ = true;
  if (n && offset != writePos_) std::memmove(data_.data() + writePos_, data_.data() + offset, n);
  writePos_ += static_cast<long>(n);
}

void pktFile::writeOut(long pos, const void* buf, size_t n) {
  if (n == 0) return;
  if (memory_) {
    size_t need = static_cast<size_t>(pos) + n;
    if (need > data_.size()) {
      try {
        data_.resize(need, 0);
      } catch (const std::length_error&) {
        throw zoExcStream(zoExcStream::kWrite, ENOMEM);
      } catch (const std::bad_alloc&) {
        throw zoExcStream(zoExcStream::kWrite, ENOMEM);
      }
    }
    std::memmove(data_.data() + pos, buf, n);
    return;
  }
  ensureTemp(pos);
  seekTemp(pos);
  errno = 0;
  if (temp_.write(buf, n) != n) throw zoExcStream(zoExcStream::kWrite, errno);
  tempPos_ = pos + static_cast<long>(n);
  tempLength_ = std::max(tempLength_, tempPos_);
}

void pktFile::openTemp() {
  temp_ = createTemp(tempPath_.c_str(), true);
  tempMade_ = true;
  tempLength_ = 0;
  tempPos_ = 0;
  temp_.setBuffer(kStreamBuffer);
}

// A streamed packet's temporary file is written for as long as the packet is read, and is
// locked meanwhile; a packet in memory has its temporary file written in one go.
zoFile pktFile::createTemp(const char* path, bool streamed) {
  try {
    return zoFile::create(path, streamed, streamed);
  } catch (const zoExcStream& e) {
    if (e.errNum() != EEXIST) throw;
  }
  // A file left under this name by a run that was killed is of no use. The name is made anew,
  // never opened as it is, so a link planted under it cannot redirect the write.
  platform::removeFile(path);
  return zoFile::create(path, streamed, streamed);
}

void pktFile::ensureTemp(long pos) {
  if (!tempMade_) openTemp();
  long upTo = std::min(pos, inputSize_);
  if (tempLength_ < upTo) {
    copyOriginal(tempLength_, upTo, tempLength_);
    tempLength_ = upTo;
  }
}

void pktFile::copyOriginal(long from, long to, long dest) {
  if (to <= from) return;
  long saved = zoFile::tell();
  zoFile::seek(from, SEEK_SET);
  seekTemp(dest);
  std::vector<uint8_t> block(kCopyBlock);
  for (long left = to - from; left > 0;) {
    size_t want = static_cast<size_t>(std::min<long>(left, static_cast<long>(block.size())));
    size_t got = zoFile::read(block.data(), want);
    if (got == 0) break;  // the original is shorter than it was: nothing more to copy
    errno = 0;
    if (temp_.write(block.data(), got) != got) throw zoExcStream(zoExcStream::kWrite, errno);
    tempPos_ += static_cast<long>(got);
    left -= static_cast<long>(got);
  }
  zoFile::seek(saved, SEEK_SET);
}

// Moves only when needed: a seek empties the stream buffer, and the kept messages of a packet
// are written one after the other.
void pktFile::seekTemp(long pos) {
  if (pos == tempPos_) return;
  temp_.seek(pos, SEEK_SET);
  tempPos_ = pos;
}

void pktFile::discardTemp() {
  if (tempMade_) {
    temp_.close();
    platform::removeFile(tempPath_.c_str());
    tempMade_ = false;
  }
  temp_ = zoFile();
  tempLength_ = 0;
  tempPos_ = 0;
}

// ---- Finishing

void pktFile::commit() {
  stage();
  install();
}

namespace {
// The packet checksum of a file of the given length whose first bytes are given.
uint32_t checksumOf(const uint8_t* bytes, long available, long length) {
  long n = length < pktFile::kStreamThreshold ? length : pktFile::kStreamChecksumBytes;
  n = std::min(n, available);
  return zoClass::crc32(bytes, std::max(n, 0L), 0xFFFFFFFF);
}
}  // namespace

std::optional<uint32_t> pktFile::checksumOfFile(const char* path) {
  try {
    zoFile file(path, "rb");
    file.seek(0, SEEK_END);
    long length = file.tell();
    if (length < 0) return std::nullopt;
    std::vector<uint8_t> head(
        static_cast<size_t>(length < kStreamThreshold ? length : kStreamChecksumBytes));
    size_t got = head.empty() ? 0 : file.readAt(0, head.data(), head.size());
    if (got != head.size()) return std::nullopt;
    return checksumOf(head.data(), static_cast<long>(got), length);
  } catch (const zoClass::zoExcept&) {
    return std::nullopt;
  }
}

void pktFile::stage() {
  if (committed_ || staged_) return;
  finalChecksum_ = checksum_;
  if (modified_) {
    try {
      if (memory_) {
        // The whole packet in one write, straight from the buffer.
        temp_ = createTemp(tempPath_.c_str(), false);
        tempMade_ = true;
        temp_.setUnbuffered();
        size_t n = std::min(static_cast<size_t>(size_), data_.size());
        errno = 0;
        if (n && temp_.write(data_.data(), n) != n) throw zoExcStream(zoExcStream::kWrite, errno);
        tempLength_ = static_cast<long>(n);
        finalChecksum_ = checksumOf(data_.data(), static_cast<long>(n), size_);
      } else {
        ensureTemp(std::min(size_, inputSize_));
      }
      if (tempLength_ != size_) temp_.truncate(size_);
      // A new file has the bits the user's file creation mask leaves, which are mostly the
      // original's: only bits that differ are set. The identity is taken after the last change
      // of the file's status, as the journal records it.
      platform::FileIdentity made;
      unsigned madeMode = 0;
      bool identified = temp_.identity(&made, &madeMode);
      if (!identified || madeMode != mode_) {
        temp_.setMode(mode_);
        identified = temp_.identity(&made, &madeMode);
      }
      if (identified) stagedIdentity_ = made;
      temp_.sync();
      if (!memory_) {
        // What the installed packet's key will be made of: read back from the file itself.
        long want = size_ < kStreamThreshold ? size_ : kStreamChecksumBytes;
        std::vector<uint8_t> head(static_cast<size_t>(std::max(want, 0L)));
        size_t got = temp_.readAt(0, head.data(), head.size());
        finalChecksum_ = checksumOf(head.data(), static_cast<long>(got), size_);
      }
      temp_.close();
    } catch (...) {
      discardTemp();
      throw;
    }
    temp_ = zoFile();
  }
  staged_ = true;
  zoFile::close();
  Buffer().swap(data_);
  readPos_ = 0;
  inputSize_ = 0;
}

void pktFile::install() {
  if (committed_) return;
  if (!staged_) stage();
  if (modified_ && tempMade_) {
    if (platform::replaceFile(tempPath_.c_str(), path_.c_str()) != 0) {
      int err = errno;
      discardTemp();
      throw zoExcStream(zoExcStream::kWrite, err);
    }
    tempMade_ = false;
  }
  committed_ = true;
}

bool pktFile::remove() {
  discardTemp();
  committed_ = true;
  zoFile::close();
  Buffer().swap(data_);
  readPos_ = 0;
  inputSize_ = 0;
  return platform::removeFile(path_.c_str()) == 0;
}

// ---- Temporary files

std::string pktFile::tempPathFor(const char* packetPath) {
  return zoClass::SafeFile::tempPathFor(packetPath);
}

bool pktFile::isTempName(const char* name) {
  if (!name) return false;
  size_t length = std::strlen(name), prefix = sizeof kTempPrefix - 1,
         suffix = sizeof kTempSuffix - 1;
  return length > prefix + suffix && std::strncmp(name, kTempPrefix, prefix) == 0 &&
         std::strcmp(name + length - suffix, kTempSuffix) == 0;
}

int pktFile::removeTempLeftovers(const char* dir) {
  std::vector<platform::DirEntry> entries;
  int err = 0;
  auto temporary = [](const char* name, void*) { return isTempName(name); };
  if (!platform::listDirectory(dir, &entries, &err, temporary, nullptr)) return 0;
  zoClass::DosStr base(dir);
  base.addSeparator();
  int removed = 0;
  for (const auto& entry : entries) {
    if (!isTempName(entry.name.c_str()) || !entry.regular) continue;
    std::string path = base.str() + entry.name;
    try {
      // A temporary file still being written is locked by its writer; only one nobody holds
      // is a leftover.
      zoFile probe(path.c_str(), "r+b", "rw");
      if (platform::removeFile(path.c_str()) == 0) ++removed;
    } catch (const zoClass::zoExcept&) {
    }
  }
  return removed;
}

}  // namespace GrandVarok

// An open inbound packet, read from front to back and, when dupe messages are cut out,
// rewritten behind the reading.
//
// Two reading modes, fixed at opening: a packet below 262144 bytes is read whole into memory
// (a buffer of size + 2 bytes, a zero byte stored after the file's bytes); a larger one is
// streamed through a 64 KiB stream buffer. The packet checksum (crc32 started at 0xFFFFFFFF,
// the final register taken as is) covers the whole file in memory mode and its first 4096
// bytes in stream mode.
//
// Rewriting never touches the original file until commit():
// - Writes go to the write position, which trails the read position: the handler moves every
//   kept message forward over the cut ones and finally writes the end mark and sets the size.
// - In memory mode the bytes move within the buffer. In stream mode the first write creates a
//   temporary file beside the packet (tempPathFor) holding the original's bytes before the
//   write position, and the writes go there.
// - Reads always come from the original: the memory buffer (whose bytes from the read
//   position on are never overwritten by a handler that keeps the write position behind the
//   read position) or the original's stream.
// - commit() puts the rewritten packet in place: the file holds size() bytes, the written ones
//   and, where nothing was written, the original's own (zero bytes past the original's end).
//   It is written to the temporary file, its data put on the disk, given the original's
//   permission bits and renamed over the original, which is closed by then. When nothing was
//   modified commit() writes nothing. The rewritten packet is a new file: it belongs to the user of
//   the run, and a link under the packet's name is replaced rather than followed.
// - Destroying a pktFile without commit() discards the temporary file and leaves the original
//   exactly as it was; this is the error path of the packet handler.
//
// The end of the message stream, as the packed message reader finds it (pMsg):
// - a message whose five strings were each ended by their own zero byte is a whole message,
//   even when the file ends right after it;
// - two zero bytes where a message header would start (the end mark), or no byte at all, end
//   the stream normally; bytes after an end mark are no part of the packet and are not carried
//   over when it is rewritten;
// - anything else (a message header that is short, of another type than 2, or whose strings
//   run into the end of the file) breaks the stream off. The bytes from the start of that
//   header to the end of the file are then not understood but must not be lost: a handler that
//   rewrites the packet copies them verbatim to the write position (copyRestFrom) and sets the
//   size behind them without an end mark of its own, and it never deletes such a packet as
//   empty.
//
// Opening takes an exclusive advisory lock ("r+b", others may read but not write), so a second
// copy of the program skips the packet with an open error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lib/Str.h"
#include "lib/zoFile.h"

namespace GrandVarok {

class pktFile : public zoClass::zoFile {
 public:
  // Packets of this size and more are streamed.
  static constexpr long kStreamThreshold = 262144;
  // The checksum of a streamed packet covers this many leading bytes.
  static constexpr long kStreamChecksumBytes = 4096;
  static constexpr size_t kStreamBuffer = 65536;

  // Opens the packet, chooses the mode, reads it (memory mode) and computes the checksum.
  // Throws the zoExcStream open error when it cannot be opened or is locked by a writer, and
  // dupeEx "Not enough memory for buffer for %s" when the memory buffer cannot be had.
  explicit pktFile(const char* path);
  // Without commit(): discards the temporary file; the original stays as it was.
  ~pktFile() override;
  pktFile(const pktFile&) = delete;
  pktFile& operator=(const pktFile&) = delete;

  // Up to n bytes from the read position.
  size_t read(void* buf, size_t n) override;
  // Writes at the write position, which then moves past the bytes; the read position is kept.
  size_t write(const void* buf, size_t n) override;
  int getChar() override;
  int putChar(int c) override;  // one byte at the write position
  int unGetChar(int c) override;
  // The text from the read position up to its zero byte, without it; the read position moves
  // past the zero byte. At the end of the file an empty text. No length limit.
  zoClass::Str readString() override;
  // The same, telling whether the text was ended by its own zero byte (false when it ran into
  // the end of the file).
  zoClass::Str readText(bool* terminated);
  // The same into out, reusing its room; returns whether the text was ended by its own zero
  // byte.
  bool readTextInto(zoClass::Str& out);
  zoClass::Str readLine() override;
  // Moves the read position. Memory mode: from the start, the read position or the end of the
  // original; a position before the start throws zoExcStream 101.
  void seek(long offset, int origin) override;
  long tell() override;
  // Memory mode: the read position is at or past the end (it is then set to the end). Stream
  // mode: the stream's end-of-file flag, set only by a read that hit the end.
  bool eof() override;

  // Writes bytes at offset without moving the read or the write position.
  virtual size_t writeAt(long offset, const void* buf, size_t n);
  // The length the committed file will have.
  virtual void setSize(long length);

  // The write position; the handler sets it to the start of the first message it cuts. It
  // must not lie after the read position.
  long writePos() const { return writePos_; }
  void setWritePos(long pos);
  // Copies the original's bytes from offset (not before the write position) to its end to the
  // write position, which moves past them; the read position is then at the end. Used for the
  // unread tail of a packet whose message stream broke off.
  void copyRestFrom(long offset);
  // Memory mode: writes the original's n bytes from offset (not before the write position)
  // at the write position, which moves past them; the read position is kept.
  void moveForward(long offset, size_t n);

  // Puts the rewritten packet in place of the original (see above) and closes the packet:
  // stage(), then install(). Nothing is written when nothing was modified. Throws zoExcStream
  // when the temporary file cannot be made, written or renamed; the original then stays as it
  // was.
  void commit();
  // The first half of commit(): the rewritten packet is written to its temporary file, whose
  // data is put on the disk, and the packet is closed. The original is still as it came, so a
  // run can make several packets ready, record them, and only then install them all. Throws
  // zoExcStream; the temporary file is then removed.
  void stage();
  // The second half: the temporary file is renamed over the original (the original was closed
  // before, as some systems refuse to replace an open file). Nothing when nothing was
  // modified. Throws zoExcStream when the rename fails; the temporary file is then removed and
  // the original stays as it was.
  void install();
  bool staged() const { return staged_; }
  // After stage(): the checksum the packet key of the installed packet will have (the whole
  // file below 262144 bytes, its first 4096 bytes from there).
  uint32_t finalChecksum() const { return finalChecksum_; }
  // After stage() of a modified packet: where the rewritten packet waits for install().
  const std::string& stagedPath() const { return tempPath_; }
  // Closes the packet (discarding any rewriting) and deletes the file: one plain delete.
  // Returns true when the file is gone.
  bool remove();

  bool memoryMode() const { return memory_; }
  // Memory mode: the original's inputSize() bytes as read, followed by a zero byte; those from
  // the read position on are never written over by a handler whose write position trails it.
  const uint8_t* memoryBytes() const { return data_.data(); }
  bool modified() const { return modified_; }
  // The length the committed file will have (the original's length until setSize).
  long size() const { return size_; }
  // The length of the original file.
  long inputSize() const { return inputSize_; }
  uint32_t checksum() const { return checksum_; }
  // The identity of the file opened, from the status call of its opening; null when the
  // system could not tell it.
  const zoClass::platform::FileIdentity* identity() const {
    return identity_ ? &*identity_ : nullptr;
  }
  // After stage() of a modified packet: the identity of the rewritten packet waiting at
  // stagedPath(), which its rename into place keeps; null when it could not be told.
  const zoClass::platform::FileIdentity* stagedIdentity() const {
    return stagedIdentity_ ? &*stagedIdentity_ : nullptr;
  }
  // The checksum a packet of the file at path would have, read from it as it is now without
  // taking its lock; nothing when it cannot be read.
  static std::optional<uint32_t> checksumOfFile(const char* path);
  const std::string& path() const { return path_; }

  // The temporary file of a packet: ".varok-<name>.tmp" in the packet's directory, hidden and
  // matching no packet mask.
  static std::string tempPathFor(const char* packetPath);
  // A directory entry name made by tempPathFor.
  static bool isTempName(const char* name);
  // Deletes the temporary files that a run which was killed left in dir; returns how many.
  static int removeTempLeftovers(const char* dir);

 private:
  pktFile(const char* path, zoClass::platform::OpenedStatus&& status);
  // Creates the temporary file at path anew, replacing a leftover of an earlier run.
  static zoClass::zoFile createTemp(const char* path, bool streamed);
  // Stream mode: makes sure the temporary file exists and holds the output's bytes before pos
  // (the original's where nothing was written yet).
  void ensureTemp(long pos);
  // Copies the original's bytes [from, to) into the temporary file at dest.
  void copyOriginal(long from, long to, long dest);
  void writeOut(long pos, const void* buf, size_t n);
  void seekTemp(long pos);
  void openTemp();
  void discardTemp();

  std::string path_;
  long writePos_ = 0;
  // Leaves the bytes of a vector grown without a value as they come, so that the buffer of a
  // packet is not cleared before the packet is read into it.
  template <class T>
  struct UninitialisedAllocator : std::allocator<T> {
    template <class U>
    struct rebind {
      using other = UninitialisedAllocator<U>;
    };
    UninitialisedAllocator() = default;
    template <class U>
    UninitialisedAllocator(const UninitialisedAllocator<U>&) {}
    template <class U>
    void construct(U* p) {
      ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
      ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
  };
  using Buffer = std::vector<uint8_t, UninitialisedAllocator<uint8_t>>;
  Buffer data_;         // memory mode: the whole file, then a zero byte
  size_t readPos_ = 0;  // memory mode
  long size_ = 0;
  long inputSize_ = 0;
  bool memory_ = true;
  bool modified_ = false;
  uint32_t checksum_ = 0;
  unsigned mode_ = 0;  // the original's permission bits, given to the rewritten packet
  std::optional<zoClass::platform::FileIdentity> identity_;
  std::optional<zoClass::platform::FileIdentity> stagedIdentity_;

  std::string tempPath_;
  zoClass::zoFile temp_;  // stream mode, after the first write
  long tempLength_ = 0;   // bytes of output the temporary file holds
  long tempPos_ = 0;      // the temporary file's stream position
  bool tempMade_ = false;
  bool staged_ = false;
  bool committed_ = false;
  uint32_t finalChecksum_ = 0;
};

}  // namespace GrandVarok

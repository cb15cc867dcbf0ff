// The buffered file stream of the class library. Copies share one open file; the last copy to
// go away closes it. Sharing modes become advisory locks taken right after opening.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <memory>

#include "lib/Str.h"
#include "lib/printfFormat.h"
#include "platform/platform.h"

namespace zoClass {

class zoFile {
 public:
  zoFile() = default;  // no file
  // Opens name with a standard open mode ("rb", "wb", "r+b", "w+b", "a+b", "a+t", ...) and a deny
  // text: "r" and "w" together deny others reading and writing, "w" denies writing, "r" denies
  // reading, none or null denies nothing. Throws zoExcStream code 1 with errno on failure, and
  // with the text "Not a regular file" for a FIFO or a socket, which are never opened.
  zoFile(const char* name, const char* mode, const char* deny = nullptr);
  // The same, also telling the size and permission bits the file had when it was opened.
  zoFile(const char* name, const char* mode, const char* deny, platform::OpenedStatus* status);
  // Creates name as a new file, open for writing (and reading, with readable), with lock held
  // as a denying open holds it; throws zoExcStream code 1 with errno, EEXIST when the name is
  // taken (no link is followed).
  static zoFile create(const char* name, bool readable = false, bool lock = false);
  zoFile(const zoFile& other) = default;
  zoFile& operator=(const zoFile& other) = default;
  // A moved-from stream has no file.
  zoFile(zoFile&& other) noexcept = default;
  zoFile& operator=(zoFile&& other) noexcept = default;
  virtual ~zoFile();

  // Up to n bytes; 0 without a file; a stream error throws zoExcStream code 3 (read), 2 (write)
  // and clears the stream's error flag.
  virtual size_t read(void* buf, size_t n);
  virtual size_t write(const void* buf, size_t n);
  // Up to n bytes from position pos in one positional read, leaving the stream's position and
  // buffer alone; bytes still in the stream buffer are not seen (flush first). 0 without a file;
  // a failure throws zoExcStream code 3.
  size_t readAt(long pos, void* buf, size_t n);
  // n bytes at position pos in one positional write, leaving the stream's position and buffer
  // alone (flush first what the buffer holds). Nothing without a file; a failure throws
  // zoExcStream code 2.
  void writeAt(long pos, const void* buf, size_t n);
  // Formats into a 65536-byte buffer (longer output is cut) and writes it with write().
  virtual int vprint(const char* fmt, va_list args);
  int print(const char* fmt, ...) VAROK_PRINTF(2, 3);
  // Standard buffered-stream character operations; -1 without a file.
  virtual int getChar();
  virtual int putChar(int c);
  // A text up to its zero byte, without it. The packet file overrides this.
  virtual Str readString();
  // Up to and including the next line feed, any length; at the end what was read, or absent
  // when nothing was; absent without a file.
  virtual Str readLine();
  // Throws zoExcStream 101 on failure; nothing without a file.
  virtual void seek(long offset, int origin);
  // -1 without a file; throws zoExcStream 102 on failure.
  virtual long tell();
  // The end-of-file flag; true without a file.
  virtual bool eof();
  virtual int unGetChar(int c);
  virtual void close();
  // Writes out what the stream buffer holds; throws zoExcStream code 2 when that fails (a
  // close cannot report it).
  void flush();
  // Writes out the stream buffer and puts the file's data on the disk; throws zoExcStream code 2
  // when either fails. Costs nothing where the file system cannot flush.
  void sync();

  bool isOpen() const;
  // The underlying stream, or null.
  FILE* stream() const;
  // Sets a fully buffered stream buffer of size bytes (before the first transfer).
  void setBuffer(size_t size);
  // No stream buffer (before the first transfer): every write goes to the file at once, whole.
  void setUnbuffered();
  // Gives the open file exactly the permission bits mode; throws zoExcStream code 2.
  void setMode(unsigned mode);
  // The open file's identity and mode (as setMode takes it), flushed first so that what was
  // written counts; false when they cannot be told.
  bool identity(platform::FileIdentity* out, unsigned* mode);
  // Cuts or extends the open file to length; throws zoExcStream code 2 on failure.
  void truncate(long length);

 private:
  struct Shared;
  explicit zoFile(FILE* f);
  std::shared_ptr<Shared> file_;
};

}  // namespace zoClass

// The exception family of the class library. Every error of the library and of the program is
// thrown as one of these; catchers take zoExcept by reference and print what().
#pragma once

#include <cstdarg>
#include <optional>
#include <string>

#include "lib/printfFormat.h"

namespace zoClass {

class zoExcept {
 public:
  zoExcept() : code_(0) {}
  explicit zoExcept(int code) : code_(code) {}
  // Each text is copied; a null text stays absent. The code is then -1 ("no code").
  zoExcept(const char* t1, const char* t2, const char* t3);
  // Copies take the texts and the code, never the built message: the copy builds its own.
  zoExcept(const zoExcept& other);
  zoExcept& operator=(const zoExcept& other);
  virtual ~zoExcept() = default;

  // The text of the exception, built on the first call and kept; repeated calls return the
  // same pointer while the object lives.
  virtual const char* what() const;

  int code() const { return code_; }
  // The errno of a failure of the storage (see isStorageFailure), or 0.
  virtual int storageErrno() const { return 0; }
  const char* text1() const { return text1_ ? text1_->c_str() : nullptr; }
  const char* text2() const { return text2_ ? text2_->c_str() : nullptr; }
  const char* text3() const { return text3_ ? text3_->c_str() : nullptr; }

 protected:
  // Keeps text as the built message and returns it.
  const char* keep(std::string text) const;
  bool built() const { return message_.has_value(); }
  const char* kept() const { return message_->c_str(); }
  void setText1(std::string text) { text1_ = std::move(text); }

 private:
  std::optional<std::string> text1_, text2_, text3_;
  int code_;
  mutable std::optional<std::string> message_;
};

// Stream failures: code 1 open, 2 write, 3 read, 101 seek, 102 tell; errNum is the errno of the
// failing call.
class zoExcStream : public zoExcept {
 public:
  static constexpr int kOpen = 1;
  static constexpr int kWrite = 2;
  static constexpr int kRead = 3;
  static constexpr int kSeek = 101;
  static constexpr int kTell = 102;

  zoExcStream(int code, int errNum) : zoExcept(code), errNum_(errNum) {}
  // With a text of its own in place of the errno's.
  zoExcStream(int code, int errNum, const char* detail) : zoExcept(code), errNum_(errNum) {
    if (detail) setText1(detail);
  }
  const char* what() const override;
  int errNum() const { return errNum_; }
  int storageErrno() const override;

 private:
  int errNum_;
};

// Text failures: 0 out of range, 1 null pointer, 2 wrong data, 3 not enough memory.
class zoExcStr : public zoExcept {
 public:
  explicit zoExcStr(int code) : zoExcept(code) {}
  const char* what() const override;
};

// Array failures: 200 not enough memory, 201 index out of range.
class zoExcArray : public zoExcept {
 public:
  explicit zoExcArray(int code) : zoExcept(code) {}
  const char* what() const override;
};

// The failure is the storage's rather than the file's: a write that the system refused, or a
// call that failed for a full disk, a quota, an I/O error or a file system that is read-only.
// Nothing a run writes can be relied on after one, so a run ends on it rather than going on.
bool isStorageFailure(const zoExcept& e);
// The errno is one of a failing storage (ENOSPC, EIO, EROFS, EDQUOT), whatever the call.
bool isStorageErrno(int err);

// Formats printf-style like snprintf into a std::string cut at limit - 1 characters.
std::string formatText(size_t limit, const char* fmt, ...) VAROK_PRINTF(2, 3);
std::string vformatText(size_t limit, const char* fmt, va_list args);

}  // namespace zoClass

#include "lib/zoExcept.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

namespace zoClass {

namespace {
constexpr size_t kTextLimit = 1024;  // buffer of every built text, terminator included

std::optional<std::string> copyText(const char* text) {
  if (!text) return std::nullopt;
  return std::string(text);
}

const char* orMark(const char* text) { return text ? text : "?"; }
}  // namespace

// The first pass formats into the small buffer and also yields the full length; it works on a copy
// of args because a second pass may need them. With limit 100 and 300 characters of output, the
// heap buffer takes 301 bytes and the first 99 characters are returned. A zero limit or a
// formatting error gives an empty string.
std::string vformatText(size_t limit, const char* fmt, va_list args) {
  if (limit == 0) return std::string();
  va_list probe;
  va_copy(probe, args);
  char small[256];
  int needed = std::vsnprintf(small, sizeof small, fmt, probe);
  va_end(probe);
  if (needed < 0) return std::string();
  size_t len = static_cast<size_t>(needed);
  if (len >= limit) len = limit - 1;
  if (static_cast<size_t>(needed) < sizeof small) return std::string(small, len);
  std::vector<char> buf(static_cast<size_t>(needed) + 1);
  std::vsnprintf(buf.data(), buf.size(), fmt, args);
  return std::string(buf.data(), len);
}

std::string formatText(size_t limit, const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  std::string text = vformatText(limit, fmt, args);
  va_end(args);
  return text;
}

zoExcept::zoExcept(const char* t1, const char* t2, const char* t3)
    : text1_(copyText(t1)), text2_(copyText(t2)), text3_(copyText(t3)), code_(-1) {}

zoExcept::zoExcept(const zoExcept& other)
    : text1_(other.text1_), text2_(other.text2_), text3_(other.text3_), code_(other.code_) {}

zoExcept& zoExcept::operator=(const zoExcept& other) {
  if (this != &other) {
    // Otherwise built() would stay true and what() would go on describing the old texts. Pointers
    // what() returned earlier end here.
    message_.reset();
    text1_ = other.text1_;
    text2_ = other.text2_;
    text3_ = other.text3_;
    code_ = other.code_;
  }
  return *this;
}

const char* zoExcept::keep(std::string text) const {
  message_ = std::move(text);
  return message_->c_str();
}

const char* zoExcept::what() const {
  if (built()) return kept();
  // Zero counts as a code: a default-constructed exception reads "code 0 : ? - ? - ?".
  if (code_ >= 0)
    return keep(formatText(kTextLimit, "zoExcept: code %d : %s - %s - %s", code_, orMark(text1()),
                           orMark(text2()), orMark(text3())));
  return keep(formatText(kTextLimit, "zoExcept: %s - %s - %s", orMark(text1()), orMark(text2()),
                         orMark(text3())));
}

const char* zoExcStream::what() const {
  if (built()) return kept();
  const char* kind;
  switch (code()) {
    case kOpen:
      kind = "Open error";
      break;
    case kWrite:
      kind = "Write error";
      break;
    case kRead:
      kind = "Read error";
      break;
    case kSeek:
      kind = "Seek error";
      break;
    case kTell:
      kind = "Tell error";
      break;
    default:
      kind = "??? Undefined error";
      break;
  }
  const char* detail = text1();
  if (!detail) detail = errNum_ < 0 ? "???" : std::strerror(errNum_);
  return keep(formatText(kTextLimit, "zoExcStream: %s: %s", kind, detail));
}

bool isStorageErrno(int err) {
  switch (err) {
    case ENOSPC:
    case EIO:
    case EROFS:
#ifdef EDQUOT
    case EDQUOT:
#endif
      return true;
    default:
      return false;
  }
}

int zoExcStream::storageErrno() const {
  if (code() == kWrite) return errNum_ > 0 ? errNum_ : EIO;
  return isStorageErrno(errNum_) ? errNum_ : 0;
}

bool isStorageFailure(const zoExcept& e) { return e.storageErrno() != 0; }

const char* zoExcStr::what() const {
  if (built()) return kept();
  switch (code()) {
    case 0:
      return keep("zoExcStr: Out of range error");
    case 1:
      return keep("zoExcStr: Null pointer");
    case 2:
      return keep("zoExcStr: Wrong data");
    case 3:
      return keep("zoExcStr: Not enough memory");
    default:
      return keep("zoExcStr: ??? Undefined error");
  }
}

const char* zoExcArray::what() const {
  if (built()) return kept();
  switch (code()) {
    case 200:
      return keep("zoExcArray: Not enough memory");
    case 201:
      return keep("zoExcArray: Out of range error");
    default:
      return keep("zoExcArray: ??? Undefined error");
  }
}

}  // namespace zoClass

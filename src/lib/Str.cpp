#include "lib/Str.h"

#include <cstring>
#include <limits>
#include <new>

#include "lib/zoExcept.h"
#include "platform/platform.h"

namespace zoClass {

// ---- Str

Str::Str(const char* text) {
  if (text) {
    text_ = text;
    present_ = true;
  }
}

Str::Str(const char* data, size_t length) {
  if (data) {
    text_.assign(data, length);
    present_ = true;
  }
}

Str::Str(std::string text) : text_(std::move(text)), present_(true) {}

Str& Str::operator=(const char* text) {
  try {
    if (text)
      text_ = text;  // std::string copes with text pointing into text_
    else
      text_.clear();
  } catch (const std::bad_alloc&) {
    throw zoExcStr(3);
  }
  present_ = text != nullptr;
  return *this;
}

Str& Str::append(const char* text) {
  if (!text) throw zoExcStr(1);
  return append(text, std::strlen(text));
}

Str& Str::append(const char* data, size_t length) {
  if (!present_ || !data) throw zoExcStr(1);
  try {
    text_.append(data, length);
  } catch (const std::bad_alloc&) {
    throw zoExcStr(3);
  }
  return *this;
}

Str Str::concat(const char* text) const {
  Str out(*this);
  out.append(text);
  return out;
}

size_t Str::length() const {
  if (!present_) throw zoExcStr(1);
  return text_.size();
}

void Str::cutLeft(size_t n) {
  if (!present_) throw zoExcStr(1);
  if (n > text_.size()) throw zoExcStr(0);
  text_.erase(0, n);
}

void Str::trimLeft() {
  size_t i = 0;
  while (i < text_.size() && isBlankChar(text_[i])) ++i;
  text_.erase(0, i);
}

void Str::trimRight() {
  size_t n = text_.size();
  while (n > 0 && isBlankChar(text_[n - 1])) --n;
  text_.resize(n);
}

// ---- comparison

namespace {
inline int foldAZ(unsigned char c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; }
}  // namespace

int strCmpI(const char* a, const char* b) { return strnCmpI(a, b, static_cast<size_t>(-1)); }

int strnCmpI(const char* a, const char* b, size_t n) {
  const auto* x = reinterpret_cast<const unsigned char*>(a);
  const auto* y = reinterpret_cast<const unsigned char*>(b);
  for (size_t i = 0; i < n; ++i) {
    int d = foldAZ(x[i]) - foldAZ(y[i]);
    if (d != 0 || x[i] == 0) return d;
  }
  return 0;
}

void lowerAZ(std::string& text) {
  for (char& c : text) c = static_cast<char>(foldAZ(static_cast<unsigned char>(c)));
}

// ---- DosStr

namespace {

// Where the file name begins: after the last separator, or after a drive prefix.
size_t nameStart(const std::string& path) {
  size_t start = 0;
  if (platform::hasDrives() && path.size() >= 2 && path[1] == ':') start = 2;
  for (size_t i = start; i < path.size(); ++i)
    if (platform::isSeparator(path[i])) start = i + 1;
  return start;
}

}  // namespace

DosStr& DosStr::addSeparator() {
  if (absent() || str().empty()) return *this;
  char last = str().back();
  if (platform::isSeparator(last) || (last == ':' && platform::hasDrives())) return *this;
  str() += platform::separator();
  return *this;
}

DosStr& DosStr::namePart() {
  if (!absent()) str().erase(0, nameStart(str()));
  return *this;
}

DosStr& DosStr::dirPart() {
  if (!absent()) str().resize(nameStart(str()));
  return *this;
}

DosStr& DosStr::fullPath() {
  if (absent()) return *this;
  std::string full = platform::fullPath(c_str());
  if (!full.empty()) str() = std::move(full);
  return *this;
}

DosStr& DosStr::changeExt(const char* ext) {
  if (absent() || !ext) throw zoExcStr(1);
  std::string& path = str();
  size_t dot = path.rfind('.');
  if (dot != std::string::npos && dot >= nameStart(path)) path.resize(dot);
  if (*ext != '.') path += '.';
  path += ext;
  return *this;
}

bool DosStr::isRegularFile() const { return !absent() && platform::isRegularFile(c_str()); }

bool DosStr::isDirectory() const { return !absent() && platform::isDirectory(c_str()); }

int DosStr::remove() const {
  if (absent()) return 1;
  if (platform::removeFile(c_str()) == 0) return 0;
  platform::clearReadOnly(c_str());
  return platform::removeFile(c_str());
}

int DosStr::rename(const char* oldName, const char* newName) {
  if (!oldName || !newName) return 1;
  return platform::renameNoReplace(oldName, newName);
}

// ---- StrTok
//
// A token that begins with a double quote runs to the next quote, delimiters included, and
// loses both quotes; without a closing quote it runs to the end. A quote inside a word ends the
// word, and the text after it comes back as a quoted token of its own (state 1), so two
// adjacent quotes give an empty token. Delimiters and quotes that end a token are overwritten
// with NUL in the owned copy, which the returned tokens point into.

StrTok::StrTok(const char* text, const char* delims) : delims_(delims ? delims : "") {
  size_t n = text ? std::strlen(text) : 0;
  text_.assign(text, text + n);
  text_.push_back('\0');
}

const char* StrTok::next(const char* delims) {
  const char* set = delims ? delims : delims_.c_str();
  auto isDelim = [set](char c) { return c != '\0' && std::strchr(set, c) != nullptr; };
  char* t = text_.data();

  if (state_ == 2) return nullptr;

  // Up to the next quote, which ends the token (state 0 again), or to the end (state 2).
  auto quoted = [&](size_t from) {
    char* q = std::strchr(t + from, '"');
    if (q) {
      *q = '\0';
      pos_ = static_cast<size_t>(q - t) + 1;
      state_ = 0;
    } else {
      pos_ = text_.size() - 1;
      state_ = 2;
    }
    return t + from;
  };

  if (state_ == 1) return quoted(pos_);

  while (t[pos_] != '\0' && isDelim(t[pos_])) ++pos_;
  if (t[pos_] == '\0') {
    state_ = 2;
    return nullptr;
  }
  if (t[pos_] == '"') return quoted(pos_ + 1);

  size_t start = pos_;
  while (t[pos_] != '\0' && t[pos_] != '"' && !isDelim(t[pos_])) ++pos_;
  if (t[pos_] == '\0') {
    state_ = 2;
  } else {
    if (t[pos_] == '"') state_ = 1;
    t[pos_++] = '\0';
  }
  return t + start;
}

// ---- base64

std::string base64(const uint8_t* bytes, size_t length) {
  static const char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((length + 2) / 3 * 4);
  for (size_t i = 0; i < length; i += 3) {
    size_t left = length - i;
    uint32_t group = static_cast<uint32_t>(bytes[i]) << 16;
    if (left > 1) group |= static_cast<uint32_t>(bytes[i + 1]) << 8;
    if (left > 2) group |= bytes[i + 2];
    out += kAlphabet[(group >> 18) & 63];
    out += kAlphabet[(group >> 12) & 63];
    out += left > 1 ? kAlphabet[(group >> 6) & 63] : '=';
    out += left > 2 ? kAlphabet[group & 63] : '=';
  }
  return out;
}

int32_t decimalNumber(const char* text) {
  if (!text) return 0;
  const char* p = text;
  while (zoClass::isBlankChar(*p)) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  // Collected as a magnitude that stops growing once it is past the range.
  constexpr int64_t kLimit = int64_t{std::numeric_limits<int32_t>::max()} + 1;
  int64_t value = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    value = value * 10 + (*p - '0');
    if (value > kLimit) value = kLimit;
  }
  if (negative) return static_cast<int32_t>(-value);  // -2^31 at the most
  return value >= kLimit ? std::numeric_limits<int32_t>::max() : static_cast<int32_t>(value);
}

}  // namespace zoClass

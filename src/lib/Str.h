// Owned texts, path helpers, the quote-aware tokenizer, scoped heap blocks and base64.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zoClass {

// One owned NUL-terminated text that may be absent; absent is not the same as empty.
class Str {
 public:
  Str() = default;        // absent
  Str(const char* text);  // copied; null gives an absent text
  Str(const char* data, size_t length);
  explicit Str(std::string text);
  Str(const Str&) = default;
  Str(Str&&) noexcept = default;
  Str& operator=(const Str&) = default;
  Str& operator=(Str&&) noexcept = default;
  virtual ~Str() = default;

  // Frees the old text and keeps a copy; null makes the Str absent.
  Str& operator=(const char* text);
  // Present with a copy of the bytes, in the room the Str already has where it suffices.
  Str& assign(const char* data, size_t length) {
    text_.assign(data, length);
    present_ = true;
    return *this;
  }
  // Absent, keeping the room for the next text.
  void clear() {
    text_.clear();
    present_ = false;
  }
  // Appends in place; an absent Str or a null text throws zoExcStr code 1.
  Str& append(const char* text);
  Str& append(const char* data, size_t length);
  // A new Str of this text followed by text; absent operands throw zoExcStr code 1.
  Str concat(const char* text) const;
  // Number of characters; absent throws zoExcStr code 1.
  size_t length() const;
  // Removes the first n characters; n beyond the length throws code 0, absent code 1.
  void cutLeft(size_t n);
  // Remove leading or trailing white space (blank, tab, LF, VT, FF, CR); absent stays absent.
  void trimLeft();
  void trimRight();

  bool absent() const { return !present_; }
  // The text, or null when absent.
  const char* c_str() const { return present_ ? text_.c_str() : nullptr; }
  // Unchecked access to the text at an offset.
  char& operator[](size_t i) { return text_[i]; }
  char operator[](size_t i) const { return text_[i]; }
  // The underlying text (empty when absent).
  std::string& str() { return text_; }
  const std::string& str() const { return text_; }

 private:
  std::string text_;
  bool present_ = false;
};

// White space as the program strips it: blank, tab, LF, VT, FF, CR.
inline bool isBlankChar(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Compare like strcmp/strncmp, folding only the letters A to Z to lower case.
int strCmpI(const char* a, const char* b);
int strnCmpI(const char* a, const char* b, size_t n);
// Turns A to Z into a to z in place; every other byte is kept.
void lowerAZ(std::string& text);

// A Str holding a path. Both '/' and '\' separate; the separator added is the platform's. Each
// operation changes the text in place and returns the object.
class DosStr : public Str {
 public:
  using Str::Str;
  DosStr() = default;
  DosStr(const Str& s) : Str(s) {}

  // Appends the platform separator unless the text is absent, empty or already ends in a
  // separator (or, where drives exist, in a colon).
  DosStr& addSeparator();
  // Keeps only file name and extension.
  DosStr& namePart();
  // Keeps only drive and directories, with the trailing separator.
  DosStr& dirPart();
  // The absolute form of the path; unchanged when that fails. The last part need not exist.
  DosStr& fullPath();
  // Replaces the extension (the last component from its last '.') by ext, which gains a leading
  // dot when it has none; "" leaves the name ending in a single dot.
  DosStr& changeExt(const char* ext);
  bool isRegularFile() const;
  bool isDirectory() const;
  // Removes the file; when that fails, makes it writable and tries once more. 0 is success;
  // an absent path gives 1.
  int remove() const;
  // The platform's rename; fails (non-zero) when newName exists.
  static int rename(const char* oldName, const char* newName);
};

// Splits a text into tokens at delimiters, with double quotes grouping. See the quote rules in
// Str.cpp.
class StrTok {
 public:
  StrTok(const char* text, const char* delims);
  // The next token, or null when the text is used up. With delims, that set replaces the default
  // one for this call. Tokens stay valid while the tokenizer lives.
  const char* next(const char* delims = nullptr);

 private:
  std::vector<char> text_;
  std::string delims_;
  size_t pos_ = 0;
  int state_ = 0;  // 0 scanning, 1 inside a quoted part begun in a token, 2 finished
};

// One owned heap block.
class memBuf {
 public:
  explicit memBuf(size_t size) : data_(size) {}
  char* get() { return data_.data(); }
  size_t size() const { return data_.size(); }

 private:
  std::vector<char> data_;
};

// Standard base64 (RFC 4648, '=' padding) on one line.
std::string base64(const uint8_t* bytes, size_t length);

// The usual decimal conversion of a text to a number: leading white space skipped, an optional
// sign, then digits up to the first other character; no digits give 0. Values beyond the range
// of 32 bits are clamped to it.
int32_t decimalNumber(const char* text);

}  // namespace zoClass

#include "lib/walkDir.h"

#include <bitset>
#include <cstring>
#include <vector>

namespace zoClass {

namespace {

// ---- Masks

unsigned char foldAZ(unsigned char c) { return c >= 'a' && c <= 'z' ? c - ('a' - 'A') : c; }

// One element of a compiled mask. Every kind but kStar stands for exactly one character of the
// name, which is what lets the matcher below get away with one backtracking point.
struct Token {
  enum Kind { kLiteral, kAny, kStar, kClass } kind = kLiteral;
  unsigned char c = 0;   // kLiteral
  std::bitset<256> set;  // kClass: the bytes it admits, case rule applied
};

void addRange(std::bitset<256>& set, unsigned char lo, unsigned char hi, bool caseSensitive) {
  if (!caseSensitive) {
    lo = foldAZ(lo);
    hi = foldAZ(hi);
  }
  for (unsigned b = 0; b < 256; ++b) {
    unsigned char v = caseSensitive ? static_cast<unsigned char>(b) : foldAZ(b);
    if (v >= lo && v <= hi) set.set(b);
  }
}

// Reads one class character at *p (before end), taking a backslash as making the next one
// literal.
unsigned char classChar(const char*& p, const char* end) {
  if (*p == '\\' && p + 1 < end) ++p;
  return static_cast<unsigned char>(*p++);
}

// Compiles the class starting at open (an '['). Returns the character after the closing
// bracket, or null when the class is never closed.
const char* compileClass(const char* open, bool caseSensitive, Token* out) {
  const char* first = open + 1;
  bool negate = *first == '!';
  if (negate) ++first;
  const char* close = first;
  while (*close) {
    if (*close == '\\' && close[1])
      close += 2;
    else if (*close == ']' && close != first)
      break;
    else
      ++close;
  }
  if (!*close) return nullptr;

  out->kind = Token::kClass;
  for (const char* p = first; p < close;) {
    unsigned char lo = classChar(p, close);
    unsigned char hi = lo;
    if (p + 1 < close && *p == '-') {
      ++p;
      hi = classChar(p, close);
    }
    addRange(out->set, lo, hi, caseSensitive);
  }
  if (negate) out->set.flip();
  return close + 1;
}

std::vector<Token> compileMask(const char* mask, bool caseSensitive) {
  std::vector<Token> tokens;
  for (const char* p = mask; *p;) {
    Token t;
    if (*p == '*') {
      ++p;
      if (!tokens.empty() && tokens.back().kind == Token::kStar) continue;
      t.kind = Token::kStar;
    } else if (*p == '?') {
      ++p;
      t.kind = Token::kAny;
    } else if (*p == '[') {
      const char* next = compileClass(p, caseSensitive, &t);
      if (next) {
        p = next;
      } else {
        t.c = '[';
        ++p;
      }
    } else {
      // A backslash at the very end has nothing to quote and stands for itself.
      if (*p == '\\' && p[1]) ++p;
      t.c = static_cast<unsigned char>(*p++);
    }
    tokens.push_back(t);
  }
  return tokens;
}

bool matchesOne(const Token& t, unsigned char c, bool caseSensitive) {
  switch (t.kind) {
    case Token::kAny:
      return true;
    case Token::kClass:
      return t.set.test(c);
    case Token::kLiteral:
      return caseSensitive ? t.c == c : foldAZ(t.c) == foldAZ(c);
    case Token::kStar:
      break;
  }
  return false;
}

// ---- Walking

bool matchTokens(const std::vector<Token>& t, const char* name, bool caseSensitive);

struct Walk {
  const char* mask;
  WalkCallback cb;
  void* user;
  bool recurse;
  bool reportDirs;
  bool kindsOnly;                 // the files are told from the directory's own entries
  std::vector<std::string> open;  // resolved paths of the directories being walked
  std::vector<Token> tokens;      // the mask, compiled once for the whole walk
};

// The names the file pass can report: those matching the mask. Others are not even looked at.
bool fileCandidate(const char* name, void* user) {
  return matchTokens(static_cast<const Walk*>(user)->tokens, name, false);
}

std::string joinPath(const std::string& dir, const std::string& name) {
  std::string path = dir;
  if (!path.empty() && !platform::isSeparator(path.back())) path += platform::separator();
  return path + name;
}

void report(Walk& w, const std::string& base, const platform::DirEntry& e) {
  FindRecord found;
  found.attrib = e.attrib;
  found.time = e.mtime;
  found.size = e.size;
  found.name = e.name;
  found.path = joinPath(base, e.name);
  w.cb(found.path.c_str(), found, w.user);
}

void walkOne(Walk& w, const std::string& dir) {
  std::string base = platform::fullPath(dir.c_str());
  if (base.empty()) base = dir;

  // Each pass lists anew, so the directory pass sees what the file callbacks left behind.
  std::vector<platform::DirEntry> entries;
  int err = 0;
  bool listed = w.kindsOnly
                    ? platform::listDirectoryKinds(dir.c_str(), &entries, &err, fileCandidate, &w)
                    : platform::listDirectory(dir.c_str(), &entries, &err, fileCandidate, &w);
  if (!listed) return;
  const unsigned notPlain =
      platform::kAttrHidden | platform::kAttrSystem | platform::kAttrDirectory;
  for (const auto& e : entries) {
    if ((e.attrib & notPlain) || !e.regular) continue;
    report(w, base, e);
  }

  if (!w.recurse && !w.reportDirs) return;
  if (!platform::listDirectory(dir.c_str(), &entries, &err)) return;
  w.open.push_back(base);
  for (const auto& e : entries) {
    if (e.attrib & (platform::kAttrHidden | platform::kAttrSystem)) continue;
    if (!(e.attrib & platform::kAttrDirectory)) continue;
    if (e.name == "." || e.name == "..") continue;
    if (w.reportDirs && matchTokens(w.tokens, e.name.c_str(), false)) report(w, base, e);
    if (w.recurse) {
      std::string sub = joinPath(base, e.name);
      std::string resolved = platform::fullPath(sub.c_str());
      bool loop = false;
      for (const auto& o : w.open) loop = loop || o == resolved;
      if (!loop) walkOne(w, sub);
    }
  }
  w.open.pop_back();
}

bool matchTokens(const std::vector<Token>& t, const char* name, bool caseSensitive) {
  const size_t m = t.size();
  const size_t n = std::strlen(name);
  const auto* s = reinterpret_cast<const unsigned char*>(name);

  // Greedy with one backtracking point, the last star seen: when the rest fails, that star
  // takes one more character. An earlier star never needs to be revisited, because everything
  // between two stars matches a fixed number of characters. At most m * n steps.
  size_t ti = 0, si = 0;
  size_t starT = SIZE_MAX, starS = 0;
  while (si < n) {
    if (ti < m && t[ti].kind == Token::kStar) {
      starT = ++ti;
      starS = si;
    } else if (ti < m && matchesOne(t[ti], s[si], caseSensitive)) {
      ++ti;
      ++si;
    } else if (starT != SIZE_MAX) {
      ti = starT;
      si = ++starS;
    } else {
      return false;
    }
  }
  while (ti < m && t[ti].kind == Token::kStar) ++ti;
  return ti == m;
}

}  // namespace

bool maskMatch(const char* mask, const char* name, bool caseSensitive) {
  if (!mask || !name) return false;
  return matchTokens(compileMask(mask, caseSensitive), name, caseSensitive);
}

void walkDir(const char* mask, const char* dir, WalkCallback cb, void* user, bool recurse,
             bool reportDirs) {
  if (!cb || !mask) return;
  Walk w{mask, cb, user, recurse, reportDirs, false, {}, compileMask(mask, false)};
  walkOne(w, dir && *dir ? dir : ".");
}

void walkFiles(const char* mask, const char* dir, WalkCallback cb, void* user) {
  if (!cb || !mask) return;
  Walk w{mask, cb, user, false, false, true, {}, compileMask(mask, false)};
  walkOne(w, dir && *dir ? dir : ".");
}

chDir::chDir(const char* path) {
  if (!path || !*path || !saved_.saved()) return;
  std::string target(path);
  // One trailing separator goes, but not the one of a root ("/", "C:\\").
  const bool drives = platform::hasDrives();
  const size_t n = target.size();
  if (n > 1 && (target.back() == '/' || (drives && target.back() == '\\')) &&
      !(drives && target[n - 2] == ':'))
    target.pop_back();
  ok_ = platform::changeDirectory(target.c_str());
}

}  // namespace zoClass

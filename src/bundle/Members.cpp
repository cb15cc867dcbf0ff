/*
 * Makes the exceptions that carry a bundle's failure and vets member names before they become
 * paths. The three makers return a Trouble for the caller to throw; its blame flag decides whether
 * the bundle goes to the bad directory.
 */
#include "bundle/Members.h"

#include <algorithm>
#include <cstdarg>

#include "lib/Str.h"
#include "lib/walkDir.h"

namespace GrandVarok::bundleparts {

Trouble fault(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  std::string text = zoClass::vformatText(2048, fmt, args);
  va_end(args);
  return Trouble(true, std::move(text));
}

Trouble notAtFault(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  std::string text = zoClass::vformatText(2048, fmt, args);
  va_end(args);
  return Trouble(false, std::move(text));
}

Trouble failedCall(int err, const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  std::string text = zoClass::vformatText(2048, fmt, args);
  va_end(args);
  return Trouble(false, std::move(text), err);
}

std::string lowered(std::string s) {
  zoClass::lowerAZ(s);
  return s;
}

std::string nameOf(const std::string& path) {
  // Stops behind the last separator, so a path that ends in one gives an empty name.
  size_t end = path.size();
  while (end > 0 && !platform::isSeparator(path[end - 1])) --end;
  return path.substr(end);
}

std::string withSeparator(const std::string& dir) {
  // An empty dir becomes "." first: a lone separator would mean the root, and back() needs a
  // character.
  std::string out = dir.empty() ? std::string(".") : dir;
  if (!platform::isSeparator(out.back())) out.push_back(platform::separator());
  return out;
}

std::string shown(const std::string& name) {
  std::string s = name;
  // The cast keeps bytes from 0x80 up, which a signed char would make negative and so below 0x20.
  for (char& c : s)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  return s;
}

void checkMemberName(const char* name) {
  // A null name becomes an empty one, refused next.
  std::string n = name ? name : "";
  if (n.empty()) throw fault("Member without a name");
  bool control = std::any_of(
      n.begin(), n.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
  // Two dots are refused anywhere, so "a..b" fails too.
  if (control || n.find('/') != std::string::npos || n.find('\\') != std::string::npos ||
      n.find("..") != std::string::npos || n.find(':') != std::string::npos)
    throw fault("Member %s is not a plain file name", shown(n).c_str());
  if (!zoClass::maskMatch(kPacketMask, n.c_str()))
    throw fault("Member %s is not a packet", shown(n).c_str());
}

}  // namespace GrandVarok::bundleparts

#include "lib/dupeEx.h"

#include <cstdarg>

namespace GrandVarok {

dupeEx::dupeEx(const char* fmt, ...) : zoExcept(nullptr, nullptr, nullptr) {
  va_list args;
  va_start(args, fmt);
  setText1(zoClass::vformatText(1024, fmt, args));
  va_end(args);
}

const char* dupeEx::what() const { return text1(); }

}  // namespace GrandVarok

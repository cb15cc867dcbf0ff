#include "packet/RunContext.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <utility>

#include "lib/zoExcept.h"
#include "platform/platform.h"

namespace GrandVarok {

namespace {
// Lines are short; a longer one is cut as the console and the log would cut it.
constexpr size_t kLineLimit = 65536;
}  // namespace

void RunContext::show(uint8_t colour, const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  std::string text = zoClass::vformatText(kLineLimit, fmt, args);
  va_end(args);
  output.show(colour, text);
}

void RunContext::showError(uint8_t colour, const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  std::string text = zoClass::vformatText(kLineLimit, fmt, args);
  va_end(args);
  output.showError(colour, text);
}

void RunContext::log(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  std::string text = zoClass::vformatText(kLineLimit, fmt, args);
  va_end(args);
  output.log(text);
}

}  // namespace GrandVarok

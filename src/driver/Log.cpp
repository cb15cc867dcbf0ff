#include "driver/Log.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

#include "lib/DateTime.h"

namespace GrandVarok {

zoClass::zoFile theLog;

namespace {
constexpr size_t kLogBuffer = 65536;
}

void logLine(const char* fmt, ...) {
  if (!theLog.isOpen()) return;
  std::vector<char> text(kLogBuffer);
  va_list args;
  va_start(args, fmt);
  int n = std::vsnprintf(text.data(), text.size(), fmt, args);
  va_end(args);
  if (n <= 0) return;
  size_t length = static_cast<size_t>(n) < kLogBuffer ? static_cast<size_t>(n) : kLogBuffer - 1;
  theLog.write(text.data(), length);
  // Out at once: a run that is killed, or ends by a fault, keeps what it logged, in order.
  theLog.flush();
}

void openLog(const char* name) { theLog = zoClass::zoFile(name, "a+t", "w"); }

void logStartLine() { logLine("---- %s\n", zoClass::nationalNow()); }

}  // namespace GrandVarok

#include "driver/Log.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

#include "lib/DateTime.h"
#include "lib/dupeEx.h"
#include "lib/zoConsole.h"
#include "platform/platform.h"

namespace GrandVarok {

namespace {
constexpr size_t kLogBuffer = 65536;
}

void Log::line(const char* fmt, ...) {
  if (!file_.isOpen()) return;
  std::vector<char> text(kLogBuffer);
  va_list args;
  va_start(args, fmt);
  int n = std::vsnprintf(text.data(), text.size(), fmt, args);
  va_end(args);
  if (n <= 0) return;
  size_t length = static_cast<size_t>(n) < kLogBuffer ? static_cast<size_t>(n) : kLogBuffer - 1;
  try {
    file_.write(text.data(), length);
    // Out at once: a run that is killed, or ends by a fault, keeps what it logged, in order.
    file_.flush();
  } catch (const zoClass::zoExcStream& e) {
    throw dupeEx("Error writing log-file %s", name_.c_str())
        .after(e)
        .withCause(fileCause(name_, e.errNum()));
  }
}

void Log::open(const char* name) {
  file_ = zoClass::zoFile(name, "a+t", "w");
  name_ = name;
}

void Log::startLine(const zoClass::DateTime& now) {
  line("---- %s\n", zoClass::nationalText(zoClass::platform::nationalSettings(), now).c_str());
}

void ConsoleAndLog::show(uint8_t colour, const std::string& text) {
  zoClass::message(colour, "%s", text.c_str());
}

void ConsoleAndLog::showError(uint8_t colour, const std::string& text) {
  zoClass::errorMessage(colour, "%s", text.c_str());
}

void ConsoleAndLog::log(const std::string& text) { log_.line("%s", text.c_str()); }

}  // namespace GrandVarok

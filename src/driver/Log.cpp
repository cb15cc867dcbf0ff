// Stand-in for the log and the settings object until the driver provides them.
#include "driver/Log.h"

#include <cstdarg>

#include "driver/Parameters.h"
#include "lib/zoExcept.h"

namespace GrandVarok {

Parameters theParams;
zoClass::zoFile theLog;

void logLine(const char* fmt, ...) {
  if (!theLog.isOpen()) return;
  va_list args;
  va_start(args, fmt);
  std::string text = zoClass::vformatText(65536, fmt, args);
  va_end(args);
  theLog.write(text.data(), text.size());
  theLog.flush();
}

}  // namespace GrandVarok

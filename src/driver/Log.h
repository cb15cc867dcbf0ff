// The log of the program.
#pragma once

#include "lib/zoFile.h"

namespace GrandVarok {

extern zoClass::zoFile theLog;

// Formats a line printf-style and appends it to the log; does nothing while the log is closed.
void logLine(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

}  // namespace GrandVarok

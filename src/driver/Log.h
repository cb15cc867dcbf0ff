// The log of the program: one file, appended per run, that other writers are denied while the
// program runs. It is closed until start-up opens it and stays open until the process ends.
#pragma once

#include "lib/zoFile.h"

namespace GrandVarok {

extern zoClass::zoFile theLog;

// Formats a line printf-style into a buffer of 64 KB (terminator included; longer text is cut)
// and appends it to the log, written out at once. Does nothing while the log is closed.
void logLine(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Opens name for appending in text mode, other writers denied. Throws zoExcStream when it
// cannot be had (a second copy of the program holds it, for one).
void openLog(const char* name);

// The start line of a run: "---- " and the local date and time in the national form.
void logStartLine();

}  // namespace GrandVarok

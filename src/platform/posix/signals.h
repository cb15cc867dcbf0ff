// What the POSIX signal handling shares with the terminal video: the interrupt notice is
// written straight to standard output from the handler, and the video catches up with it on
// its next call.
#pragma once

#include <string>

namespace zoClass::platform {

// How often the interrupt notice has been written in this process.
unsigned interruptNoticesWritten();
// The prepared notice, as written.
std::string interruptNoticeText();

}  // namespace zoClass::platform

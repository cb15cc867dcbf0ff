// What the POSIX signal handling shares with the terminal video and the file views: the
// interrupt notice is written straight to standard output from the handler, and the video
// catches up with it on its next call; a fault in a file view is the view's to mend.
#pragma once

#include <string>

namespace zoClass::platform {

// How often the interrupt notice has been written in this process.
unsigned interruptNoticesWritten();
// The prepared notice, as written.
std::string interruptNoticeText();

// A SIGBUS at address: when it lies in a mapped file view (the file was cut short while
// mapped), the page becomes zero bytes, the view is marked as cut, and true is returned, so
// that the handler returns and the access goes on. Async-signal-safe.
bool recoverMappedFault(void* address);

}  // namespace zoClass::platform

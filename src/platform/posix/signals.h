// What the POSIX signal handling shares with the terminal video and the file views: the
// interrupt notice is written straight to standard output from the handler, or by the video
// behind the line it is drawing, and the video catches up with it on its next call; a fault in a
// file view is the view's to mend.
#pragma once

#include <string>

namespace zoClass::platform {

// How often the interrupt handler has written the notice in this process.
unsigned interruptNoticesWritten();
// The prepared notice, as written.
std::string interruptNoticeText();

// The notice stands on a line of its own. The terminal video draws from its first call after a
// flush until the flush has sent all its bytes; a notice that comes meanwhile is only counted
// (held), and the video writes it behind its output. At any other time the handler writes it at
// once, after a line end when the output before it ended within a line.
void setConsoleDrawing(bool drawing);
unsigned heldInterruptNotices();
// The held notices' count, which is cleared.
unsigned takeHeldInterruptNotices();
// Where the output before a notice left off: at the start of a line, or within a line of a file
// or pipe (the notice then begins with "\n") or of the terminal ("\r\n").
enum class OutputEnd { kLineStart, kFileLine, kTerminalLine };
void setOutputEnd(OutputEnd end);

// A SIGBUS at address: when it lies in a mapped file view (the file was cut short while
// mapped), the page becomes zero bytes, the view is marked as cut, and true is returned, so
// that the handler returns and the access goes on. Async-signal-safe.
bool recoverMappedFault(void* address);

}  // namespace zoClass::platform

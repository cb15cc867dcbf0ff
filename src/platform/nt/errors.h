// The errno value of a Win32 error, for the parts of the program that compare errno values
// (ENOENT, EEXIST, EACCES) and show the C library's text for them.
#pragma once

namespace zoClass::platform {

// The errno value that stands for a GetLastError code; EINVAL for a code the table lacks.
int errnoFromWin32(unsigned long code);
// Sets errno from GetLastError and returns it.
int setErrnoFromLastError();

}  // namespace zoClass::platform

// How the POSIX national settings are read from a locale's formats; apart for the tests.
#pragma once

#include "platform/platform.h"

namespace zoClass::platform {

// The settings that a locale's date format (D_FMT), time format (T_FMT) and morning and
// afternoon texts (AM_STR, PM_STR) stand for, in strftime notation; a null argument leaves
// its settings at the defaults. Separators keep at most 2 characters, the texts at most 3.
NationalSettings nationalFromFormats(const char* dFmt, const char* tFmt, const char* am,
                                     const char* pm);

}  // namespace zoClass::platform

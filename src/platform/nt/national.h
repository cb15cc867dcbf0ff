// How the NT national settings are made from the values of the "Intl" profile section; apart
// for the tests.
#pragma once

#include "platform/platform.h"

namespace zoClass::platform {

// The profile's values as read: iDate, sDate, iTime, sTime, s1159, s2359. A separator that is
// present but empty takes its default; separators keep at most 2 characters, the texts at most
// 3, and the texts matter only to 12-hour time (iTime 0).
NationalSettings nationalFromProfile(int iDate, const char* sDate, int iTime, const char* sTime,
                                     const char* s1159, const char* s2359);

}  // namespace zoClass::platform

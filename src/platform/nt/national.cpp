// National date and time settings from the "Intl" section of the user's profile, read each time
// a date is made, and the local clock.
#include "platform/nt/national.h"

#include <windows.h>

#include <cstring>
#include <ctime>
#include <string>

namespace zoClass::platform {

namespace {

const char kSection[] = "intl";

std::string cut(const char* text, size_t n) {
  std::string s = text ? text : "";
  return s.size() > n ? s.substr(0, n) : s;
}

std::string profileString(const char* key, const char* fallback) {
  char buf[64] = {};
  GetProfileStringA(kSection, key, fallback, buf, sizeof buf);
  return buf;
}

}  // namespace

NationalSettings nationalFromProfile(int iDate, const char* sDate, int iTime, const char* sTime,
                                     const char* s1159, const char* s2359) {
  NationalSettings s;
  s.dateOrder = iDate;
  if (sDate && *sDate) s.dateSep = cut(sDate, 2);
  s.timeStyle = iTime;
  if (sTime && *sTime) s.timeSep = cut(sTime, 2);
  if (iTime == 0) {
    if (s1159) s.am = cut(s1159, 3);
    if (s2359) s.pm = cut(s2359, 3);
  }
  return s;
}

NationalSettings nationalSettings() {
  NationalSettings d;
  int iDate = static_cast<int>(GetProfileIntA(kSection, "iDate", d.dateOrder));
  int iTime = static_cast<int>(GetProfileIntA(kSection, "iTime", d.timeStyle));
  std::string sDate = profileString("sDate", d.dateSep.c_str());
  std::string sTime = profileString("sTime", d.timeSep.c_str());
  if (iTime != 0)
    return nationalFromProfile(iDate, sDate.c_str(), iTime, sTime.c_str(), nullptr, nullptr);
  std::string am = profileString("s1159", d.am.c_str());
  std::string pm = profileString("s2359", d.pm.c_str());
  return nationalFromProfile(iDate, sDate.c_str(), iTime, sTime.c_str(), am.c_str(), pm.c_str());
}

// The C runtime keeps the result of localtime per thread.
bool localTime(std::time_t t, std::tm* out) {
  std::tm* tm = std::localtime(&t);
  if (!tm) return false;
  *out = *tm;
  return true;
}

}  // namespace zoClass::platform

// The clock and the date texts.
#include "lib/DateTime.h"

#include <cstdio>
#include <ctime>

#include "lib/zoExcept.h"
#include "platform/platform.h"

namespace zoClass {

namespace {

constexpr size_t kTextLimit = 128;

// Copies text into a static buffer of N bytes, cut to fit.
template <size_t N>
const char* keepIn(char (&buffer)[N], const std::string& text) {
  // The text goes in as an argument, not as the format, so a percent sign in it is copied as it
  // stands. The result is NUL-terminated even when cut.
  std::snprintf(buffer, N, "%s", text.c_str());
  return buffer;
}

}  // namespace

DateTime& DateTime::now() { return *this = at(std::time(nullptr)); }

DateTime DateTime::at(std::time_t t) {
  std::tm tm{};
  if (platform::localTime(t, &tm)) {
    // A leap second is shown as the second before it, so sec stays below one day.
    int second = tm.tm_sec > 59 ? 59 : tm.tm_sec;
    // std::tm counts years from 1900 and months from 0, while DateTime takes the calendar year and
    // months 1 to 12.
    return DateTime(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, second);
  }
  // Without a local time the universal one is the best there is: 1 January 1970 is day
  // 2440587.
  long long s = static_cast<long long>(t);
  long long days = s / 86400, rest = s % 86400;
  // Division truncates towards zero, so a moment before 1970 leaves a negative rest. Borrowing a
  // day keeps sec within 0 to 86399: t = -1 gives days -1 and rest 86399, the last second of 31
  // December 1969.
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  return fromDay(static_cast<int32_t>(2440587 + days), static_cast<int32_t>(rest));
}

const char* monthName(int month) {
  static const char* const names[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  return month >= 1 && month <= 12 ? names[month - 1] : "   ";
}

std::string msgDateText(const DateTime& t) {
  // The two-digit year keeps the text at 19 characters, which with its NUL fills the 20-byte date
  // field of a stored message.
  return formatText(kTextLimit, "%02d %s %02d  %02d:%02d:%02d", t.dayOfMonth(),
                    monthName(t.month()), t.year() % 100, t.hour(), t.minute(), t.second());
}

std::string nationalText(const platform::NationalSettings& settings, const DateTime& t) {
  const char* s = settings.dateSep.c_str();
  const int y = t.year(), m = t.month(), d = t.dayOfMonth();
  std::string text;
  switch (settings.dateOrder) {
    case 0:
      text = formatText(kTextLimit, "%02d%s%02d%s%d", m, s, d, s, y);
      break;
    case 2:
      text = formatText(kTextLimit, "%d%s%02d%s%02d", y, s, m, s, d);
      break;
    case 3:
      text = formatText(kTextLimit, "%d%s%02d%s%02d", y, s, d, s, m);
      break;
    // Order 1 and any unknown value give day, month, year.
    default:
      text = formatText(kTextLimit, "%02d%s%02d%s%d", d, s, m, s, y);
      break;
  }

  const bool twelveHour = settings.timeStyle == 0;
  int hour = t.hour();
  const std::string* suffix = nullptr;
  if (twelveHour) {
    // Picked from the 24-hour value, so this must precede the conversion below: 0 becomes 12 with
    // am, 12 stays 12 with pm, 21 becomes 09 with pm.
    suffix = hour < 12 ? &settings.am : &settings.pm;
    if (hour == 0)
      hour = 12;
    else if (hour > 12)
      hour -= 12;
  }
  const char* ts = settings.timeSep.c_str();
  text += formatText(kTextLimit, "  %02d%s%02d%s%02d", hour, ts, t.minute(), ts, t.second());
  if (twelveHour) text += formatText(kTextLimit, " %s", suffix->c_str());
  return text;
}

const char* msgDate() {
  static char buffer[32];
  // The temporary DateTime lives to the end of the full expression, so the reference now() returns
  // is still valid while the text is built.
  return keepIn(buffer, msgDateText(DateTime().now()));
}

const char* nationalNow() {
  static char buffer[kTextLimit];
  return keepIn(buffer, nationalText(platform::nationalSettings(), DateTime().now()));
}

}  // namespace zoClass

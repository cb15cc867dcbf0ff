// Dates as running day counts, and the date texts of the library: the fixed English form of
// stored messages, the national form of the log, and the three-letter month names.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

namespace zoClass {

namespace platform {
struct NationalSettings;
}

// A local date and time as two plain numbers. day is the Julian Day Number of the date minus 1
// (19 May 1963 is 2438168, 1 January 2000 is 2451544), so differences of day are numbers of
// days; sec is the seconds since midnight. Dates from the year 1600 on are supported.
struct DateTime {
  int32_t day = 0;
  int32_t sec = 0;

  constexpr DateTime() = default;
  // From a Gregorian date and a time of day; nothing is range-checked.
  constexpr DateTime(int year, int month, int dayOfMonth, int hour = 0, int minute = 0,
                     int second = 0)
      : day(dayNumber(year, month, dayOfMonth)), sec(hour * 3600 + minute * 60 + second) {}
  static constexpr DateTime fromDay(int32_t day, int32_t sec = 0) {
    DateTime t;
    t.day = day;
    t.sec = sec;
    return t;
  }

  // Sets this to the current local date and time, to the whole second.
  DateTime& now();
  // The local date and time of the moment t, to the whole second.
  static DateTime at(std::time_t t);

  constexpr int year() const { return civil().year; }
  constexpr int month() const { return civil().month; }
  constexpr int dayOfMonth() const { return civil().day; }
  constexpr int hour() const { return sec / 3600; }
  constexpr int minute() const { return (sec % 3600) / 60; }
  constexpr int second() const { return sec % 60; }

  // A copy count days later (earlier when negative), at the same time of day.
  constexpr DateTime addDays(int32_t count) const { return fromDay(day + count, sec); }

  friend constexpr bool operator==(const DateTime&, const DateTime&) = default;

 private:
  struct Civil {
    int year, month, day;
  };

  // The arithmetic runs in 64 bits, so that any day count read from a damaged file gives some
  // date rather than an overflow.
  static constexpr int32_t dayNumber(int64_t y, int64_t m, int64_t d) {
    if (m == 1 || m == 2) {
      y -= 1;
      m += 12;
    }
    int64_t h = y / 100;
    int64_t correction = 2 - h + h / 4;
    return static_cast<int32_t>(d + ((m + 1) * 306001) / 10000 + (y * 1461) / 4 + correction +
                                1720994);
  }

  constexpr Civil civil() const {
    int64_t j = static_cast<int64_t>(day) + 1;
    int64_t a = (4 * j - 7468865) / 146097;
    int64_t aa = j + 1 + a - a / 4;
    int64_t b = aa + 1524;
    int64_t g = (20 * b - 2442) / 7305;
    int64_t e = b - (1461 * g) / 4;
    int64_t f = (10000 * e) / 306001;
    Civil c{};
    c.day = static_cast<int>(e - (306001 * f) / 10000);
    c.month = static_cast<int>(f <= 13 ? f - 1 : f - 13);
    c.year = static_cast<int>(c.month > 2 ? g - 4716 : g - 4715);
    return c;
  }
};

// 19 May 1963, 00:00:00: the databases store their days as days since this date.
inline constexpr DateTime baseDate(1963, 5, 19);
static_assert(baseDate.day == 2438168);

// The day number of date: days since baseDate (19 May 1963 is day 0), wrapping at 65536 days.
// Records and day stamps of the databases carry it.
constexpr uint16_t dbDayNumber(const DateTime& date) {
  return static_cast<uint16_t>(date.day - baseDate.day);
}

// The run's clock, read once at start-up and handed down: the moment the run began (its
// elapsed time is counted from it), its local date and time (the log's start line, the dupe
// packets' dates, the statistics), and its day number, the day of every record the run stores
// and of the databases' day stamps, so that a run that passes midnight stamps everything with
// the day it began with.
struct RunClock {
  std::time_t started = 0;
  DateTime now;
  uint16_t today = 0;

  // The clock of a run that begins at the moment t.
  static RunClock at(std::time_t t) {
    RunClock clock;
    clock.started = t;
    clock.now = DateTime::at(t);
    clock.today = dbDayNumber(clock.now);
    return clock;
  }
  // The clock of a run that begins now.
  static RunClock read() { return at(std::time(nullptr)); }
};

namespace dbclock {
// Today's day number from the clock, for the tools and benchmarks that open tables outside a run.
inline uint16_t clockDayNumber() { return RunClock::read().today; }
}  // namespace dbclock

// "Jan" to "Dec" for 1 to 12, three blanks for any other number.
const char* monthName(int month);

// The stored-message form "05 Mar 02  14:07:09" (19 characters) of t.
std::string msgDateText(const DateTime& t);
// The national form of t under the settings, for example "21.12.2001  09:05:00" or
// "12/21/2001  09:05:00 pm".
std::string nationalText(const platform::NationalSettings& settings, const DateTime& t);

// The current local date and time in the stored-message form and in the national form. Each
// returns its own static buffer, overwritten by the next call; copy it at once.
const char* msgDate();
const char* nationalNow();

}  // namespace zoClass

/*
 * Checks a point in time kept as a day number and the seconds since midnight: how it is built from
 * a calendar date, turned back into one, moved by whole days and written as text. Known day
 * numbers fix the scale, and a comparison with the standard calendar then covers eight centuries
 * day by day. The text tests use fixed times and settings; the last one reads the clock and so
 * checks ranges and layout instead of values.
 */
#include "lib/DateTime.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>

#include "platform/platform.h"

using namespace zoClass;

namespace {

struct Ymd {
  int y, m, d;
};

// The three checks are not fatal, so one wrong part does not hide the others.
void expectDate(const DateTime& t, Ymd want) {
  EXPECT_EQ(t.year(), want.y);
  EXPECT_EQ(t.month(), want.m);
  EXPECT_EQ(t.dayOfMonth(), want.d);
}

}  // namespace

TEST(DateTimeTest, KnownDayNumbers) {
  // Julian Day Numbers minus 1, from the astronomical tables.
  struct Row {
    Ymd date;
    int32_t day;
  } rows[] = {
      {{1963, 5, 19}, 2438168}, {{2000, 1, 1}, 2451544},  {{1970, 1, 1}, 2440587},
      {{1600, 3, 1}, 2305507},  {{2001, 9, 16}, 2452168},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.date.y) + "-" + std::to_string(row.date.m) + "-" +
                 std::to_string(row.date.d));
    DateTime t(row.date.y, row.date.m, row.date.d);
    // Tests the way from date to number; expectDate then tests the way back on the same object.
    EXPECT_EQ(t.day, row.day);
    expectDate(t, row.date);
  }
  EXPECT_EQ(baseDate, DateTime(1963, 5, 19));
  EXPECT_EQ(baseDate.sec, 0);
  // 16 September 2001 is 14000 days after the base date, and 26 March 2002 is 191 days later
  // still.
  EXPECT_EQ(DateTime(2002, 3, 26).day - baseDate.day, 14191);
}

TEST(DateTimeTest, TimeOfDay) {
  DateTime t(2001, 12, 21, 21, 5, 9);
  // 75600 + 300 + 9 = 75909 seconds, which the three calls below must split again into 21, 5 and
  // 9.
  EXPECT_EQ(t.sec, 21 * 3600 + 5 * 60 + 9);
  EXPECT_EQ(t.hour(), 21);
  EXPECT_EQ(t.minute(), 5);
  EXPECT_EQ(t.second(), 9);
}

TEST(DateTimeTest, AddDays) {
  DateTime feb28(2000, 2, 28, 13, 14, 15);
  expectDate(feb28.addDays(1), {2000, 2, 29});
  // Starts from 28 February again: addDays returns a new value and leaves its object alone. 2000
  // is a leap year because 400 divides it.
  expectDate(feb28.addDays(2), {2000, 3, 1});
  EXPECT_EQ(feb28.addDays(2).sec, feb28.sec);
  expectDate(DateTime(1900, 2, 28).addDays(1), {1900, 3, 1});  // 1900 was no leap year
  expectDate(DateTime(2001, 1, 1).addDays(-1), {2000, 12, 31});
  DateTime later = baseDate.addDays(14000);
  EXPECT_EQ(later.day, 2452168);
  expectDate(later, {2001, 9, 16});
}

TEST(DateTimeTest, EveryDayFrom1600To2400RoundTrips) {
  // The standard library's civil calendar is the independent oracle: its day 0 is
  // 1 January 1970, our day 2440587.
  using namespace std::chrono;
  // Both end years are included, so the range holds two full 400-year leap cycles, with century
  // years of both kinds.
  const int32_t first = DateTime(1600, 1, 1).day, last = DateTime(2400, 12, 31).day;
  for (int32_t n = first; n <= last; ++n) {
    DateTime t = DateTime::fromDay(n);
    // Day 2440588, for example, becomes 1 day after 1 January 1970.
    year_month_day civil{sys_days{days{n - 2440587}}};
    if (t.year() != int(civil.year()) || t.month() != int(unsigned(civil.month())) ||
        t.dayOfMonth() != int(unsigned(civil.day())) ||
        DateTime(t.year(), t.month(), t.dayOfMonth()).day != n) {
      ADD_FAILURE() << "day " << n << " gives " << t.year() << "-" << t.month() << "-"
                    << t.dayOfMonth();
      // Stops at the first wrong day; an error in the leap rule could otherwise report many
      // thousands.
      return;
    }
  }
}

TEST(DateTimeTest, MonthNames) {
  EXPECT_STREQ(monthName(1), "Jan");
  EXPECT_STREQ(monthName(5), "May");
  EXPECT_STREQ(monthName(12), "Dec");
  // A month out of range gives three blanks, as wide as a real name, so text built with it keeps
  // its columns.
  for (int m : {0, 13, -1}) {
    SCOPED_TRACE(m);
    EXPECT_STREQ(monthName(m), "   ");
  }
}

TEST(DateTimeTest, MsgDateText) {
  // The year is cut to its last two digits and two blanks stand before the time, 19 characters in
  // all.
  EXPECT_EQ(msgDateText(DateTime(2003, 1, 1, 0, 0, 5)), "01 Jan 03  00:00:05");
  EXPECT_EQ(msgDateText(DateTime(2002, 3, 5, 14, 7, 9)), "05 Mar 02  14:07:09");
  EXPECT_EQ(msgDateText(DateTime(1999, 12, 31, 23, 59, 59)), "31 Dec 99  23:59:59");
}

TEST(DateTimeTest, NationalText) {
  platform::NationalSettings defaults;
  platform::NationalSettings us;
  us.dateOrder = 0;
  us.dateSep = "/";
  us.timeStyle = 0;
  // Changes the date part alone; the time keeps the default 24-hour form.
  auto withOrder = [](int order, const char* sep) {
    platform::NationalSettings s;
    s.dateOrder = order;
    s.dateSep = sep;
    return s;
  };
  // Copied from us, so it keeps the month-first date and 12-hour clock and differs in the time
  // separator and the am and pm texts.
  platform::NationalSettings twelveOther = us;
  twelveOther.timeSep = ".";
  twelveOther.am = "AM";
  twelveOther.pm = "PM";

  const DateTime evening(2001, 12, 21, 21, 5, 0);
  // Orders 0 to 3 put month, day, year-month and year-day first; 7 and -1 fall back to day first.
  // On the 12-hour clock hour 0 is written 12 am, hour 12 stays 12 pm and hour 13 becomes 01 pm.
  struct Row {
    const char* what;
    platform::NationalSettings settings;
    DateTime t;
    const char* text;
  } rows[] = {
      {"defaults", defaults, DateTime(2001, 12, 21, 9, 5, 0), "21.12.2001  09:05:00"},
      {"month first, 12-hour", us, evening, "12/21/2001  09:05:00 pm"},
      {"year month day", withOrder(2, "-"), evening, "2001-12-21  21:05:00"},
      {"year day month", withOrder(3, "/"), evening, "2001/21/12  21:05:00"},
      {"order 7", withOrder(7, "."), evening, "21.12.2001  21:05:00"},
      {"order -1", withOrder(-1, "."), evening, "21.12.2001  21:05:00"},
      {"two-character separator", withOrder(1, ". "), evening, "21. 12. 2001  21:05:00"},
      {"empty separator", withOrder(2, ""), evening, "20011221  21:05:00"},
      {"00:30", us, DateTime(2001, 12, 21, 0, 30, 0), "12/21/2001  12:30:00 am"},
      {"11:59", us, DateTime(2001, 12, 21, 11, 59, 59), "12/21/2001  11:59:59 am"},
      {"12:30", us, DateTime(2001, 12, 21, 12, 30, 0), "12/21/2001  12:30:00 pm"},
      {"13:30", us, DateTime(2001, 12, 21, 13, 30, 0), "12/21/2001  01:30:00 pm"},
      {"own texts and time separator", twelveOther, DateTime(2001, 12, 21, 23, 0, 1),
       "12/21/2001  11.00.01 PM"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(nationalText(row.settings, row.t), row.text);
  }
}

TEST(DateTimeTest, CurrentTimeTexts) {
  DateTime t;
  t.now();
  EXPECT_GE(t.year(), 2020);
  EXPECT_GE(t.sec, 0);
  EXPECT_LT(t.sec, 86400);

  const char* m = msgDate();
  // Fatal on purpose: the lines below read at offsets 2 and 9, which a shorter text might not
  // have.
  ASSERT_EQ(std::strlen(m), 19u);
  EXPECT_EQ(m[2], ' ');
  EXPECT_EQ(std::string(m + 9, 2), "  ");
  EXPECT_NE(std::string(nationalNow()), "");
}

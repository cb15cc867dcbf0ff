/*
 * Checks how date and time settings are read out of strftime-style formats. nationalFromFormats()
 * gets a date format, a time format and the two texts for the halves of the day, and the table
 * tests vary one part while the others stay fixed. What a format does not tell keeps its default:
 * day first with a point, 24-hour time with a colon.
 */
#include "platform/posix/national.h"

#include <gtest/gtest.h>

#include <string>

using namespace zoClass;
using platform::nationalFromFormats;

TEST(NationalTest, DateOrderAndSeparator) {
  struct Row {
    const char* dFmt;
    // 0 is month, day, year; 1 is day, month, year; 2 is year, month, day; 3 is year, day, month.
    int order;
    // The text between the first two date fields, cut to two characters, so the comma after the
    // weekday in %A, %d. %B %Y does not count. Characters are not bytes: the Korean one takes
    // three, and with its space makes four.
    const char* sep;
  } rows[] = {
      {"%m/%d/%Y", 0, "/"},
      {"%d.%m.%Y", 1, "."},
      {"%Y-%m-%d", 2, "-"},
      {"%d/%m/%y", 1, "/"},
      {"%Y/%d/%m", 3, "/"},
      {"%D", 0, "/"},                 // %m/%d/%y
      {"%F", 2, "-"},                 // %Y-%m-%d
      {"%e.%m.%Y", 1, "."},           // day without leading zero
      {"%Y. %m. %d.", 2, ". "},       // two-character separator
      {"%d -=- %m -=- %Y", 1, " -"},  // cut to two characters
      {"%b %d, %Y", 0, " "},          // month by name
      {"%A, %d. %B %Y", 1, ". "},     // a weekday is not a date field
      {"%Y%m%d", 2, ""},              // nothing between the fields
      {"%Ey/%Om/%Od", 2, "/"},        // alternative representations
      {"%-d.%-m.%Y", 1, "."},         // glibc flags
      {"%d%%%m%%%Y", 1, "%"},
      {"%Y\xEB\x85\x84 %m\xEC\x9B\x94 %d\xEC\x9D\xBC", 2, "\xEB\x85\x84 "},  // UTF-8 kept whole
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.dFmt);
    platform::NationalSettings s = nationalFromFormats(row.dFmt, "%H:%M:%S", "AM", "PM");
    EXPECT_EQ(s.dateOrder, row.order);
    EXPECT_EQ(s.dateSep, row.sep);
  }
}

TEST(NationalTest, FormatsWithoutDateFieldsKeepTheDefaults) {
  for (const char* dFmt : {"", "%a", "no fields", "%"}) {
    SCOPED_TRACE(dFmt);
    platform::NationalSettings s = nationalFromFormats(dFmt, "", "", "");
    EXPECT_EQ(s.dateOrder, 1);
    EXPECT_EQ(s.dateSep, ".");
    EXPECT_EQ(s.timeStyle, 1);
    EXPECT_EQ(s.timeSep, ":");
  }
  platform::NationalSettings s = nationalFromFormats(nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(s.dateOrder, 1);
  EXPECT_EQ(s.dateSep, ".");
  EXPECT_EQ(s.timeStyle, 1);
  EXPECT_EQ(s.am, "am");
  EXPECT_EQ(s.pm, "pm");
  // One field alone has no separator after it.
  s = nationalFromFormats("%Y", nullptr, nullptr, nullptr);
  // The order follows from the one field present: year first.
  EXPECT_EQ(s.dateOrder, 2);
  EXPECT_EQ(s.dateSep, ".");
}

TEST(NationalTest, TimeStyleSeparatorAndTexts) {
  struct Row {
    const char* tFmt;
    // 0 is 12-hour time and 1 is 24-hour time. The separator is what follows the hour: in %p
    // %OI:%M it is the colon, not the space.
    int style;
    const char* sep;
    const char* am;
    const char* pm;
  } rows[] = {
      {"%H:%M:%S", 1, ":", "am", "pm"},  // 24-hour: the texts are not read
      {"%T", 1, ":", "am", "pm"},        {"%H.%M.%S", 1, ".", "am", "pm"},
      {"%k:%M:%S", 1, ":", "am", "pm"},  {"%I:%M:%S %p", 0, ":", "AM", "PM"},
      {"%r", 0, ":", "AM", "PM"},        {"%l:%M:%S %P", 0, ":", "AM", "PM"},
      {"%p %OI:%M", 0, ":", "AM", "PM"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.tFmt);
    platform::NationalSettings s = nationalFromFormats("%d.%m.%Y", row.tFmt, "AM", "PM");
    EXPECT_EQ(s.timeStyle, row.style);
    EXPECT_EQ(s.timeSep, row.sep);
    EXPECT_EQ(s.am, row.am);
    EXPECT_EQ(s.pm, row.pm);
  }
}

TEST(NationalTest, MorningAndAfternoonTexts) {
  struct Row {
    const char* am;
    const char* pm;
    const char* wantAm;
    const char* wantPm;
  } rows[] = {
      {"a.m.", "p.m.", "a.m", "p.m"},  // at most three characters
      {"", "", "am", "pm"},            // 12-hour time needs texts: the defaults stay
      {"\xEC\x98\xA4\xEC\xA0\x84", "\xEC\x98\xA4\xED\x9B\x84",  // two Korean characters
       "\xEC\x98\xA4\xEC\xA0\x84", "\xEC\x98\xA4\xED\x9B\x84"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.am);
    // %r is a 12-hour format, so the texts are used. a.m. loses its last point, while the Korean
    // texts stay whole, having two characters in six bytes.
    platform::NationalSettings s = nationalFromFormats("%m/%d/%Y", "%r", row.am, row.pm);
    EXPECT_EQ(s.am, row.wantAm);
    EXPECT_EQ(s.pm, row.wantPm);
  }
}

#include "platform/nt/national.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>

using namespace zoClass;

TEST(NtNationalTest, ProfileValuesBecomeTheSettings) {
  struct Row {
    const char* name;
    int iDate;
    const char* sDate;
    int iTime;
    const char* sTime;
    int order;
    std::string dateSep, timeSep, am, pm;
  } cases[] = {
      {"US", 0, "/", 0, ":", 0, "/", ":", "AM", "PM"},
      {"empty separators take their defaults", 2, "", 1, "", 2, ".", ":", "am", "pm"},
      {"separators cut to 2", 1, "-/-", 1, "h::", 1, "-/", "h:", "am", "pm"},
  };
  for (const Row& row : cases) {
    SCOPED_TRACE(row.name);
    platform::NationalSettings s =
        platform::nationalFromProfile(row.iDate, row.sDate, row.iTime, row.sTime, "AM", "PM");
    EXPECT_EQ(s.dateOrder, row.order);
    EXPECT_EQ(s.dateSep, row.dateSep);
    EXPECT_EQ(s.timeSep, row.timeSep);
    EXPECT_EQ(s.am, row.am);
    EXPECT_EQ(s.pm, row.pm);
  }
  // The texts are read for 12-hour time only, cut to 3.
  platform::NationalSettings s = platform::nationalFromProfile(1, ".", 0, ":", "vorm", "nachm");
  EXPECT_EQ(s.am, "vor");
  EXPECT_EQ(s.pm, "nac");
}

// What the "Intl" section holds is what the program reads; the defaults when it holds nothing.
TEST(NtNationalTest, IntlSectionIsRead) {
  WriteProfileStringA("intl", nullptr, nullptr);  // the whole section goes
  // Some systems (wine, by its locale) still answer for a removed section from their own
  // regional settings; the defaults are then not what is read.
  char held[8] = {};
  GetProfileStringA("intl", "sDate", "", held, sizeof held);
  if (held[0] == '\0') {
    platform::NationalSettings d = platform::nationalSettings();
    EXPECT_EQ(d.dateOrder, 1);
    EXPECT_EQ(d.dateSep, ".");
    EXPECT_EQ(d.timeStyle, 1);
    EXPECT_EQ(d.timeSep, ":");
  }
  WriteProfileStringA("intl", "iDate", "0");
  WriteProfileStringA("intl", "sDate", "/");
  WriteProfileStringA("intl", "iTime", "0");
  WriteProfileStringA("intl", "s1159", "AM");
  WriteProfileStringA("intl", "s2359", "PM");
  WriteProfileStringA("intl", "sTime", "");
  platform::NationalSettings s = platform::nationalSettings();
  WriteProfileStringA("intl", nullptr, nullptr);
  EXPECT_EQ(s.dateOrder, 0);
  EXPECT_EQ(s.dateSep, "/");
  EXPECT_EQ(s.timeStyle, 0);
  EXPECT_EQ(s.timeSep, ":");
  EXPECT_EQ(s.am, "AM");
  EXPECT_EQ(s.pm, "PM");
}

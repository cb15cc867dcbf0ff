// National date and time settings from the locale, and the local clock. The locale's date and
// time formats (strftime notation) are read for the order of the date fields, the separators
// and the 12-hour style; the C and POSIX locales give the program's own defaults.
#include "platform/posix/national.h"

#include <langinfo.h>
#include <locale.h>

#include <cctype>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace zoClass::platform {

namespace {

// One piece of a format: a conversion letter (modifiers and flags dropped), or a literal
// character when conv is 0.
struct Item {
  char conv;
  char ch;
};

// Splits fmt into items; the composite conversions are replaced by what they stand for.
void tokenize(const char* fmt, std::vector<Item>* out) {
  const char* p = fmt;
  while (*p) {
    if (*p != '%') {
      out->push_back({0, *p++});
      continue;
    }
    ++p;
    while (*p && std::strchr("_-0^#", *p)) ++p;                // flags of glibc's strftime
    while (std::isdigit(static_cast<unsigned char>(*p))) ++p;  // field width
    if (*p == 'E' || *p == 'O') ++p;                           // alternative representations
    if (!*p) break;
    char c = *p++;
    switch (c) {
      case 'D':
        tokenize("%m/%d/%y", out);
        break;
      case 'F':
        tokenize("%Y-%m-%d", out);
        break;
      case 'T':
        tokenize("%H:%M:%S", out);
        break;
      case 'R':
        tokenize("%H:%M", out);
        break;
      case 'r':
        tokenize("%I:%M:%S %p", out);
        break;
      case '%':
        out->push_back({0, '%'});
        break;
      case 'n':
        out->push_back({0, '\n'});
        break;
      case 't':
        out->push_back({0, '\t'});
        break;
      default:
        out->push_back({c, 0});
        break;
    }
  }
}

// The first n characters of text, a character being a byte with the continuation bytes of
// UTF-8 that follow it (at most three), so a multibyte character is never cut in two.
std::string limitChars(const char* text, size_t n) {
  std::string s(text);
  size_t count = 0, i = 0, tail = 0;
  for (; i < s.size(); ++i) {
    bool continuation = (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80 && i > 0 && tail < 3;
    if (continuation) {
      ++tail;
      continue;
    }
    if (count == n) break;
    ++count;
    tail = 0;
  }
  return s.substr(0, i);
}

// The positions (indexes into items) of the first two conversions that isField accepts, and
// the literal text between them. false when there are fewer than two.
template <typename Pred>
bool separatorBetweenFields(const std::vector<Item>& items, Pred isField, std::string* sep) {
  size_t first = items.size();
  for (size_t i = 0; i < items.size(); ++i) {
    if (!items[i].conv || !isField(items[i].conv)) continue;
    if (first == items.size()) {
      first = i;
      continue;
    }
    std::string between;
    for (size_t j = first + 1; j < i; ++j)
      if (!items[j].conv) between += items[j].ch;
    *sep = limitChars(between.c_str(), 2);
    return true;
  }
  return false;
}

bool isDay(char c) { return c == 'd' || c == 'e'; }
bool isMonth(char c) { return c == 'm' || c == 'b' || c == 'B' || c == 'h'; }
bool isYear(char c) { return c == 'y' || c == 'Y'; }
bool isDateField(char c) { return isDay(c) || isMonth(c) || isYear(c); }
bool isTimeField(char c) { return std::strchr("HIklMS", c) != nullptr; }

void readDateFormat(const char* fmt, NationalSettings* s) {
  std::vector<Item> items;
  tokenize(fmt, &items);
  const size_t none = items.size();
  size_t day = none, month = none, year = none;
  for (size_t i = 0; i < items.size(); ++i) {
    char c = items[i].conv;
    if (!c) continue;
    if (isDay(c) && day == none) day = i;
    if (isMonth(c) && month == none) month = i;
    if (isYear(c) && year == none) year = i;
  }
  if (day == none && month == none && year == none) return;
  // A missing field counts as coming last.
  if (year < day && year < month)
    s->dateOrder = day < month ? 3 : 2;
  else if (month < day)
    s->dateOrder = 0;
  else
    s->dateOrder = 1;
  separatorBetweenFields(items, isDateField, &s->dateSep);
}

void readTimeFormat(const char* fmt, NationalSettings* s) {
  std::vector<Item> items;
  tokenize(fmt, &items);
  for (const Item& item : items)
    if (item.conv == 'I' || item.conv == 'l' || item.conv == 'p' || item.conv == 'P')
      s->timeStyle = 0;
  separatorBetweenFields(items, isTimeField, &s->timeSep);
}

bool isCLocale(const char* name) {
  if (!name) return true;
  // C.UTF-8 and the like have the time conventions of C.
  for (const char* c : {"C", "POSIX"}) {
    size_t n = std::strlen(c);
    if (std::strncmp(name, c, n) == 0 && (name[n] == 0 || name[n] == '.')) return true;
  }
  return false;
}

}  // namespace

NationalSettings nationalFromFormats(const char* dFmt, const char* tFmt, const char* am,
                                     const char* pm) {
  NationalSettings s;
  if (dFmt) readDateFormat(dFmt, &s);
  if (tFmt) readTimeFormat(tFmt, &s);
  // The texts matter only to 12-hour time; a locale without them keeps the defaults rather
  // than showing times that cannot be told apart.
  if (s.timeStyle == 0) {
    if (am && *am) s.am = limitChars(am, 3);
    if (pm && *pm) s.pm = limitChars(pm, 3);
  }
  return s;
}

NationalSettings nationalSettings() {
  static const bool localeSet = setlocale(LC_TIME, "") != nullptr;
  (void)localeSet;
  if (isCLocale(setlocale(LC_TIME, nullptr))) return NationalSettings();
  // Each text is copied at once: a later nl_langinfo call may overwrite the last one.
  const std::string dFmt = nl_langinfo(D_FMT), tFmt = nl_langinfo(T_FMT);
  const std::string am = nl_langinfo(AM_STR), pm = nl_langinfo(PM_STR);
  return nationalFromFormats(dFmt.c_str(), tFmt.c_str(), am.c_str(), pm.c_str());
}

bool localTime(std::time_t t, std::tm* out) { return localtime_r(&t, out) != nullptr; }

}  // namespace zoClass::platform

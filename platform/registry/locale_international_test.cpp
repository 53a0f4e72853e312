/*
 * Runs tables of strftime formats through InternationalFromFormats and compares the pictures,
 * clock flags, separators and designators that come back. These table tests fill a fresh
 * LocaleTimeFormats per case and touch no process state. The last two tests go through
 * InternationalValueFromLocale instead, which depends on the environment, so one of them sets
 * LC_ALL and puts it back.
 */
#include "platform/registry/locale_international.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace registry {
namespace {

// A dropped conversion leaves its neighbours in place: "%a %d%%" loses the weekday but keeps the
// blank, giving " dd%". The E and O modifiers are skipped, and a lone "%" at the end stays as
// text.
TEST(LocaleInternationalTest, DateFormatsBecomePictures) {
  const struct {
    const char* format;
    // One expected literal is split before "dd" because d is a hex digit and would otherwise be
    // read as part of the escape \x88.
    const char* picture;
  } cases[] = {
      {"%d.%m.%Y", "dd.MM.yyyy"},  // German
      {"%m/%d/%y", "MM/dd/yy"},    // C
      {"%m/%d/%Y", "MM/dd/yyyy"},
      {"%Y-%m-%d", "yyyy-MM-dd"},
      {"%F", "yyyy-MM-dd"},
      {"%D", "MM/dd/yy"},
      {"%e/%-m/%y", "d/M/yy"},
      {"%-d %b %Y", "d MMM yyyy"},
      {"%Y\xE5\xB9\xB4%m\xE6\x9C\x88%d\xE6\x97\xA5", "yyyy\xE5\xB9\xB4MM\xE6\x9C\x88" "dd\xE6\x97\xA5"},
      {"%Ey/%Om/%Od", "yy/MM/dd"},
      {"%a %d%%", " dd%"},
      {"", ""},
      {"%", "%"},
  };
  for (const auto& c : cases) {
    LocaleTimeFormats f;
    f.strDateFormat = c.format;
    EXPECT_EQ(InternationalFromFormats(f).sShortDate, c.picture) << c.format;
  }
}

TEST(LocaleInternationalTest, TimeFormatsGiveClockLeadingZeroAndSeparator) {
  // The rows with "%r" cover an AM/PM format that is empty or is "%r" itself; both must still end
  // as a 12-hour clock with a leading zero. In the row starting with "%p " the separator is the
  // text after the hour, not the blank before it.
  const struct {
    const char* format;
    const char* ampm;
    const char* iTime;
    const char* iTLZero;
    const char* sTime;
  } cases[] = {
      {"%H:%M:%S", "", "1", "1", ":"},
      {"%T", "", "1", "1", ":"},
      {"%k.%M.%S", "", "1", "0", "."},
      {"%I:%M:%S %p", "", "0", "1", ":"},
      {"%l:%M:%S %p", "", "0", "0", ":"},
      {"%-I:%M %p", "", "0", "0", ":"},
      {"%r", "%I:%M:%S %p", "0", "1", ":"},
      {"%r", "", "0", "1", ":"},
      {"%r", "%r", "0", "1", ":"},
      {"%p %I\xE6\x97\xB6%M\xE5\x88\x86", "", "0", "1", "\xE6\x97\xB6"},
      {"%H%M%S", "", "1", "1", ":"},
      {"", "", "1", "0", ":"},
  };
  for (const auto& c : cases) {
    LocaleTimeFormats f;
    f.strTimeFormat = c.format;
    f.strTimeFormatAmPm = c.ampm;
    const InternationalValues v = InternationalFromFormats(f);
    EXPECT_EQ(v.iTime, c.iTime) << c.format;
    EXPECT_EQ(v.iTLZero, c.iTLZero) << c.format;
    EXPECT_EQ(v.sTime, c.sTime) << c.format;
  }
}

// The designators are the locale's own where its clock has an AM/PM field, and empty otherwise.
TEST(LocaleInternationalTest, DesignatorsOnlyWhereTheClockHasAnAmPmField) {
  // The same "AM" and "PM" come back for "%r" but not for "%T", so the format decides, not whether
  // the locale has designators.
  const struct {
    const char* format;
    const char* am;
    const char* pm;
    const char* s1159;
    const char* s2359;
  } cases[] = {
      {"%r", "AM", "PM", "AM", "PM"},                   // en_US
      {"%I:%M:%S %p", "vorm.", "", "vorm.", ""},
      {"%p %I\xEC\x8B\x9C %M\xEB\xB6\x84", "\xEC\x98\xA4\xEC\xA0\x84", "\xEC\x98\xA4\xED\x9B\x84",
       "\xEC\x98\xA4\xEC\xA0\x84", "\xEC\x98\xA4\xED\x9B\x84"},  // ko_KR
      {"%l:%M:%S %P", "am", "pm", "am", "pm"},
      {"%T", "AM", "PM", "", ""},                       // C.UTF-8
      {"%T", "am", "pm", "", ""},                       // en_GB
      {"%H\xE6\x99\x82%M\xE5\x88\x86%S\xE7\xA7\x92", "\xE5\x8D\x88\xE5\x89\x8D", "\xE5\x8D\x88\xE5\xBE\x8C", "", ""},  // ja_JP
      {"%T", "", "", "", ""},                           // de_DE
  };
  for (const auto& c : cases) {
    LocaleTimeFormats f;
    f.strTimeFormat = c.format;
    // Set for the "%T" rows too, which shows that its %p counts only when the time format refers
    // to it through "%r".
    f.strTimeFormatAmPm = "%I:%M:%S %p";
    f.strAM = c.am;
    f.strPM = c.pm;
    const InternationalValues v = InternationalFromFormats(f);
    EXPECT_EQ(v.s1159, c.s1159) << c.format;
    EXPECT_EQ(v.s2359, c.s2359) << c.format;
  }
}

TEST(LocaleInternationalTest, TheCUtf8LocaleHasA24HourClockWithoutDesignators) {
  const char* saved = std::getenv("LC_ALL");
  // Copied before setenv, which may invalidate the pointer that getenv returned.
  const std::string restore = saved ? saved : "";
  ::setenv("LC_ALL", "C.UTF-8", 1);
  const auto iTime = InternationalValueFromLocale("iTime");
  const auto s2359 = InternationalValueFromLocale("s2359");
  // A variable that was unset is removed again, since an empty one is a different state. This
  // happens before the expectations.
  if (saved) {
    ::setenv("LC_ALL", restore.c_str(), 1);
  } else {
    ::unsetenv("LC_ALL");
  }
  EXPECT_EQ(iTime, std::optional<std::string>("1"));
  // An empty text means a known name without a designator; an unknown name would give nullopt.
  EXPECT_EQ(s2359, std::optional<std::string>(""));
}

TEST(LocaleInternationalTest, OnlyTheSixNamesAnswer) {
  // Just the presence is checked, as the text depends on the locale of the machine.
  EXPECT_TRUE(InternationalValueFromLocale("SSHORTDATE").has_value());
  EXPECT_TRUE(InternationalValueFromLocale("s2359").has_value());
  EXPECT_FALSE(InternationalValueFromLocale("sLongDate").has_value());
  EXPECT_FALSE(InternationalValueFromLocale("").has_value());
}

}  // namespace
}  // namespace registry

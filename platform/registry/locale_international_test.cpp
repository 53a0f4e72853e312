#include "platform/registry/locale_international.h"

#include <gtest/gtest.h>

namespace registry {
namespace {

TEST(LocaleInternationalTest, DateFormatsBecomePictures) {
  const struct {
    const char* format;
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

TEST(LocaleInternationalTest, DesignatorsAreTakenAsTheyAre) {
  LocaleTimeFormats f;
  f.strAM = "vorm.";
  f.strPM = "";
  const InternationalValues v = InternationalFromFormats(f);
  EXPECT_EQ(v.s1159, "vorm.");
  EXPECT_EQ(v.s2359, "");
}

TEST(LocaleInternationalTest, OnlyTheSixNamesAnswer) {
  EXPECT_TRUE(InternationalValueFromLocale("SSHORTDATE").has_value());
  EXPECT_TRUE(InternationalValueFromLocale("s2359").has_value());
  EXPECT_FALSE(InternationalValueFromLocale("sLongDate").has_value());
  EXPECT_FALSE(InternationalValueFromLocale("").has_value());
}

}  // namespace
}  // namespace registry

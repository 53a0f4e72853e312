/*
 * Checks how regional pictures turn into formats and how those formats render a time, first with
 * settings built by hand, then through the module's process-wide settings. The plain tests pass a
 * std::tm and a DateTimeSettings straight to FormatDateTimePart, so neither the registry nor the
 * time zone plays a part. The fixture tests follow a fixed order: write registry values, call
 * InitInternational, then format, because a written value shows only after that call. The module's
 * settings outlive a test, so each fixture test rebuilds them before it formats.
 */
#include "log/date_time.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>
#include <vector>

#include "settings/reg_settings.h"
#include "testing/test_folders.h"

namespace {

// Takes the calendar year and a month from 1 to 12 and converts them to std::tm's offsets: 1995
// and 2 become tm_year 95 and tm_mon 1. The fields not set here stay zero.
std::tm Tm(int year, int month, int day, int hour, int minute, int second) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  return tm;
}

// The picture and the separator go through the real builders, so a test sees the formats the
// module would use; the clock flag and the designators are set directly.
DateTimeSettings Settings(std::string_view picture, int nLeadingZero, int nTime24, std::string_view sTime,
                          std::string am = "AM", std::string pm = "PM") {
  DateTimeSettings s;
  BuildDateFormat(picture, s);
  BuildTimeFormat(nLeadingZero, sTime, s);
  s.nTime24 = nTime24;
  s.strAM = std::move(am);
  s.strPM = std::move(pm);
  return s;
}

// Built before main and shared by several tests, so it is const; a test that needs a variation
// changes a copy.
const DateTimeSettings kUnitedStates = Settings("M/d/yy", 0, 0, ":");

TEST(DateTimeTest, KindsUnderUnitedStatesSettings) {
  const std::tm tm = Tm(1995, 2, 3, 14, 5, 9);
  const struct {
    std::uint8_t kind;
    const char* text;
  } cases[] = {
      {0, ""}, {1, "2/3/95"}, {2, "2/3/95"}, {3, "2:05 PM"}, {4, "2:05:09 PM"}, {5, "2/3"}, {6, ""}, {255, ""},
  };
  // The kind is a std::uint8_t, which a stream would print as a character, hence the conversion to
  // int.
  for (const auto& c : cases) EXPECT_EQ(FormatDateTimePart(tm, c.kind, kUnitedStates), c.text) << int(c.kind);
}

// The initial time format pads nothing, so 14:05:09 gives "2:5:9 PM", while a format from
// BuildTimeFormat would give "2:05:09 PM".
TEST(DateTimeTest, InitialSettingsFormatTheFallbackWay) {
  const DateTimeSettings initial;
  const std::tm tm = Tm(1995, 2, 3, 14, 5, 9);
  EXPECT_EQ(FormatDateTimePart(tm, 1, initial), "2/3/95");
  EXPECT_EQ(FormatDateTimePart(tm, 4, initial), "2:5:9 PM");
}

// The letter m counts as a field in either case, but d and y only in lower case: "DD/MM" loses its
// DD and keeps "/%02d". Two or more letters m or d give "%02d", so "MMMM" is a padded number, not
// a name. Three letters y are enough for the four-digit year.
TEST(DateTimeTest, PicturesBecomeFormatsOrdersAndYearWidth) {
  const struct {
    const char* picture;
    const char* format;
    const char* order;
    bool bFourDigits;
  } cases[] = {
      {"M/d/yy", "%d/%d/%d", "mdy", false},
      {"dd.MM.yy", "%02d.%02d.%d", "dmy", false},
      {"yyyy-MM-dd", "%d-%02d-%02d", "ymd", true},
      {"mm/dd/yy", "%02d/%02d/%d", "mdy", false},
      {"yyy", "%d", "y", true},
      {"y", "%d", "y", false},
      {"y/y", "%d/%d", "yy", false},
      {"MMMM d, yyyy", "%02d %d, %d", "mdy", true},
      {"d.M.yy.", "%d.%d.%d", "dmy", false},
      {"DD/MM", "/%02d", "m", false},
      {"Y-M", "-%d", "m", false},
      {"", "", "", false},
      {"one two", "", "", false},
      {"d%M", "%d%%%d", "dm", false},
      {"d/M/y/d/M", "%d/%d/%d", "dmy", false},  // only three fields
      {"d-0123456789012345678901234567890123456789012345M/y", "%d", "d", false},  // literal does not fit
  };
  for (const auto& c : cases) {
    DateTimeSettings s;
    // Starts from true so that the rows expecting false prove that the builder clears the flag,
    // even for an empty picture.
    s.bFourDigitYear = true;
    BuildDateFormat(c.picture, s);
    EXPECT_EQ(s.strDateFormat, c.format) << c.picture;
    EXPECT_EQ(s.strDateOrder, c.order) << c.picture;
    EXPECT_EQ(s.bFourDigitYear, c.bFourDigits) << c.picture;
  }
}

// Hours 0 and 12 are the edges of the 12-hour clock: both show as 12, and only the designator
// tells them apart. With the 24-hour clock hour 0 stays 0, and the designator still follows.
TEST(DateTimeTest, TwelveHourClockAndDesignators) {
  const struct {
    int hour, minute, second, nTime24;
    const char* text;
  } cases[] = {
      {0, 30, 15, 0, "12:30:15 AM"}, {12, 0, 0, 0, "12:00:00 PM"},   {23, 59, 59, 0, "11:59:59 PM"},
      {11, 59, 59, 0, "11:59:59 AM"}, {14, 5, 9, 1, "14:05:09 PM"}, {0, 30, 15, 1, "0:30:15 AM"},
  };
  for (const auto& c : cases) {
    DateTimeSettings s = kUnitedStates;
    s.nTime24 = c.nTime24;
    EXPECT_EQ(FormatDateTimePart(Tm(1995, 2, 3, c.hour, c.minute, c.second), 4, s), c.text) << c.text;
  }
}

TEST(DateTimeTest, TimeFormatsFromLeadingZeroAndSeparator) {
  const std::tm tm = Tm(1995, 2, 3, 9, 5, 7);
  const struct {
    int nLeadingZero;
    const char* sTime;
    const char* format;
    const char* kind4;
    const char* kind3;
  } cases[] = {
      {0, ":", "%d:%02d:%02d", "9:05:07 AM", "9:05 AM"},
      {1, ".", "%02d.%02d.%02d", "09.05.07 AM", "09.05 AM"},
      {0, "::", "%d:%02d:%02d", "9:05:07 AM", "9:05 AM"},
      {0, "", "%d:%02d:%02d", "9:05:07 AM", "9:05 AM"},
      {0, "%", "%d%%%02d%%%02d", "9%05%07 AM", "9%05 AM"},
      {0, "%n", "%d%%%02d%%%02d", "9%05%07 AM", "9%05 AM"},
      {1, "\xE6\x97\xB6", "%02d\xE6\x97\xB6%02d\xE6\x97\xB6%02d", "09\xE6\x97\xB6" "05\xE6\x97\xB6" "07 AM",
       "09\xE6\x97\xB6" "05 AM"},
      {0, "\xFF", "%d\xFF%02d\xFF%02d", "9\xFF" "05\xFF" "07 AM", "9\xFF" "05 AM"},
  };
  for (const auto& c : cases) {
    const DateTimeSettings s = Settings("M/d/yy", c.nLeadingZero, 0, c.sTime);
    EXPECT_EQ(s.strTimeFormat, c.format) << c.sTime;
    EXPECT_LE(s.strTimeFormat.size(), kTimeFormatRoom);
    EXPECT_EQ(FormatDateTimePart(tm, 4, s), c.kind4) << c.sTime;
    EXPECT_EQ(FormatDateTimePart(tm, 3, s), c.kind3) << c.sTime;
  }
}

// Kind 5 removes the year only at the very start or end of the date, with one neighbouring literal
// character. In "MM/yy/dd" the year is in the middle, and in "(yyyy)MM" a bracket precedes it, so
// both stay whole. Without literal text only the year's own digits go: "dMyy" in 2005 gives "325",
// then "32".
TEST(DateTimeTest, ShortDateWithoutTheYear) {
  const struct {
    const char* picture;
    int year;
    const char* kind1;
    const char* kind5;
  } cases[] = {
      {"yyyy-MM-dd", 1995, "1995-02-03", "02-03"},
      {"MM/yy/dd", 1995, "02/95/03", "02/95/03"},
      {"M/d/yy", 2005, "2/3/5", "2/3"},
      {"dd.MM.yy", 1995, "03.02.95", "03.02"},
      {"yy", 1995, "95", ""},
      {"d", 1995, "3", "3"},
      {"ddMMyy", 1995, "030295", "0302"},
      {"yyyyMMdd", 1995, "19950203", "0203"},
      {"dMyy", 2005, "325", "32"},
      {"(yyyy)MM", 1995, "(1995)02", "(1995)02"},
      // The character beside the year goes whole, also when it takes several bytes (text after
      // the last field is never part of the format).
      {"yyyy\xE5\xB9\xB4MM\xE6\x9C\x88" "dd\xE6\x97\xA5", 1995, "1995\xE5\xB9\xB4" "02\xE6\x9C\x88" "03", "02\xE6\x9C\x88" "03"},
      {"yyyy\xEB\x85\x84" " MM\xEC\x9B\x94" " dd\xEC\x9D\xBC", 1995, "1995\xEB\x85\x84" " 02\xEC\x9B\x94" " 03", " 02\xEC\x9B\x94" " 03"},
      {"dd\xC2\xB7" "MM\xC2\xB7" "yy", 1995, "03\xC2\xB7" "02\xC2\xB7" "95", "03\xC2\xB7" "02"},
  };
  for (const auto& c : cases) {
    const DateTimeSettings s = Settings(c.picture, 0, 0, ":");
    const std::tm tm = Tm(c.year, 2, 3, 14, 5, 9);
    EXPECT_EQ(FormatDateTimePart(tm, 1, s), c.kind1) << c.picture;
    EXPECT_EQ(FormatDateTimePart(tm, 5, s), c.kind5) << c.picture;
  }
}

TEST(DateTimeTest, LongLiteralTextStaysInsideTheRoom) {
  const std::string picture = "d" + std::string(40, '-') + "M\xE6\x97\xA5y";
  const DateTimeSettings s = Settings(picture, 0, 0, ":");
  // The format takes 2 + 40 + 2 + 3 + 2 = 49 characters, so all three fields survive and only the
  // formatted text is cut.
  EXPECT_LE(s.strDateFormat.size(), kDateFormatRoom);
  EXPECT_EQ(s.strDateOrder, "dmy");
  const std::string date = FormatDateTimePart(Tm(1995, 12, 31, 0, 0, 0), 1, s);
  // Two digits and 28 dashes fill the 30 bytes of kFormattedRoom. Month and year lie beyond the
  // cut, so kind 5 gives the same text.
  EXPECT_EQ(date, "31" + std::string(28, '-'));
  EXPECT_EQ(FormatDateTimePart(Tm(1995, 12, 31, 0, 0, 0), 5, s), date);
  // A cut never splits a character.
  const DateTimeSettings t = Settings("d" + std::string(27, '-') + "\xE6\x97\xA5M", 0, 0, ":");
  // The digits and dashes take 29 bytes; the three-byte character would end at 32, so it is left
  // out whole and the text stays one byte short of the room.
  EXPECT_EQ(FormatDateTimePart(Tm(1995, 12, 31, 0, 0, 0), 1, t), "31" + std::string(27, '-'));
}

// GoogleTest makes a new fixture object for each test, so m_folders and m_time belong to one test,
// unlike the module's settings.
class DateTimeModuleTest : public ::testing::Test {
 protected:
  // Makes local time UTC, so the machine's zone cannot shift the expected hours; tzset makes the C
  // library take up the changed TZ. timegm then reads the same fields as UTC, which gives 14:05:09
  // back when formatted.
  void SetUp() override {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    std::tm tm = Tm(1995, 2, 3, 14, 5, 9);
    m_time = ::timegm(&tm);
  }
  void TearDown() override {
    ::unsetenv("TZ");
    ::tzset();
  }
  // Values not listed keep what an earlier call stored, so a test can change one flag alone. A
  // failed ASSERT_TRUE leaves only this helper; the calling test goes on.
  void WriteInternational(std::initializer_list<std::pair<const char*, const char*>> values) {
    CRegSettings settings(HKEY_CURRENT_USER, "Control Panel");
    for (const auto& [name, text] : values) ASSERT_TRUE(settings.WriteString("International", name, text));
  }
  kernel::testing::ScopedConfigFolders m_folders;
  CTime m_time = 0;
};

TEST_F(DateTimeModuleTest, UnitedStatesTimestamp) {
  WriteInternational({{"sShortDate", "M/d/yy"}, {"iTLZero", "0"}, {"iTime", "0"}, {"sTime", ":"},
                      {"s1159", "AM"}, {"s2359", "PM"}});
  InitInternational();
  EXPECT_EQ(FormatDateTime(m_time, 5, 4, ' '), "2/3 2:05:09 PM");
  EXPECT_EQ(FormatDateTime(m_time, 1, 3, '|'), "2/3/95|2:05 PM");
  EXPECT_EQ(FormatDateTime(m_time, 1, 0, ' '), "2/3/95");
  EXPECT_EQ(FormatDateTime(m_time, 0, 4, ' '), "");
}

// An empty stored designator counts as a value, so no AM or PM takes its place.
TEST_F(DateTimeModuleTest, GermanStyleTimestampEndsInTheSpaceBeforeAnEmptyDesignator) {
  WriteInternational({{"iTLZero", "1"}, {"iTime", "1"}, {"sShortDate", "dd.MM.yy"}, {"s1159", ""}, {"s2359", ""}});
  InitInternational();
  EXPECT_EQ(FormatDateTime(m_time, 5, 4, ' '), "03.02 14:05:09 ");
}

// A stored designator of any length gives at most 30 bytes of whole characters.
TEST_F(DateTimeModuleTest, AHugeDesignatorIsCutToItsRoom) {
  const std::string huge(200000, 'A');
  const std::string wide = std::string(29, 'P') + "\xE5\x8D\x88";  // the last character would end past 30
  WriteInternational({{"sShortDate", "M/d/yy"}, {"iTLZero", "0"}, {"iTime", "0"}, {"sTime", ":"},
                      {"s1159", huge.c_str()}, {"s2359", wide.c_str()}});
  InitInternational();
  // Twelve hours earlier is 02:05:09 on the same day, which selects the morning designator.
  EXPECT_EQ(FormatDateTime(m_time - 12 * 3600, 5, 4, ' '), "2/3 2:05:09 " + std::string(30, 'A'));
  EXPECT_EQ(FormatDateTime(m_time, 5, 4, ' '), "2/3 2:05:09 " + std::string(29, 'P'));
}

TEST_F(DateTimeModuleTest, NonNumericFlagsCountAsZero) {
  WriteInternational({{"iTLZero", "yes"}, {"iTime", "x1"}, {"sShortDate", "M/d/yy"}, {"s1159", "AM"},
                      {"s2359", "PM"}, {"sTime", ":"}});
  InitInternational();
  EXPECT_EQ(FormatDateTime(m_time, 5, 4, ' '), "2/3 2:05:09 PM");
  // Too large for an int, yet the flag ends up non-zero and selects the 24-hour clock.
  WriteInternational({{"iTime", "99999999999999999999"}});
  InitInternational();
  EXPECT_EQ(FormatDateTime(m_time, 5, 4, ' '), "2/3 14:05:09 PM");
}

TEST_F(DateTimeModuleTest, UnreadableRegistryGivesTheFallbackFormats) {
  // No "Control Panel" key can be made inside a regular file: every value is missing.
  std::ofstream(m_folders.Root() / "plain") << "x";
  ::setenv("XDG_CONFIG_HOME", (m_folders.Root() / "plain").c_str(), 1);
  InitInternational();
  const DateTimeSettings s = CurrentDateTimeSettings();
  // The padded month and day differ from the initial "%d/%d/%d", so this also shows that the
  // settings were rebuilt.
  EXPECT_EQ(s.strDateFormat, "%02d/%02d/%d");
  EXPECT_EQ(s.strDateOrder, "mdy");
  EXPECT_EQ(s.strTimeFormat, "%d:%02d:%02d");
  EXPECT_EQ(s.nTime24, 0);
  EXPECT_EQ(FormatDateTime(m_time, 5, 4, ' '), "02/03 2:05:09 PM");
}

TEST_F(DateTimeModuleTest, EmptyRegistryFollowsTheLocale) {
  const char* old = ::getenv("LC_ALL");
  // Copied because setenv may invalidate the text getenv returned; afterwards the old pointer only
  // tells whether the variable was set.
  const std::string saved = old ? old : "";
  ::setenv("LC_ALL", "C", 1);
  InitInternational();
  // The C locale's clock has 24 hours and no AM/PM field, so no designator follows.
  EXPECT_EQ(FormatDateTime(m_time, 5, 4, ' '), "02/03 14:05:09 ");
  if (old) {
    ::setenv("LC_ALL", saved.c_str(), 1);
  } else {
    ::unsetenv("LC_ALL");
  }
}

// The writer only switches iTime, so a reader may see exactly two texts; anything else would mix
// old and new settings.
TEST_F(DateTimeModuleTest, FormattingFromSeveralThreadsWhileSettingsChange) {
  WriteInternational({{"sShortDate", "M/d/yy"}, {"iTLZero", "0"}, {"iTime", "0"}, {"sTime", ":"},
                      {"s1159", "AM"}, {"s2359", "PM"}});
  InitInternational();
  std::atomic<bool> bStop{false};
  std::atomic<int> nBad{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    // The lambda captures by reference, so the threads must be joined before the flag and the
    // counter go out of scope.
    threads.emplace_back([&] {
      while (!bStop.load()) {
        const std::string text = FormatDateTime(m_time, 5, 4, ' ');
        if (text != "2/3 2:05:09 PM" && text != "2/3 14:05:09 PM") nBad.fetch_add(1);
      }
    });
  }
  for (int i = 0; i < 20; ++i) {
    // A failed write returns from the helper only, so the stop and the joins below are still
    // reached; destroying a joinable std::thread would end the process.
    WriteInternational({{"iTime", i % 2 ? "1" : "0"}});
    InitInternational();
  }
  bStop.store(true);
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(nBad.load(), 0);
}

}  // namespace

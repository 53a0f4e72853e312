#pragma once
// The regional date and time values of HKEY_CURRENT_USER\Control Panel\International, derived
// from the C library's LC_TIME formats. Any thread.

#include <optional>
#include <string>
#include <string_view>

namespace registry {

// The LC_TIME texts the values come from, as strftime formats and designators.
struct LocaleTimeFormats {
  std::string strDateFormat;       // D_FMT, for example "%d.%m.%Y"
  std::string strTimeFormat;       // T_FMT, for example "%H:%M:%S" or "%r"
  std::string strTimeFormatAmPm;   // T_FMT_AMPM, what %r stands for
  std::string strAM;               // AM_STR
  std::string strPM;               // PM_STR
};

struct InternationalValues {
  std::string iTLZero;     // "1" when the hour has a leading zero
  std::string iTime;       // "1" for the 24-hour clock
  std::string sTime;       // the text between hours and minutes
  std::string s1159;       // AM designator
  std::string s2359;       // PM designator
  std::string sShortDate;  // date picture: d, dd, M, MM, MMM, yy, yyyy and literal text
};

// Maps strftime formats to the values. Conversions without a picture letter are dropped;
// the time separator falls back to ":" when the format puts none after the hour.
InternationalValues InternationalFromFormats(const LocaleTimeFormats& formats);

// The formats of the user's LC_TIME (from LC_ALL, LC_TIME or LANG); those of the C locale
// when that locale is not installed.
LocaleTimeFormats UserLocaleTimeFormats();

// The locale's text for one of the six value names (compared without regard to case).
std::optional<std::string> InternationalValueFromLocale(std::string_view name);

}  // namespace registry

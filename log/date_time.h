#pragma once
// Local date and time texts in the user's regional format, for the event log's timestamps.
//
// The module's settings are process-wide, built by static initialisation with United States
// defaults and rebuilt once by InitInternational from the section "International" of
// HKEY_CURRENT_USER\Control Panel. Any thread: the module lock, a recursive timed mutex,
// guards the settings; FormatDateTime holds it while it formats and InitInternational while it
// rewrites them. The lock and the settings are never destroyed, so a thread that formats while
// the process exits never meets them gone.

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

// Seconds since 1 January 1970, broken into local time with the C library's time zone.
using CTime = std::time_t;

// The room the settings and the formatted texts have.
inline constexpr std::size_t kDateFormatRoom = 50;
inline constexpr std::size_t kTimeFormatRoom = 20;
inline constexpr std::size_t kFormattedRoom = 30;
inline constexpr std::size_t kDateOrderRoom = 3;
// A designator longer than any region's is cut to this, so that a huge stored value cannot
// make every log line as long as itself.
inline constexpr std::size_t kDesignatorRoom = 30;

// The module's settings. The formats understand "%d", "%02d" and "%%" and nothing else.
struct DateTimeSettings {
  std::string strDateFormat = "%d/%d/%d";  // at most kDateFormatRoom characters
  std::string strTimeFormat = "%d:%d:%d";  // at most kTimeFormatRoom characters
  std::string strAM = "AM";  // at most kDesignatorRoom bytes, whole characters
  std::string strPM = "PM";
  std::string strDateOrder = "mdy";  // one of m, d, y per field of the date format
  bool bFourDigitYear = false;
  int nTime24 = 0;  // non-zero: 24-hour clock
  std::size_t nTimeSeparatorLength = 1;  // bytes of the separator in the formatted time
};

// Builds the date format, the date order and the four-digit year flag from a short date
// picture. Literal text after the last field is dropped; a picture with more than three fields
// keeps the first three; a field whose literal text would not fit in the format is dropped
// with everything after it. A '%' in the literal text is written as "%%".
void BuildDateFormat(std::string_view strPicture, DateTimeSettings& settings);

// Builds the time format: hours with a leading zero when nLeadingZero is non-zero, minutes and
// seconds always with two digits, separated by the first character of strTime (":" when empty).
void BuildTimeFormat(int nLeadingZero, std::string_view strTime, DateTimeSettings& settings);

// One kind of a broken-down local time under the given settings:
// 0 empty; 1 and 2 the short date; 3 the time without seconds and the designator; 4 the time
// with seconds and the designator; 5 the short date without the year; 6 to 255 empty.
std::string FormatDateTimePart(const std::tm& tm, std::uint8_t nKind, const DateTimeSettings& settings);

// Reads the regional settings and rebuilds the module's settings. Called once by start-up.
void InitInternational();

// The date of the date kind, then, when the time kind is not 0, the separator and the time of
// the time kind; empty when the date kind is 0. Holds the module lock.
std::string FormatDateTime(CTime time, std::uint8_t nDateKind, std::uint8_t nTimeKind, char chSeparator);
// The same text appended to strOut. The text of the second last formatted on this thread is
// kept and copied without the lock while the settings stay as they are; a change of the time
// zone therefore shows from the next second on.
void AppendDateTime(std::string& strOut, CTime time, std::uint8_t nDateKind, std::uint8_t nTimeKind,
                    char chSeparator);

// A copy of the module's settings, taken under the lock.
DateTimeSettings CurrentDateTimeSettings();

#include "log/date_time.h"

#include <atomic>
#include <climits>
#include <utility>

#include "platform/kernel/thread_safety.h"
#include "settings/reg_settings.h"

namespace {

// The module's settings and their lock, made on first use and never destroyed.
struct Module {
  kernel::Mutex lock;
  DateTimeSettings settings GUARDED_BY(lock);
};

Module& TheModule() {
  static auto* const module = new Module;
  return *module;
}

// Counts the rewrites of the settings, so that a text kept from before one is not used after.
std::atomic<std::uint64_t> g_nSettingsVersion{0};

// The last text formatted on a thread, with what it was formatted from.
struct KeptText {
  CTime time = 0;
  std::uint64_t nVersion = 0;
  std::uint8_t nDateKind = 0;
  std::uint8_t nTimeKind = 0;
  char chSeparator = 0;
  bool bValid = false;
  std::string strText;
};

// One kind of the time under the given settings.
std::string FormatPart(CTime time, std::uint8_t nKind, const DateTimeSettings& settings) {
  std::tm tm{};
  if (!::localtime_r(&time, &tm)) tm = std::tm{};
  return FormatDateTimePart(tm, nKind, settings);
}

// Bytes of the UTF-8 character at the start of s; 1 for a byte that starts none.
std::size_t FirstCharacterLength(std::string_view s) {
  if (s.empty()) return 0;
  const auto lead = static_cast<unsigned char>(s[0]);
  std::size_t n = 1;
  if (lead >= 0xC2 && lead <= 0xDF) n = 2;
  else if (lead >= 0xE0 && lead <= 0xEF) n = 3;
  else if (lead >= 0xF0 && lead <= 0xF4) n = 4;
  if (n > s.size()) return 1;
  for (std::size_t i = 1; i < n; ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) return 1;
  }
  return n;
}

// Cuts a text to the room, never in the middle of a UTF-8 character.
void CutToRoom(std::string& text, std::size_t room) {
  if (text.size() <= room) return;
  std::size_t end = room;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  text.resize(end);
}

// Renders "%d", "%02d" and "%%" of a format with up to three values; any other text is copied.
std::string Render(std::string_view format, const int (&values)[3]) {
  std::string out;
  std::size_t next = 0;
  for (std::size_t i = 0; i < format.size(); ++i) {
    const std::string_view rest = format.substr(i);
    if (rest.starts_with("%%")) {
      out.push_back('%');
      ++i;
    } else if ((rest.starts_with("%d") || rest.starts_with("%02d")) && next < 3) {
      const bool bTwo = rest[1] == '0';
      const int v = values[next++];
      std::string digits = std::to_string(v);
      if (bTwo && v >= 0 && v < 10) digits.insert(digits.begin(), '0');
      out += digits;
      i += bTwo ? 3 : 1;
    } else {
      out.push_back(format[i]);
    }
  }
  CutToRoom(out, kFormattedRoom);
  return out;
}

// The length of the last whole UTF-8 character of s; 1 where s does not end with one.
std::size_t LastCharacterLength(std::string_view s) {
  if (s.empty()) return 0;
  std::size_t start = s.size() - 1;
  while (start > 0 && s.size() - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
  const std::size_t n = s.size() - start;
  return FirstCharacterLength(s.substr(start)) == n ? n : 1;
}

std::size_t LeadingDigits(std::string_view s) {
  std::size_t n = 0;
  while (n < s.size() && s[n] >= '0' && s[n] <= '9') ++n;
  return n;
}

std::size_t TrailingDigits(std::string_view s) {
  std::size_t n = 0;
  while (n < s.size() && s[s.size() - 1 - n] >= '0' && s[s.size() - 1 - n] <= '9') ++n;
  return n;
}

// Kind 5: the date without its year. With the year first, its leading digits and the character
// after them go; with the year third, its trailing digits and the character before them. A
// date that is all digits loses just the year's own digits; a date that does not start (or
// end) with digits where the year should be is left whole.
// The character is a UTF-8 one, as everywhere in the module: a separator such as a CJK year
// sign goes whole.
void RemoveYear(std::string& date, std::string_view order, int nYear) {
  const std::size_t nYearDigits = std::to_string(nYear).size();
  const std::string_view text(date);
  if (!order.empty() && order[0] == 'y') {
    const std::size_t n = LeadingDigits(text);
    if (n == 0) return;
    date.erase(0, n == text.size() ? std::min(nYearDigits, n) : n + FirstCharacterLength(text.substr(n)));
  } else if (order.size() >= 3 && order[2] == 'y') {
    const std::size_t n = TrailingDigits(text);
    if (n == 0) return;
    const std::size_t nBefore = text.size() - n;
    date.resize(n == text.size() ? nBefore + n - std::min(nYearDigits, n)
                                 : nBefore - LastCharacterLength(text.substr(0, nBefore)));
  }
}

// atoi without its overflow: out-of-range numbers saturate.
int ToInt(const std::string& text) {
  const long n = std::strtol(text.c_str(), nullptr, 10);
  if (n > INT_MAX) return INT_MAX;
  if (n < INT_MIN) return INT_MIN;
  return static_cast<int>(n);
}

}  // namespace

void BuildDateFormat(std::string_view strPicture, DateTimeSettings& settings) {
  std::string& format = settings.strDateFormat;
  std::string& order = settings.strDateOrder;
  format.clear();
  order.clear();
  settings.bFourDigitYear = false;
  std::size_t pos = 0;
  while (pos < strPicture.size()) {
    const std::size_t at = std::min(strPicture.find_first_of("mMdDyY", pos), strPicture.size());
    const char letter = at < strPicture.size() ? strPicture[at] : '\0';
    const char next = at + 1 < strPicture.size() ? strPicture[at + 1] : '\0';
    std::string_view conversion;
    char field = 0;
    bool bFourDigits = false;
    switch (letter) {
      case 'm':
      case 'M':
        conversion = (next == 'm' || next == 'M') ? "%02d" : "%d";
        field = 'm';
        break;
      case 'd':
        conversion = next == 'd' ? "%02d" : "%d";
        field = 'd';
        break;
      case 'y':
        bFourDigits = at + 2 < strPicture.size() && strPicture[at + 2] == 'y';
        conversion = "%d";
        field = 'y';
        break;
      default:
        break;
    }
    if (field != 0) {
      std::string piece;
      for (char c : strPicture.substr(pos, at - pos)) {
        if (c == '%') piece.push_back('%');
        piece.push_back(c);
      }
      piece += conversion;
      if (order.size() == kDateOrderRoom || format.size() + piece.size() > kDateFormatRoom) break;
      format += piece;
      order.push_back(field);
      if (field == 'y') settings.bFourDigitYear = bFourDigits;
    }
    pos = at;
    while (pos < strPicture.size() && strPicture[pos] == letter) ++pos;
  }
}

void BuildTimeFormat(int nLeadingZero, std::string_view strTime, DateTimeSettings& settings) {
  if (strTime.empty()) strTime = ":";
  const std::string_view separator = strTime.substr(0, FirstCharacterLength(strTime));
  const std::string escaped = separator == "%" ? "%%" : std::string(separator);
  settings.strTimeFormat = std::string(nLeadingZero != 0 ? "%02d" : "%d") + escaped + "%02d" + escaped + "%02d";
  settings.nTimeSeparatorLength = separator.size();
}

std::string FormatDateTimePart(const std::tm& tm, std::uint8_t nKind, const DateTimeSettings& settings) {
  switch (nKind) {
    case 1:
    case 2:
    case 5: {
      const int nYear = settings.bFourDigitYear ? tm.tm_year + 1900 : (tm.tm_year + 1900) % 100;
      int values[3] = {};
      for (std::size_t i = 0; i < 3; ++i) {
        const char letter = i < settings.strDateOrder.size() ? settings.strDateOrder[i] : 'm';
        values[i] = letter == 'd' ? tm.tm_mday : letter == 'y' ? nYear : tm.tm_mon + 1;
      }
      std::string date = Render(settings.strDateFormat, values);
      if (nKind == 5) RemoveYear(date, settings.strDateOrder, nYear);
      return date;
    }
    case 3:
    case 4: {
      int nHour = tm.tm_hour;
      if (settings.nTime24 == 0) {
        if (nHour > 12) nHour -= 12;
        if (nHour == 0) nHour = 12;
      }
      std::string time = Render(settings.strTimeFormat, {nHour, tm.tm_min, tm.tm_sec});
      if (nKind == 3) {
        const std::size_t nCut = settings.nTimeSeparatorLength + 2;
        time.resize(time.size() > nCut ? time.size() - nCut : 0);
      }
      time.push_back(' ');
      time += tm.tm_hour >= 12 ? settings.strPM : settings.strAM;
      return time;
    }
    default:
      return {};
  }
}

void InitInternational() {
  // The registry is read without the lock; the settings change at once for every formatter.
  DateTimeSettings current = CurrentDateTimeSettings();
  CRegSettings settings(HKEY_CURRENT_USER, "Control Panel");
  std::string strText = settings.ReadString("International", "iTLZero", "");
  const int nLeadingZero = strText.empty() ? 0 : ToInt(strText);
  strText = settings.ReadString("International", "iTime", "");
  current.nTime24 = strText.empty() ? 0 : ToInt(strText);
  const std::string strTime = settings.ReadString("International", "sTime", ":");
  current.strAM = settings.ReadString("International", "s1159", "AM");
  current.strPM = settings.ReadString("International", "s2359", "PM");
  CutToRoom(current.strAM, kDesignatorRoom);
  CutToRoom(current.strPM, kDesignatorRoom);
  BuildTimeFormat(nLeadingZero, strTime, current);
  BuildDateFormat(settings.ReadString("International", "sShortDate", "mm/dd/yy"), current);
  Module& module = TheModule();
  kernel::MutexLock lock(module.lock);
  module.settings = std::move(current);
  g_nSettingsVersion.fetch_add(1, std::memory_order_release);
}

std::string FormatDateTime(CTime time, std::uint8_t nDateKind, std::uint8_t nTimeKind, char chSeparator) {
  std::string strText;
  AppendDateTime(strText, time, nDateKind, nTimeKind, chSeparator);
  return strText;
}

void AppendDateTime(std::string& strOut, CTime time, std::uint8_t nDateKind, std::uint8_t nTimeKind,
                    char chSeparator) {
  thread_local KeptText kept;
  const std::uint64_t nVersion = g_nSettingsVersion.load(std::memory_order_acquire);
  if (!kept.bValid || kept.time != time || kept.nVersion != nVersion || kept.nDateKind != nDateKind ||
      kept.nTimeKind != nTimeKind || kept.chSeparator != chSeparator) {
    Module& module = TheModule();
    kernel::MutexLock lock(module.lock);
    kept.strText.clear();
    if (nDateKind != 0) {
      kept.strText = FormatPart(time, nDateKind, module.settings);
      if (nTimeKind != 0) {
        kept.strText.push_back(chSeparator);
        kept.strText += FormatPart(time, nTimeKind, module.settings);
      }
    }
    kept.time = time;
    // Read again under the lock: a rewrite that came since the first read is already in the text.
    kept.nVersion = g_nSettingsVersion.load(std::memory_order_acquire);
    kept.nDateKind = nDateKind;
    kept.nTimeKind = nTimeKind;
    kept.chSeparator = chSeparator;
    kept.bValid = true;
  }
  strOut += kept.strText;
}

DateTimeSettings CurrentDateTimeSettings() {
  Module& module = TheModule();
  kernel::MutexLock lock(module.lock);
  return module.settings;
}

/*
 * Turns the C library's strftime formats into Windows-style regional settings. Tokenize splits a
 * format into pieces; DatePicture writes date pieces as a picture, and InternationalFromFormats
 * takes clock style, padding and separator from the first hour piece. A lookup by name reads the
 * user's locale afresh and derives all the values before it picks one.
 */
#include "platform/registry/locale_international.h"

#include <langinfo.h>
#include <locale.h>

#include <vector>

#include "platform/registry/reg_file.h"

namespace registry {

namespace {

// One strftime conversion: its letter and whether a flag asked for no padding.
struct Conversion {
  char letter = 0;
  bool bUnpadded = false;
  bool bZeroPadded = false;
};

// Splits a format into literal texts and conversions. Expands %D, %F, %T, %R and %r.
struct Piece {
  std::string literal;  // set when conversion.letter is 0
  Conversion conversion;
};

// Appends to out, so an expansion's pieces join those before it and neighbouring literal
// characters share one piece: "%d/%m" gives d, "/", m. A lone % at the end is kept as text, while
// a conversion that ends after its flags is dropped.
void Tokenize(std::string_view format, std::string_view ampm, std::vector<Piece>& out, int depth) {
  for (std::size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%' || i + 1 >= format.size()) {
      if (out.empty() || out.back().conversion.letter != 0) out.push_back(Piece{});
      out.back().literal.push_back(format[i]);
      continue;
    }
    Conversion c;
    ++i;
    while (i < format.size() && std::string_view("_-0^#").find(format[i]) != std::string_view::npos) {
      // The _ flag pads with spaces, so it counts as unpadded: no leading zero is written.
      if (format[i] == '-' || format[i] == '_') c.bUnpadded = true;
      if (format[i] == '0') c.bZeroPadded = true;
      ++i;
    }
    while (i < format.size() && format[i] >= '0' && format[i] <= '9') ++i;
    if (i < format.size() && (format[i] == 'E' || format[i] == 'O')) ++i;
    if (i >= format.size()) break;
    c.letter = format[i];
    std::string_view expansion;
    switch (c.letter) {
      case 'D': expansion = "%m/%d/%y"; break;
      case 'F': expansion = "%Y-%m-%d"; break;
      case 'T': expansion = "%H:%M:%S"; break;
      case 'R': expansion = "%H:%M"; break;
      case 'r': expansion = ampm.empty() ? std::string_view("%I:%M:%S %p") : ampm; break;
      case '%':
        if (out.empty() || out.back().conversion.letter != 0) out.push_back(Piece{});
        out.back().literal.push_back('%');
        continue;
      default: break;
    }
    // Within an expanded %r, a further %r stands for the fixed twelve-hour form, which names no
    // other expansion.
    if (!expansion.empty()) {
      // A locale's %r that names %r again must not recurse without end.
      if (depth < 2) Tokenize(expansion, c.letter == 'r' ? "%I:%M:%S %p" : ampm, out, depth + 1);
      continue;
    }
    out.push_back(Piece{{}, c});
  }
}

// "%d.%m.%Y" becomes "dd.MM.yyyy" and "%-d/%-m/%y" becomes "d/M/yy". A conversion without a case
// here, such as a weekday name, adds nothing, but the literal text around it stays.
std::string DatePicture(std::string_view format) {
  std::vector<Piece> pieces;
  Tokenize(format, {}, pieces, 0);
  std::string picture;
  for (const Piece& p : pieces) {
    const Conversion& c = p.conversion;
    switch (c.letter) {
      case 0: picture += p.literal; break;
      case 'd': picture += c.bUnpadded ? "d" : "dd"; break;
      // %e pads with a space by default, so only an explicit 0 flag gives two digits.
      case 'e': picture += c.bZeroPadded ? "dd" : "d"; break;
      case 'm': picture += c.bUnpadded ? "M" : "MM"; break;
      case 'b':
      case 'h': picture += "MMM"; break;
      case 'B': picture += "MMMM"; break;
      case 'y':
      case 'g': picture += "yy"; break;
      case 'Y':
      case 'G': picture += "yyyy"; break;
      default: break;
    }
  }
  return picture;
}

bool IsHour(char letter) { return letter == 'H' || letter == 'k' || letter == 'I' || letter == 'l'; }

}  // namespace

InternationalValues InternationalFromFormats(const LocaleTimeFormats& formats) {
  InternationalValues v;
  v.sShortDate = DatePicture(formats.strDateFormat);
  v.s1159 = formats.strAM;
  v.s2359 = formats.strPM;

  std::vector<Piece> pieces;
  Tokenize(formats.strTimeFormat, formats.strTimeFormatAmPm, pieces, 0);
  bool bAmPm = false;
  for (const Piece& p : pieces) bAmPm = bAmPm || p.conversion.letter == 'p' || p.conversion.letter == 'P';
  // A clock without an AM/PM field has no designators, as the regional settings of a 24-hour
  // locale have none: the locale's AM and PM texts would follow every time otherwise.
  if (!bAmPm) {
    v.s1159.clear();
    v.s2359.clear();
  }
  // These values stand when the format has no hour conversion. The first hour found below replaces
  // iTime and iTLZero, and sTime only when literal text follows it.
  v.iTime = bAmPm ? "0" : "1";
  v.iTLZero = "0";
  v.sTime = ":";
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    const Conversion& c = pieces[i].conversion;
    if (!IsHour(c.letter)) continue;
    const bool b24 = c.letter == 'H' || c.letter == 'k';
    const bool bPadded = (c.letter == 'H' || c.letter == 'I') ? !c.bUnpadded : c.bZeroPadded;
    v.iTime = b24 ? "1" : "0";
    v.iTLZero = bPadded ? "1" : "0";
    // "%H.%M.%S" gives the pieces H, ".", M, ".", S, so sTime becomes ".".
    if (i + 1 < pieces.size() && pieces[i + 1].conversion.letter == 0) v.sTime = pieces[i + 1].literal;
    break;
  }
  return v;
}

LocaleTimeFormats UserLocaleTimeFormats() {
  // The empty name selects the locale from the environment; a separate locale object leaves the
  // process's global locale unchanged.
  locale_t loc = ::newlocale(LC_TIME_MASK, "", static_cast<locale_t>(nullptr));
  if (loc == static_cast<locale_t>(nullptr)) loc = ::newlocale(LC_TIME_MASK, "C", static_cast<locale_t>(nullptr));
  LocaleTimeFormats f;
  if (loc == static_cast<locale_t>(nullptr)) {
    f = {"%m/%d/%y", "%H:%M:%S", "%I:%M:%S %p", "AM", "PM"};
    return f;
  }
  // The texts belong to loc, so they must be read before freelocale.
  f.strDateFormat = ::nl_langinfo_l(D_FMT, loc);
  f.strTimeFormat = ::nl_langinfo_l(T_FMT, loc);
  f.strTimeFormatAmPm = ::nl_langinfo_l(T_FMT_AMPM, loc);
  f.strAM = ::nl_langinfo_l(AM_STR, loc);
  f.strPM = ::nl_langinfo_l(PM_STR, loc);
  ::freelocale(loc);
  return f;
}

std::optional<std::string> InternationalValueFromLocale(std::string_view name) {
  static constexpr std::string_view kNames[] = {"iTLZero", "iTime", "sTime", "s1159", "s2359", "sShortDate"};
  bool bKnown = false;
  for (std::string_view n : kNames) bKnown = bKnown || EqualNoCase(n, name);
  // nullopt means an unknown name; a known one may still give an empty text, as s1159 does for a
  // 24-hour clock.
  if (!bKnown) return std::nullopt;
  const InternationalValues v = InternationalFromFormats(UserLocaleTimeFormats());
  if (EqualNoCase(name, "iTLZero")) return v.iTLZero;
  if (EqualNoCase(name, "iTime")) return v.iTime;
  if (EqualNoCase(name, "sTime")) return v.sTime;
  if (EqualNoCase(name, "s1159")) return v.s1159;
  if (EqualNoCase(name, "s2359")) return v.s2359;
  return v.sShortDate;
}

}  // namespace registry

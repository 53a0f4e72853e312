/*
 * Turns the stored texts of the log font and the window placement into structures and back. The
 * functions share no state: the reading and writing ones open the registry settings for the one
 * call, and the rest work on their arguments alone. Numbers in font and placement texts both go
 * through ParseLeadingInt, which accepts anything. ParsePlacementText is equally lenient and does
 * not call the strict IsStoredPlacementText, so a caller that wants foreign texts refused has to
 * ask that one first.
 */
#include "log/log_settings.h"

#include <climits>
#include <cstdio>
#include <cstring>

#include "settings/reg_settings.h"

namespace {

constexpr int kDefaultPoints = 8;
// One byte of the array is kept for the ending zero.
constexpr std::size_t kFaceChars = ui::kFaceNameSize - 1;

bool IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

std::int32_t Saturate(long long n) {
  if (n > INT_MAX) return INT_MAX;
  if (n < INT_MIN) return INT_MIN;
  return static_cast<std::int32_t>(n);
}

// The text up to its first zero byte, as a C string ends.
std::string_view UpToZero(std::string_view text) { return text.substr(0, text.find('\0')); }

// The face name cut to its room; a character of several bytes is not split.
void CopyFaceName(std::string_view face, char (&out)[ui::kFaceNameSize]) {
  face = UpToZero(face);
  std::size_t n = face.size();
  if (n > kFaceChars) {
    // Steps back while the first byte left out continues a UTF-8 character. With 30 letters and a
    // two-byte character, face[31] is its second byte, so n drops to 30 and the first byte goes
    // too.
    n = kFaceChars;
    while (n > 0 && (static_cast<unsigned char>(face[n]) & 0xC0) == 0x80) --n;
  }
  // Clearing the whole array supplies the ending zero and leaves no stray bytes behind the name.
  std::memset(out, 0, sizeof out);
  if (n > 0) std::memcpy(out, face.data(), n);
}

}  // namespace

int ParseLeadingInt(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && IsSpace(text[i])) ++i;
  bool bNegative = false;
  // One sign at most, and digits must follow directly: "- 3" gives 0.
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) bNegative = text[i++] == '-';
  long long n = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    // Once n is past INT_MAX further digits are skipped, so n stays far below the limit of long
    // long. 2147483648 is still held exactly, which "-2147483648" needs.
    if (n <= INT_MAX) n = n * 10 + (text[i] - '0');
  }
  return Saturate(bNegative ? -n : n);
}

ui::LOGFONT BuildLogFont(std::string_view strFace, std::string_view strWeight, std::string_view strItalic,
                         std::string_view strSize, int nDpi) {
  // Cut before the tests for empty, so a text that starts with a zero byte gets the default as
  // well.
  strWeight = UpToZero(strWeight);
  strItalic = UpToZero(strItalic);
  strSize = UpToZero(strSize);
  ui::LOGFONT lf;
  lf.lfWeight = strWeight.empty() ? ui::FW_NORMAL : ParseLeadingInt(strWeight);
  lf.lfItalic = strItalic.empty() ? 0 : static_cast<std::uint8_t>(ParseLeadingInt(strItalic) & 0xFF);
  CopyFaceName(strFace, lf.lfFaceName);
  const long long nPoints = strSize.empty() ? kDefaultPoints : ParseLeadingInt(strSize);
  // 8 points at 96 dpi give 768 / -72 = -10.67, cut to -10. The product is formed in 64 bits and
  // saturated after the division, as huge sizes exceed the field.
  lf.lfHeight = Saturate(nPoints * nDpi / -72);
  return lf;
}

ui::LOGFONT ReadLogFontSettings(int nDpi) {
  const CRegSettings settings(HKEY_CURRENT_USER, nullptr);
  const std::string strFace = settings.ReadString(kLogSettingsSection, "LogFont", "MS Sans Serif");
  const std::string strWeight = settings.ReadString(kLogSettingsSection, "LogFontWeight", "");
  const std::string strItalic = settings.ReadString(kLogSettingsSection, "LogFontItalic", "");
  const std::string strSize = settings.ReadString(kLogSettingsSection, "LogFontSize", "");
  return BuildLogFont(strFace, strWeight, strItalic, strSize, nDpi);
}

void WriteLogFontSettings(const ui::LOGFONT& lf, int nPointSize) {
  CRegSettings settings(HKEY_CURRENT_USER, nullptr);
  // The array may be full without an ending zero, so the length is bounded by its size.
  const std::string strFace(lf.lfFaceName, ::strnlen(lf.lfFaceName, sizeof lf.lfFaceName));
  settings.WriteString(kLogSettingsSection, "LogFont", strFace.c_str());
  settings.WriteString(kLogSettingsSection, "LogFontSize", std::to_string(nPointSize / 10).c_str());
  settings.WriteString(kLogSettingsSection, "LogFontWeight", std::to_string(lf.lfWeight).c_str());
  settings.WriteString(kLogSettingsSection, "LogFontItalic", std::to_string(unsigned{lf.lfItalic}).c_str());
}

void ParsePlacementText(std::string_view strText, ui::WINDOWPLACEMENT& wp) {
  // In the order of the tokens, so that the token's number picks the field.
  std::int32_t* const fields[] = {&wp.rcNormalPosition.left, &wp.rcNormalPosition.top, &wp.rcNormalPosition.right,
                                  &wp.rcNormalPosition.bottom};
  strText = UpToZero(strText);
  std::string_view delimiters = "[], ";
  std::size_t pos = 0;
  for (int nField = 0; nField < 5; ++nField) {
    pos = strText.find_first_not_of(delimiters, pos);
    if (pos == std::string_view::npos) return;
    // The last token may end with the text instead of a delimiter; min turns npos into the text's
    // length.
    const std::size_t end = std::min(strText.find_first_of(delimiters, pos), strText.size());
    const int n = ParseLeadingInt(strText.substr(pos, end - pos));
    if (nField < 4) {
      *fields[nField] = n;
    } else {
      // A negative number wraps: -1 becomes 0xFFFFFFFF.
      wp.showCmd = static_cast<std::uint32_t>(n);
    }
    if (end >= strText.size()) return;
    pos = end + 1;
    // '[' separates only before the first token. In "[1,[2,3" the second token is "[2", which
    // reads as 0.
    delimiters = "], ";
  }
}

bool IsStoredPlacementText(std::string_view strText) {
  // The length comes first: front and back need a character, and a lone bracket must not serve as
  // both ends.
  if (strText.size() < 2 || strText.front() != '[' || strText.back() != ']') return false;
  std::string_view rest = strText.substr(1, strText.size() - 2);
  long long nLast = 0;
  for (int nField = 0; nField < 5; ++nField) {
    // The fifth field takes all that is left, so a sixth number brings a comma into it and fails
    // the digit check.
    const std::size_t end = nField < 4 ? rest.find(',') : rest.size();
    if (end == std::string_view::npos) return false;
    std::string_view number = rest.substr(0, end);
    const bool bNegative = !number.empty() && number.front() == '-';
    if (bNegative) number.remove_prefix(1);
    // Ten digits at most, so that the number is within the range of its field.
    if (number.empty() || number.size() > 10 || number.find_first_not_of("0123456789") != std::string_view::npos)
      return false;
    nLast = 0;
    for (const char c : number) nLast = nLast * 10 + (c - '0');
    if (bNegative) nLast = -nLast;
    // Ten digits reach up to 9999999999, so the range still has to be checked.
    if (nLast > INT_MAX || nLast < INT_MIN) return false;
    rest = end < rest.size() ? rest.substr(end + 1) : std::string_view();
  }
  return nLast == ui::SW_SHOWNORMAL || nLast == ui::SW_SHOWMINIMIZED || nLast == ui::SW_SHOWMAXIMIZED;
}

std::string FormatPlacementText(const ui::WINDOWPLACEMENT& wp) {
  // Five numbers of at most 11 characters, four commas, two brackets and the zero byte make 62.
  char text[64];
  std::snprintf(text, sizeof text, "[%d,%d,%d,%d,%d]", wp.rcNormalPosition.left, wp.rcNormalPosition.top,
                wp.rcNormalPosition.right, wp.rcNormalPosition.bottom, static_cast<int>(wp.showCmd));
  return text;
}

std::string ReadPlacementText() {
  const CRegSettings settings(HKEY_CURRENT_USER, nullptr);
  return settings.ReadString(kLogSettingsSection, "Size", "");
}

void WritePlacementText(const std::string& strText) {
  CRegSettings settings(HKEY_CURRENT_USER, nullptr);
  settings.WriteString(kLogSettingsSection, "Size", strText.c_str());
}

#pragma once
// What the log window keeps in the registry from one run to the next: its font and its frame's
// placement, as text values of HKEY_CURRENT_USER\Software\ORMEL\Tessaly\Untitled. Nothing is
// cached: each read or write opens the store and closes it again. Any thread; the stored texts
// may hold anything, of any length.

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/ui/logfont.h"
#include "platform/ui/placement.h"

// The section of the log's settings: the log document's title, which never changes.
inline constexpr const char* kLogSettingsSection = "Untitled";

// The C library's atoi over a text that need not end in a zero byte: leading white space, a
// sign and digits, up to the first other character or zero byte; 0 when there are no digits.
// Out-of-range numbers saturate instead of overflowing.
int ParseLeadingInt(std::string_view text);

// The log font from the four stored texts at a screen resolution of nDpi dots per inch: zero in
// every field but these four. An empty weight gives 400 and an empty italic text 0, otherwise
// their atoi values (the low byte for italic); the face is the text cut to 31 characters; the
// height is (points x dpi) / -72, truncated toward zero, with 8 points for an empty size.
ui::LOGFONT BuildLogFont(std::string_view strFace, std::string_view strWeight, std::string_view strItalic,
                         std::string_view strSize, int nDpi);

// Reads LogFont (default "MS Sans Serif"), LogFontWeight, LogFontItalic and LogFontSize (default
// "" each) and builds the font from them.
ui::LOGFONT ReadLogFontSettings(int nDpi);

// Writes LogFont, LogFontSize (whole points of nPointSize, which is in tenths of a point),
// LogFontWeight and LogFontItalic (the italic byte unsigned), in this order, as decimal text.
// A failed write is not reported.
void WriteLogFontSettings(const ui::LOGFONT& lf, int nPointSize);

// Applies a stored Size text to a placement. The first token ends at any of '[', ']', ',' and
// ' ', each further one at any of ']', ',' and ' ', with leading ones skipped; up to five tokens
// become, through atoi, the normal rectangle's left, top, right and bottom and the show state.
// Fields without a token keep their values. The text ends at its end or its first zero byte.
void ParsePlacementText(std::string_view strText, ui::WINDOWPLACEMENT& wp);

// Whether a stored Size text is one that FormatPlacementText writes: five decimal integers in
// square brackets, separated by commas, without spaces, the show state 1 (normal), 2 (minimised)
// or 3 (maximised). Anything else is unreadable and restores nothing.
bool IsStoredPlacementText(std::string_view strText);

// "[%d,%d,%d,%d,%d]" of the normal rectangle and the show state.
std::string FormatPlacementText(const ui::WINDOWPLACEMENT& wp);

// The stored Size text, "" when there is none.
std::string ReadPlacementText();
void WritePlacementText(const std::string& strText);

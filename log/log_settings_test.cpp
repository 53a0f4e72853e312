/*
 * Checks how stored texts become a log font or a window placement, and how these become texts
 * again. The tables feed the pure functions with normal, empty, malformed and oversized texts. The
 * tests that touch the registry first create a ScopedConfigFolders, which has to live as long as
 * the settings are used, and look at single values through Store and Stored, beside the functions
 * under test.
 */
#include "log/log_settings.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>

#include "settings/reg_settings.h"
#include "testing/test_folders.h"

namespace {

// "<missing>" tells a value that is not there from one stored as "".
std::string Stored(const char* pszValue) {
  const CRegSettings settings(HKEY_CURRENT_USER, nullptr);
  return settings.ReadString(kLogSettingsSection, pszValue, "<missing>");
}

void Store(const char* pszValue, const std::string& text) {
  CRegSettings settings(HKEY_CURRENT_USER, nullptr);
  ASSERT_TRUE(settings.WriteString(kLogSettingsSection, pszValue, text.c_str()));
}

// Copies the four set fields into a fresh LOGFONT and compares all bytes, so a stray value in any
// other field is found, as are leftovers behind the face name.
bool IsZeroBesidesTheFour(const ui::LOGFONT& lf) {
  ui::LOGFONT zero;
  zero.lfHeight = lf.lfHeight;
  zero.lfWeight = lf.lfWeight;
  zero.lfItalic = lf.lfItalic;
  std::memcpy(zero.lfFaceName, lf.lfFaceName, sizeof zero.lfFaceName);
  return std::memcmp(&zero, &lf, sizeof lf) == 0;
}

TEST(LogFontTest, EmptyTextsGiveTheDefaults) {
  struct {
    int nDpi;
    std::int32_t lfHeight;
  } cases[] = {{96, -10}, {120, -13}, {72, -8}, {0, 0}};
  for (const auto& c : cases) {
    const ui::LOGFONT lf = BuildLogFont("MS Sans Serif", "", "", "", c.nDpi);
    EXPECT_EQ(lf.lfHeight, c.lfHeight) << c.nDpi;
    EXPECT_EQ(lf.lfWeight, 400);
    EXPECT_EQ(lf.lfItalic, 0);
    EXPECT_STREQ(lf.lfFaceName, "MS Sans Serif");
    EXPECT_TRUE(IsZeroBesidesTheFour(lf));
  }
}

TEST(LogFontTest, TextsAreReadAsAtoiReadsThem) {
  struct {
    const char* weight;
    const char* italic;
    const char* size;
    std::int32_t lfWeight;
    std::uint8_t lfItalic;
    std::int32_t lfHeight;
  } cases[] = {
      {"700", "1", "10", 700, 1, -13},
      {"700", "255", "12", 700, 255, -16},
      {"  42xyz", "-1", "11", 42, 255, -14},   // 11 x 96 / 72 is 14.67, cut toward zero
      {"bold", "yes", "large", 0, 0, 0},       // not numbers: 0, the platform's defaults
      {"+900", "256", "-10", 900, 0, 13},      // italic keeps its low byte only
      {"99999999999", "513", "99999999999", INT_MAX, 1, INT_MIN},  // saturated, never overflowed
  };
  // The height's sign is the reverse of the size's: "-10" gives -960 / -72 = 13.33, so 13. For
  // italic, 256 has a low byte of 0, 513 one of 1, and -1 one of 255.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.weight) + "|" + c.italic + "|" + c.size);
    const ui::LOGFONT lf = BuildLogFont("Courier New", c.weight, c.italic, c.size, 96);
    EXPECT_EQ(lf.lfWeight, c.lfWeight);
    EXPECT_EQ(lf.lfItalic, c.lfItalic);
    EXPECT_EQ(lf.lfHeight, c.lfHeight);
  }
}

TEST(LogFontTest, TheFaceNameKeepsItsFirst31Characters) {
  const std::string forty = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmn";
  ASSERT_EQ(forty.size(), 40u);
  EXPECT_EQ(std::string(BuildLogFont(forty, "", "", "", 96).lfFaceName), forty.substr(0, 31));
  EXPECT_STREQ(BuildLogFont("", "", "", "", 96).lfFaceName, "");
  // A default view has a null data pointer and length 0; the copy must not depend on the pointer.
  EXPECT_STREQ(BuildLogFont(std::string_view(), {}, {}, {}, 96).lfFaceName, "");
  // The length of 10 is given because a plain C string would already end at the zero byte.
  EXPECT_STREQ(BuildLogFont(std::string("Mono\0space", 10), "", "", "", 96).lfFaceName, "Mono");
  // A character of several bytes across the cut is left out whole.
  const std::string umlauts = std::string(30, 'a') + "\xC3\xBC" + "b";
  EXPECT_EQ(std::string(BuildLogFont(umlauts, "", "", "", 96).lfFaceName), std::string(30, 'a'));
}

TEST(LogFontTest, ARoundTripThroughTheRegistry) {
  const kernel::testing::ScopedConfigFolders folders;
  // First run, empty registry.
  ui::LOGFONT lf = ReadLogFontSettings(96);
  EXPECT_STREQ(lf.lfFaceName, "MS Sans Serif");
  EXPECT_EQ(lf.lfHeight, -10);
  EXPECT_EQ(lf.lfWeight, 400);
  EXPECT_EQ(lf.lfItalic, 0);
  // Reading hands out the defaults but does not store them.
  EXPECT_EQ(Stored("LogFont"), "<missing>");

  // Courier New, 10 points, bold and italic, as the font dialog gives it.
  ui::LOGFONT chosen;
  std::strcpy(chosen.lfFaceName, "Courier New");
  chosen.lfHeight = -13;
  chosen.lfWeight = 700;
  chosen.lfItalic = 1;
  // Has no value of its own in the registry, so it must be zero again in the font read back below.
  chosen.lfCharSet = 2;
  // 105 tenths of a point are stored as 10 whole ones; the half is dropped. The height in the font
  // is not what gets stored.
  WriteLogFontSettings(chosen, 105);
  EXPECT_EQ(Stored("LogFont"), "Courier New");
  EXPECT_EQ(Stored("LogFontSize"), "10");
  EXPECT_EQ(Stored("LogFontWeight"), "700");
  EXPECT_EQ(Stored("LogFontItalic"), "1");

  lf = ReadLogFontSettings(96);
  EXPECT_STREQ(lf.lfFaceName, "Courier New");
  EXPECT_EQ(lf.lfHeight, -13);
  EXPECT_EQ(lf.lfWeight, 700);
  EXPECT_EQ(lf.lfItalic, 1);
  EXPECT_TRUE(IsZeroBesidesTheFour(lf));

  // The italic byte is written unsigned.
  chosen.lfItalic = 255;
  // 85 tenths become 8.
  WriteLogFontSettings(chosen, 85);
  EXPECT_EQ(Stored("LogFontItalic"), "255");
  EXPECT_EQ(Stored("LogFontSize"), "8");
}

TEST(LogFontTest, StoredTextsOfAnyKindGiveTheDefaultsOrTheirNumbers) {
  const kernel::testing::ScopedConfigFolders folders;
  // Stored as empty, which is not the same as absent: ReadString then returns "" and not its
  // default.
  Store("LogFont", "");
  Store("LogFontSize", "");
  Store("LogFontWeight", "");
  Store("LogFontItalic", "");
  ui::LOGFONT lf = ReadLogFontSettings(96);
  // An empty LogFont exists, so it is taken; the numbers fall back to their defaults.
  EXPECT_STREQ(lf.lfFaceName, "");
  EXPECT_EQ(lf.lfHeight, -10);
  EXPECT_EQ(lf.lfWeight, 400);

  Store("LogFont", std::string(5000, 'F'));
  // The size saturates at INT_MAX points, and the height computed from that exceeds its field
  // again and ends at INT_MIN.
  Store("LogFontSize", std::string(5000, '9'));
  // The first byte is neither white space, sign nor digit, so the weight is 0; the default of 400
  // is for an empty text only.
  Store("LogFontWeight", "\x01\x02garbage");
  lf = ReadLogFontSettings(96);
  EXPECT_EQ(std::string(lf.lfFaceName), std::string(31, 'F'));
  EXPECT_EQ(lf.lfHeight, INT_MIN);
  EXPECT_EQ(lf.lfWeight, 0);
}

TEST(ParseLeadingIntTest, ReadsAsAtoiDoes) {
  const struct {
    const char* text;
    int n;
  } cases[] = {{"", 0}, {"12", 12}, {" \t\n-7x", -7}, {"+3", 3}, {"- 3", 0}, {"abc", 0},
               {"2147483647", INT_MAX}, {"2147483648", INT_MAX}, {"-2147483648", INT_MIN},
               {"-99999999999999999999", INT_MIN}, {"0012", 12}};
  // "- 3" is 0 because the sign must touch the digits, and the digits beyond the range saturate on
  // both sides.
  for (const auto& c : cases) EXPECT_EQ(ParseLeadingInt(c.text), c.n) << c.text;
  // The view ends after two characters although digits follow in memory, so reading must stop at
  // its length.
  EXPECT_EQ(ParseLeadingInt(std::string_view("12345", 2)), 12);
}

// The starting point of the parse tests. Its four coordinates differ, so a field that the parser
// leaves alone can be told from one it has set.
ui::WINDOWPLACEMENT Placement() {
  ui::WINDOWPLACEMENT wp;
  wp.length = sizeof wp;
  wp.showCmd = ui::SW_SHOWNORMAL;
  wp.rcNormalPosition = {10, 20, 30, 40};
  return wp;
}

TEST(PlacementTextTest, TokensFillTheRectangleAndTheShowState) {
  const struct {
    const char* text;
    ui::RECT rc;
    std::uint32_t showCmd;
  } cases[] = {
      {"[1,2,3,4,3]", {1, 2, 3, 4}, 3},
      {"[100,200,900,700,1]", {100, 200, 900, 700}, 1},
      {"[5,6]", {5, 6, 30, 40}, 1},                  // fields without a number keep their values
      {"", {10, 20, 30, 40}, 1},
      {"[[[ ,,", {10, 20, 30, 40}, 1},
      {"1 2 3 4 2 99 98", {1, 2, 3, 4}, 2},          // further tokens are ignored
      {"[1,[2,3", {1, 0, 3, 40}, 1},            // '[' ends only the first token
      {"a,b,c,d,e", {0, 0, 0, 0}, 0},                // a token that is no number gives 0
      {"[-5,-6,-7,-8,-1]", {-5, -6, -7, -8}, 0xFFFFFFFF},
      {"[1\t2,3,4,5,6]", {1, 3, 4, 5}, 6},           // a tab is no delimiter: atoi stops at it
      {"[99999999999,1,1,1,1]", {INT_MAX, 1, 1, 1}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Fresh for each case, so that no field carries over from the case before.
    ui::WINDOWPLACEMENT wp = Placement();
    ParsePlacementText(c.text, wp);
    EXPECT_EQ(wp.rcNormalPosition.left, c.rc.left);
    EXPECT_EQ(wp.rcNormalPosition.top, c.rc.top);
    EXPECT_EQ(wp.rcNormalPosition.right, c.rc.right);
    EXPECT_EQ(wp.rcNormalPosition.bottom, c.rc.bottom);
    EXPECT_EQ(wp.showCmd, c.showCmd);
    // The parser leaves length alone; 44 is the size of the structure, set by Placement.
    EXPECT_EQ(wp.length, 44u);
  }
}

// Only the text the program writes restores a placement; anything else is unreadable.
TEST(PlacementTextTest, OnlyTheStoredFormatIsReadable) {
  const struct {
    // A view and not a C string, because the last case has a zero byte as its twelfth character
    // and is refused for not ending in ']'.
    std::string_view text;
    bool bReadable;
  } cases[] = {
      {"[100,200,900,700,1]", true},
      {"[-3,0,1024,768,3]", true},
      {"[0,0,640,480,2]", true},
      {"[-2147483648,0,2147483647,1,1]", true},
      {"", false},
      {"[100,200,900,700]", false},                // four numbers
      {"[100,200,900,700,1,5]", false},            // six
      {"[100, 200,900,700,1]", false},             // a space
      {"100,200,900,700,1", false},                // no brackets
      {"[100,200,900,700,0]", false},              // hidden
      {"[100,200,900,700,4]", false},              // no such show state
      {"[100,200,900,700,-1]", false},
      {"[a,200,900,700,1]", false},
      {"[100,,900,700,1]", false},
      {"[100,-,900,700,1]", false},
      {"[99999999999,0,1,1,1]", false},            // beyond the field's range
      {"[2147483648,0,1,1,1]", false},
      {std::string_view("[1,2,3,4,1]\0", 12), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    EXPECT_EQ(IsStoredPlacementText(c.text), c.bReadable);
  }
}

TEST(PlacementTextTest, TheTextEndsAtItsFirstZeroByte) {
  ui::WINDOWPLACEMENT wp = Placement();
  // Seven characters with the zero byte after the first comma: left becomes 7, and the 8 behind
  // the zero must not reach top.
  ParsePlacementText(std::string_view("[7,\0" "8,9", 7), wp);
  EXPECT_EQ(wp.rcNormalPosition.left, 7);
  EXPECT_EQ(wp.rcNormalPosition.top, 20);
}

TEST(PlacementTextTest, FormatsAsItIsRead) {
  ui::WINDOWPLACEMENT wp = Placement();
  // INT_MIN has the longest text that a coordinate can take.
  wp.rcNormalPosition = {-3, 0, 1024, INT_MIN};
  wp.showCmd = ui::SW_SHOWMAXIMIZED;
  const std::string text = FormatPlacementText(wp);
  EXPECT_EQ(text, "[-3,0,1024,-2147483648,3]");
  // Starts from other values than wp in all five fields, so equal texts show that each of them was
  // read.
  ui::WINDOWPLACEMENT back = Placement();
  ParsePlacementText(text, back);
  EXPECT_EQ(FormatPlacementText(back), text);

  const kernel::testing::ScopedConfigFolders folders;
  // Without a stored value the text is empty.
  EXPECT_EQ(ReadPlacementText(), "");
  WritePlacementText(text);
  EXPECT_EQ(ReadPlacementText(), text);
}

}  // namespace

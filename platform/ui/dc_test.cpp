#include "platform/ui/dc.h"

#include "platform/ui/qt_support.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QPalette>
#include <cstring>
#include <string>
#include <utility>

namespace {

ui::LOGFONT MakeLogFont(std::int32_t nHeight, std::int32_t nWeight, std::uint8_t nItalic, const char* pszFace) {
  ui::LOGFONT lf;
  lf.lfHeight = nHeight;
  lf.lfWeight = nWeight;
  lf.lfItalic = nItalic;
  std::strncpy(lf.lfFaceName, pszFace, sizeof lf.lfFaceName - 1);
  return lf;
}

TEST(FontTest, MadeFromALogFontAndGivesItBack) {
  ui::CFont font;
  EXPECT_FALSE(font.GetLogFont(nullptr));
  const ui::LOGFONT lf = MakeLogFont(-13, ui::FW_BOLD, 1, "Courier New");
  ASSERT_TRUE(font.CreateFontIndirect(&lf));
  EXPECT_FALSE(font.CreateFontIndirect(&lf));
  EXPECT_EQ(font.GetQFont().pixelSize(), 13);
  EXPECT_EQ(font.GetQFont().weight(), QFont::Bold);
  EXPECT_TRUE(font.GetQFont().italic());
  ui::LOGFONT back;
  ASSERT_TRUE(font.GetLogFont(&back));
  EXPECT_EQ(std::memcmp(&back, &lf, sizeof lf), 0);

  EXPECT_TRUE(font.DeleteObject());
  EXPECT_FALSE(font.DeleteObject());
  EXPECT_FALSE(font.GetLogFont(&back));
  const ui::LOGFONT normal = MakeLogFont(-10, 0, 0, "MS Sans Serif");
  ASSERT_TRUE(font.CreateFontIndirect(&normal));
  EXPECT_EQ(font.GetQFont().weight(), QFont::Normal);
  EXPECT_FALSE(font.GetQFont().italic());
}

TEST(FontTest, HeightsAreCharacterCellOrDefault) {
  const QFont cell = ui::MakeQFont(MakeLogFont(20, 400, 0, ""));
  EXPECT_NEAR(QFontMetrics(cell).height(), 20, 1);
  const QFont zero = ui::MakeQFont(MakeLogFont(0, 400, 0, ""));
  EXPECT_EQ(zero.pointSizeF(), QApplication::font().pointSizeF());
  EXPECT_GT(ui::ScreenLogPixelsY(), 0);
}

TEST(SysColorTest, ColoursComeFromThePaletteAsItIsNow) {
  const QPalette saved = QApplication::palette();
  QPalette palette = saved;
  palette.setColor(QPalette::Button, QColor(10, 20, 30));
  palette.setColor(QPalette::Dark, QColor(40, 50, 60));
  palette.setColor(QPalette::Light, QColor(70, 80, 90));
  palette.setColor(QPalette::ButtonText, QColor(1, 2, 3));
  QApplication::setPalette(palette);
  EXPECT_EQ(ui::GetSysColor(ui::COLOR_BTNFACE), ui::RGB(10, 20, 30));
  EXPECT_EQ(ui::GetSysColor(ui::COLOR_BTNSHADOW), ui::RGB(40, 50, 60));
  EXPECT_EQ(ui::GetSysColor(ui::COLOR_BTNHIGHLIGHT), ui::RGB(70, 80, 90));
  EXPECT_EQ(ui::GetSysColor(ui::COLOR_BTNTEXT), ui::RGB(1, 2, 3));
  EXPECT_EQ(ui::GetSysColor(9999), ui::RGB(0, 0, 0));
  QApplication::setPalette(saved);
  EXPECT_EQ(ui::ToQColor(ui::RGB(1, 2, 3)), QColor(1, 2, 3));
}

// Draws into an image of known background, so that each pixel tells what was drawn.
class DcTest : public ::testing::Test {
 protected:
  DcTest() : m_image(100, 60, QImage::Format_RGB32) { m_image.fill(Qt::black); }
  QRgb Pixel(int x, int y) const { return m_image.pixel(x, y) & 0xFFFFFF; }
  QImage m_image;
};

TEST_F(DcTest, PatBltFillsExactlyTheRectangleWithTheSelectedBrush) {
  ui::CBrush red(ui::RGB(255, 0, 0));
  ui::CBrush green(ui::RGB(0, 255, 0));
  {
    QPainter painter(&m_image);
    ui::CDC dc(&painter);
    ui::CBrush* stock = dc.SelectObject(&red);
    ASSERT_NE(stock, nullptr);
    EXPECT_TRUE(dc.PatBlt(10, 5, 20, 1, ui::PATCOPY));
    EXPECT_EQ(dc.SelectObject(&green), &red);
    EXPECT_TRUE(dc.PatBlt(40, 10, 1, 8, ui::PATCOPY));
    EXPECT_FALSE(dc.PatBlt(0, 0, 5, 5, 0));
    EXPECT_EQ(dc.SelectObject(stock), &green);
  }
  EXPECT_EQ(Pixel(10, 5), 0xFF0000U);
  EXPECT_EQ(Pixel(29, 5), 0xFF0000U);
  EXPECT_EQ(Pixel(30, 5), 0U);
  EXPECT_EQ(Pixel(10, 6), 0U);
  EXPECT_EQ(Pixel(9, 5), 0U);
  EXPECT_EQ(Pixel(40, 10), 0x00FF00U);
  EXPECT_EQ(Pixel(40, 17), 0x00FF00U);
  EXPECT_EQ(Pixel(40, 18), 0U);
  EXPECT_EQ(Pixel(41, 10), 0U);
  EXPECT_EQ(Pixel(0, 0), 0U);
}

TEST_F(DcTest, TextIsOpaqueAndClipped) {
  ui::CFont font;
  const ui::LOGFONT lf = MakeLogFont(-12, 400, 0, "");
  ASSERT_TRUE(font.CreateFontIndirect(&lf));
  {
    QPainter painter(&m_image);
    ui::CDC dc(&painter);
    dc.SelectObject(&font);
    dc.SetBkColor(ui::RGB(0, 0, 255));
    dc.SetTextColor(ui::RGB(255, 255, 255));
    dc.IntersectClipRect(4, 3, 50, 20);
    const ui::CSize drawn = dc.TabbedTextOut(4, 3, "MMMMMMMMMMMMMMMMMMMM");
    EXPECT_GT(drawn.cx, 50);
    EXPECT_EQ(drawn.cy, QFontMetrics(font.GetQFont()).height());
  }
  // The background shows where no glyph is, inside the clip only.
  EXPECT_EQ(Pixel(4, 3), 0x0000FFU);
  EXPECT_EQ(Pixel(3, 3), 0U);
  EXPECT_EQ(Pixel(10, 2), 0U);
  EXPECT_EQ(Pixel(50, 4), 0U);
  EXPECT_EQ(Pixel(49, 3), 0x0000FFU);
  EXPECT_EQ(Pixel(20, 20), 0U);
}

// What a text measures is what it covers when drawn, as high as the font's line, and a tab
// moves what follows it to the next of evenly spaced stops, whatever came before it within the
// stop.
TEST_F(DcTest, ExtentsAreWhatIsDrawnAndTabsAlignToEvenStops) {
  ui::CFont font;
  const ui::LOGFONT lf = MakeLogFont(-12, 400, 0, "");
  ASSERT_TRUE(font.CreateFontIndirect(&lf));
  // Draws one text opaquely on a fresh image: blue behind white glyphs.
  const auto draw = [&](const char* text, ui::CSize* pExtent = nullptr) {
    QImage image(300, 30, QImage::Format_RGB32);
    image.fill(Qt::black);
    QPainter painter(&image);
    ui::CDC dc(&painter);
    dc.SelectObject(&font);
    dc.SetBkColor(ui::RGB(0, 0, 255));
    dc.SetTextColor(ui::RGB(255, 255, 255));
    const ui::CSize drawn = dc.TabbedTextOut(0, 0, text);
    if (pExtent) *pExtent = dc.GetTextExtent(text);
    painter.end();
    return std::make_pair(image, drawn);
  };
  ui::CSize extent;
  const auto [plain, plainDrawn] = draw("SAP Event Log", &extent);
  EXPECT_EQ(plainDrawn.cx, extent.cx);
  EXPECT_EQ(plainDrawn.cy, extent.cy);
  ASSERT_LT(extent.cx, plain.width());
  // The background covers the measured box exactly.
  EXPECT_NE(plain.pixel(extent.cx - 1, 0) & 0xFFFFFF, 0U);
  EXPECT_EQ(plain.pixel(extent.cx, 0) & 0xFFFFFF, 0U);
  EXPECT_EQ(plain.pixel(0, extent.cy) & 0xFFFFFF, 0U);

  const int nStop = draw("\t").second.cx;
  ASSERT_GT(nStop, 0);
  EXPECT_EQ(draw("a\t").second.cx, nStop);
  EXPECT_EQ(draw("\t\t").second.cx, 2 * nStop);
  // After a tab the text is drawn at the stop, the same whatever stood before it.
  const auto [one, oneDrawn] = draw("i\tWord");
  const auto [two, twoDrawn] = draw("ii\tWord");
  EXPECT_EQ(oneDrawn.cx, twoDrawn.cx);
  EXPECT_EQ(oneDrawn.cx, nStop + draw("Word").second.cx);
  EXPECT_EQ(one.copy(nStop, 0, oneDrawn.cx - nStop, oneDrawn.cy), two.copy(nStop, 0, twoDrawn.cx - nStop, twoDrawn.cy));
  // Text that reaches past a stop before the tab goes on at the next.
  std::string longer;
  while (draw(longer.c_str()).second.cx <= nStop) longer += 'M';
  EXPECT_EQ(draw((longer + "\t").c_str()).second.cx, 2 * nStop);

  QPainter painter(&m_image);
  ui::CDC dc(&painter);
  dc.SelectObject(&font);
  // Stops count from where the text starts.
  EXPECT_EQ(dc.TabbedTextOut(10, 0, "\t").cx, nStop);
  // The font's line height, learnt without laying out a text, is every extent's height.
  ui::TEXTMETRIC metrics;
  dc.GetTextMetrics(&metrics);
  EXPECT_EQ(metrics.tmHeight, extent.cy);
  EXPECT_EQ(metrics.tmHeight, dc.GetTextExtent("").cy);
  EXPECT_GT(metrics.tmAscent, 0);
  EXPECT_EQ(dc.GetDeviceCaps(ui::LOGPIXELSY), m_image.logicalDpiY());
}

}  // namespace

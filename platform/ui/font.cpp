/*
 * Turns a LOGFONT into a QFont. CFont keeps the description and the font made from it, set
 * together by CreateFontIndirect and cleared together by DeleteObject, while MakeQFont does the
 * translation and can be called without a CFont.
 */
#include "platform/ui/font.h"

#include "platform/ui/font_config.h"
#include "platform/ui/qt_support.h"

#include <QApplication>
#include <QFont>
#include <QFontMetrics>
#include <QScreen>
#include <algorithm>
#include <cmath>
#include <cstring>

namespace ui {

CFont::CFont() = default;

CFont::~CFont() = default;

bool CFont::CreateFontIndirect(const LOGFONT* plf) {
  if (!plf || m_pFont) return false;
  m_logFont = *plf;
  // Terminated here so that GetLogFont hands out a proper C string even if the caller's array was
  // full.
  m_logFont.lfFaceName[kFaceNameSize - 1] = '\0';
  m_pFont = std::make_unique<QFont>(MakeQFont(m_logFont));
  return true;
}

bool CFont::DeleteObject() {
  if (!m_pFont) return false;
  m_pFont.reset();
  m_logFont = LOGFONT{};
  return true;
}

// The reference to a made font lasts until DeleteObject or the destructor.
const QFont& CFont::GetQFont() const {
  if (m_pFont) return *m_pFont;
  static const QFont fallback;
  return fallback;
}

QFont MakeQFont(const LOGFONT& lf) {
  QFont font = QApplication::font();
  const auto faceLength = static_cast<qsizetype>(::strnlen(lf.lfFaceName, kFaceNameSize));
  if (faceLength > 0) font.setFamily(QString::fromUtf8(lf.lfFaceName, faceLength));
  // A face this machine lacks falls back to a proportional sans-serif one, as the list's
  // default face is.
  font.setStyleHint(QFont::SansSerif);
  // 0 or less means normal weight; 1200 becomes 1000, the top of Qt's range.
  const int weight = lf.lfWeight <= 0 ? FW_NORMAL : std::clamp(lf.lfWeight, 1, 1000);
  font.setWeight(static_cast<QFont::Weight>(weight));
  font.setItalic(lf.lfItalic != 0);
  font.setUnderline(lf.lfUnderline != 0);
  font.setStrikeOut(lf.lfStrikeOut != 0);
  // -12 gives 12 pixels; 0 matches neither branch and keeps the application font's size.
  if (lf.lfHeight < 0) {
    font.setPixelSize(std::max(1, -lf.lfHeight));
  } else if (lf.lfHeight > 0) {
    // A cell height: scale the character height so that ascent plus descent comes out at it.
    font.setPixelSize(lf.lfHeight);
    // Measuring goes through Qt's font database, which takes the configuration the loader thread
    // may still be reading, so that thread is joined first.
    AwaitFontConfigurationLoad();
    const int cell = QFontMetrics(font).height();
    // For a height of 16 that measures 19, the size becomes 16 * 16 / 19 = 13.5, rounded to 13.
    if (cell > 0 && cell != lf.lfHeight)
      font.setPixelSize(std::max(1, static_cast<int>(std::lround(double(lf.lfHeight) * lf.lfHeight / cell))));
  }
  return font;
}

int ScreenLogPixelsY() {
  const QScreen* screen = QGuiApplication::primaryScreen();
  if (!screen) return 96;
  return std::max(1, static_cast<int>(std::lround(screen->logicalDotsPerInchY())));
}

}  // namespace ui

#include "platform/ui/font_dialog.h"

#include <QApplication>
#include <QFont>
#include <QFontDatabase>
#include <QFontDialog>
#include <QFontInfo>
#include <QPointer>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <tuple>

#include "platform/ui/font.h"
#include "platform/ui/font_config.h"
#include "platform/ui/qt_support.h"

namespace ui {

namespace {

// The installed style of the family with the slant asked for and the nearest weight; among
// equals the shortest name, which is the plain one ("Book" before "Condensed").
QString NearestStyle(const QString& family, int nWeight, bool bItalic) {
  QString best;
  std::tuple<bool, int, qsizetype> bestScore{true, 0, 0};
  for (const QString& style : QFontDatabase::styles(family)) {
    // Oblique styles slant as italic ones do.
    const bool bSlanted = QFontDatabase::font(family, style, 10).style() != QFont::StyleNormal;
    const std::tuple<bool, int, qsizetype> score{bSlanted != bItalic,
                                                 std::abs(QFontDatabase::weight(family, style) - nWeight), style.size()};
    if (best.isEmpty() || score < bestScore) {
      best = style;
      bestScore = score;
    }
  }
  return best;
}

// The dialog's first font: the face (fontconfig shows the nearest installed one where it is not
// installed), the height as the whole points it stands for, weight, italic and effects.
QFont InitialFont(const LOGFONT& lf, int nDpi) {
  QFont font = QApplication::font();
  if (lf.lfFaceName[0] != '\0') {
    font.setFamily(QString::fromUtf8(lf.lfFaceName, static_cast<qsizetype>(::strnlen(lf.lfFaceName, sizeof lf.lfFaceName))));
    // The dialog lists installed families only; it shows the one fontconfig matches instead.
    if (!QFontDatabase::hasFamily(font.family())) font.setFamily(QFontInfo(font).family());
  }
  if (lf.lfHeight != 0) font.setPointSize(PointsFromPixels(lf.lfHeight, nDpi));
  const int nWeight = lf.lfWeight == FW_DONTCARE ? FW_NORMAL : std::clamp(lf.lfWeight, 1, 1000);
  font.setWeight(static_cast<QFont::Weight>(nWeight));
  font.setItalic(lf.lfItalic != 0);
  font.setUnderline(lf.lfUnderline != 0);
  font.setStrikeOut(lf.lfStrikeOut != 0);
  // The dialog selects its style by name; a weight and a slant alone may select the family's
  // first style (an oblique one, for some families).
  if (const QString style = NearestStyle(font.family(), nWeight, lf.lfItalic != 0); !style.isEmpty())
    font.setStyleName(style);
  return font;
}

}  // namespace

LOGFONT LogFontFromFont(const QFont& font, int nDpi, int* pnPointSize) {
  LOGFONT lf;
  const QByteArray face = font.family().toUtf8();
  std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(face.size()), kFaceNameSize - 1);
  if (n < static_cast<std::size_t>(face.size())) {
    while (n > 0 && (static_cast<unsigned char>(face[static_cast<qsizetype>(n)]) & 0xC0) == 0x80) --n;
  }
  if (n > 0) std::memcpy(lf.lfFaceName, face.constData(), n);
  int nTenths = font.pointSizeF() > 0 ? static_cast<int>(std::lround(font.pointSizeF() * 10))
                                      : (font.pixelSize() * 720 + nDpi / 2) / nDpi;
  nTenths = std::max(nTenths, 1);
  lf.lfHeight = -static_cast<std::int32_t>((static_cast<long long>(nTenths) * nDpi + 360) / 720);
  lf.lfWeight = font.weight();
  lf.lfItalic = font.italic() ? 1 : 0;
  lf.lfUnderline = font.underline() ? 1 : 0;
  lf.lfStrikeOut = font.strikeOut() ? 1 : 0;
  if (pnPointSize) *pnPointSize = nTenths;
  return lf;
}

int CFontDialog::DoModal() {
  AwaitFontConfigurationLoad();
  const int nDpi = ScreenLogPixelsY();
  const QFont initial = InitialFont(m_lf, nDpi);
  QWidget* pOwner = m_pParent ? m_pParent : QApplication::activeWindow();
  // On the heap and watched: an owner destroyed while the dialog runs takes the dialog with it.
  QPointer<QFontDialog> pDialog = new QFontDialog(pOwner);
  pDialog->setOption(QFontDialog::DontUseNativeDialog);
  pDialog->setCurrentFont(initial);
  const int nResult = pDialog->exec();
  if (!pDialog) return IDCANCEL;
  const QFont chosen = pDialog->selectedFont();
  delete pDialog.data();
  if (nResult != QDialog::Accepted) return IDCANCEL;
  m_lf = LogFontFromFont(chosen, nDpi, &m_nPointSize);
  return IDOK;
}

}  // namespace ui

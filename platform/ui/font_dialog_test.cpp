/*
 * Each test drives the real Qt dialog and checks the LOGFONT and size that come back. DoModal
 * blocks, so WhenModal is given its callback beforehand; the callback receives the running
 * QFontDialog, reads it or types into it and closes it, and the expectations follow once DoModal
 * has returned. The last test needs no dialog and checks the conversion from QFont to LOGFONT
 * alone.
 */
#include "platform/ui/font_dialog.h"

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QFontDatabase>
#include <QFontDialog>
#include <QFontInfo>
#include <QLineEdit>
#include <QListView>
#include <QTest>
#include <cstring>

#include "platform/ui/font.h"
#include "testing/test_dialogs.h"
#include "testing/test_folders.h"
#include "platform/ui/qt_support.h"

namespace {

using ui::testing::WhenModal;

// The copy stops one byte short of the array and leaves the last byte for the terminator.
ui::LOGFONT Font(const char* pszFace, std::int32_t lfHeight, std::int32_t lfWeight, std::uint8_t lfItalic) {
  ui::LOGFONT lf;
  std::strncpy(lf.lfFaceName, pszFace, sizeof lf.lfFaceName - 1);
  lf.lfHeight = lfHeight;
  lf.lfWeight = lfWeight;
  lf.lfItalic = lfItalic;
  return lf;
}

// Session and configuration folders of the test's own.
class FontDialogTest : public ::testing::Test {
  kernel::testing::ScopedConfigFolders m_folders;
};

// The dialog's list views, in the order it lays them out: family, style, size.
QList<QListView*> Lists(QFontDialog* pDialog) { return pDialog->findChildren<QListView*>(); }

TEST_F(FontDialogTest, StartsFromTheLogFontAndGivesItBackWhenConfirmed) {
  // The heights and sizes in these tests are worked out for 96 DPI; at another resolution they
  // would not match.
  ASSERT_EQ(ui::ScreenLogPixelsY(), 96);
  // 13 pixels are 9.75 points, shown as 10; on the way back 10 points are 13.33 pixels, stored as
  // 13, so this height survives the round trip.
  const ui::LOGFONT initial = Font("DejaVu Sans Mono", -13, ui::FW_BOLD, 1);
  ui::CFontDialog dialog(&initial);
  QFont shown;
  WhenModal<QFontDialog>([&](QFontDialog* pDialog) {
    shown = pDialog->currentFont();
    pDialog->accept();
  });
  ASSERT_EQ(dialog.DoModal(), ui::IDOK);
  EXPECT_EQ(shown.family(), "DejaVu Sans Mono");
  EXPECT_EQ(shown.pointSize(), 10);
  EXPECT_TRUE(shown.bold());
  EXPECT_TRUE(shown.italic());
  EXPECT_STREQ(dialog.m_lf.lfFaceName, "DejaVu Sans Mono");
  EXPECT_EQ(dialog.GetSize(), 100);
  EXPECT_EQ(dialog.m_lf.lfHeight, -13);
  EXPECT_EQ(dialog.m_lf.lfWeight, 700);
  EXPECT_NE(dialog.m_lf.lfItalic, 0);
}

TEST_F(FontDialogTest, CancelLeavesTheFontAsItWas) {
  const ui::LOGFONT initial = Font("DejaVu Serif", -16, ui::FW_NORMAL, 0);
  ui::CFontDialog dialog(&initial);
  WhenModal<QFontDialog>([](QFontDialog* pDialog) { QTest::keyClick(pDialog, Qt::Key_Escape); });
  EXPECT_EQ(dialog.DoModal(), ui::IDCANCEL);
  // DoModal writes m_lf only after an accepted dialog, so a cancel must leave every byte alone.
  EXPECT_EQ(std::memcmp(&dialog.m_lf, &initial, sizeof initial), 0);
}

TEST_F(FontDialogTest, AFamilyAndSizeTypedByTheUserAreChosen) {
  const ui::LOGFONT initial = Font("DejaVu Sans", -10, ui::FW_NORMAL, 0);
  ui::CFontDialog dialog(&initial);
  WhenModal<QFontDialog>([](QFontDialog* pDialog) {
    QListView* pFamilies = Lists(pDialog).value(0);
    ASSERT_NE(pFamilies, nullptr);
    pFamilies->setFocus();
    // Keys typed into a list view search it, which selects the family as a user would.
    QTest::keyClicks(pFamilies, "DejaVu Serif");
    auto edits = pDialog->findChildren<QLineEdit*>();
    // The size is the one line edit that can be typed in.
    for (QLineEdit* pEdit : edits) {
      if (pEdit->isReadOnly()) continue;
      pEdit->setFocus();
      // The dialog opened at 8 points (10 pixels are 7.5, rounded up); unless that text is
      // selected, the typed "12" would join it instead of replacing it.
      pEdit->selectAll();
      QTest::keyClicks(pEdit, "12");
    }
    QTest::keyClick(pDialog, Qt::Key_Return);
  });
  ASSERT_EQ(dialog.DoModal(), ui::IDOK);
  EXPECT_STREQ(dialog.m_lf.lfFaceName, "DejaVu Serif");
  EXPECT_EQ(dialog.GetSize(), 120);
  EXPECT_EQ(dialog.m_lf.lfHeight, -16);
  EXPECT_EQ(dialog.m_lf.lfWeight, 400);
  EXPECT_EQ(dialog.m_lf.lfItalic, 0);
}

TEST_F(FontDialogTest, AFaceThatIsNotInstalledShowsTheNearestOne) {
  const ui::LOGFONT initial = Font("MS Sans Serif", -10, ui::FW_NORMAL, 0);
  ui::CFontDialog dialog(&initial);
  QString shown;
  WhenModal<QFontDialog>([&](QFontDialog* pDialog) {
    shown = QFontInfo(pDialog->currentFont()).family();
    pDialog->accept();
  });
  ASSERT_EQ(dialog.DoModal(), ui::IDOK);
  // Which family stands in depends on the fonts installed, so the expected name is asked of Qt and
  // not written out.
  EXPECT_EQ(shown, QFontInfo(QFont("MS Sans Serif")).family());
  EXPECT_TRUE(QFontDatabase::hasFamily(shown));
  EXPECT_EQ(QString::fromUtf8(dialog.m_lf.lfFaceName), shown);
  // 10 pixels become 8 whole points, hence 80 tenths. The height returned is then 11 pixels, not
  // the 10 passed in.
  EXPECT_EQ(dialog.GetSize(), 80);
  EXPECT_EQ(dialog.m_lf.lfWeight, 400);
  EXPECT_EQ(dialog.m_lf.lfItalic, 0);
}

TEST_F(FontDialogTest, SizesBecomeHeightsAsTheDialogRoundsThem) {
  const struct {
    double points;
    int nTenths;
    std::int32_t lfHeight;
  } cases[] = {{10, 100, -13}, {11, 110, -15}, {8.5, 85, -11}, {12, 120, -16}, {8, 80, -11}};
  for (const auto& c : cases) {
    QFont font("DejaVu Sans");
    font.setPointSizeF(c.points);
    int nTenths = 0;
    const ui::LOGFONT lf = ui::LogFontFromFont(font, 96, &nTenths);
    EXPECT_EQ(nTenths, c.nTenths) << c.points;
    EXPECT_EQ(lf.lfHeight, c.lfHeight) << c.points;
  }
  QFont longName(QString(40, QChar('x')));
  // A name of 40 characters is cut to 31, which leaves room for the terminator; the size pointer
  // may be null.
  EXPECT_EQ(std::strlen(ui::LogFontFromFont(longName, 96, nullptr).lfFaceName), 31u);
}

}  // namespace

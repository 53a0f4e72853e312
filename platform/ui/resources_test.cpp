/*
 * Checks that icons loaded from files, and the style's standard icons, give the right pixels when
 * decoding is put off until first use. The icon tests write PNG files to a temporary folder,
 * register their paths under an id and load them through ui::LoadIcon. The resource table and the
 * application style are shared by the whole process, so each test registers its own ids, and the
 * style change outlasts the test that makes it.
 */
#include "platform/ui/resources.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QProxyStyle>
#include <QStyle>
#include <string>

#include "testing/test_folders.h"
#include "platform/ui/qt_support.h"

namespace {

// Icons are taken from files that a test writes; ids of their own keep them apart.
class IconResourceTest : public ::testing::Test {
 protected:
  std::string WritePng(const char* pszName, int nSide, QColor colour) {
    QImage image(nSide, nSide, QImage::Format_ARGB32);
    image.fill(colour);
    const std::string path = (m_folder.Path() / pszName).string();
    // A failed save marks the test as failed but does not stop it; the path is returned either
    // way.
    EXPECT_TRUE(image.save(QString::fromStdString(path), "PNG"));
    return path;
  }

  const kernel::testing::TempFolder m_folder{"orsap-icon"};
};

TEST_F(IconResourceTest, IconOfTwoSizesAnswersAsItsFilesOnceDrawn) {
  ui::AddIconResource(9001, {WritePng("small.png", 16, Qt::red), WritePng("large.png", 64, Qt::blue)});
  const QIcon icon = ui::LoadIcon(9001);
  ASSERT_FALSE(icon.isNull());
  EXPECT_EQ(icon.availableSizes(), (QList<QSize>{QSize(16, 16), QSize(64, 64)}));
  const QImage small = icon.pixmap(16, 16).toImage();
  ASSERT_EQ(small.size(), QSize(16, 16));
  // Sampled at the centre; the two files differ in colour, so this shows which one was drawn.
  EXPECT_EQ(small.pixelColor(8, 8), QColor(Qt::red));
  const QImage large = icon.pixmap(64, 64).toImage();
  EXPECT_EQ(large.pixelColor(32, 32), QColor(Qt::blue));
  // No file has 32 pixels; the answer must come from scaling the 64-pixel one down, not from the
  // 16-pixel one.
  EXPECT_EQ(icon.actualSize(QSize(32, 32)), QSize(32, 32));
  // A freshly loaded icon is drawn at once, without its sizes being asked for first.
  EXPECT_FALSE(ui::LoadIcon(9001).pixmap(40, 40).isNull());
}

TEST_F(IconResourceTest, IconWithoutResourceOrFilesIsNull) {
  EXPECT_TRUE(ui::LoadIcon(9002).isNull());
  // Here the id is registered but its only file does not exist, unlike 9002, which has no entry.
  ui::AddIconResource(9003, {(m_folder.Path() / "missing.png").string()});
  EXPECT_TRUE(ui::LoadIcon(9003).isNull());
}

// The style stays Qt's choice, and the deferred overflow icon, once drawn, is the style's own.
TEST(DeferredIconStyleTest, OverflowIconIsTheStylesOwnOnceDrawn) {
  const QString strStyle = QApplication::style()->name();
  // Rendered before the style is replaced, to serve as the reference for the comparison below.
  const QImage own = QApplication::style()->standardIcon(QStyle::SP_ToolBarHorizontalExtensionButton).pixmap(16, 16).toImage();
  ui::DeferStandardIconDecoding();
  ui::DeferStandardIconDecoding();  // a second call keeps the first's style
  auto* pProxy = qobject_cast<QProxyStyle*>(QApplication::style());
  ASSERT_NE(pProxy, nullptr);
  EXPECT_EQ(pProxy->baseStyle()->name(), strStyle);
  // The base must not be a proxy itself, which shows that the second call added no further layer.
  EXPECT_EQ(qobject_cast<QProxyStyle*>(pProxy->baseStyle()), nullptr);
  const QIcon icon = QApplication::style()->standardIcon(QStyle::SP_ToolBarHorizontalExtensionButton);
  ASSERT_FALSE(icon.isNull());
  EXPECT_EQ(icon.pixmap(16, 16).toImage(), own);
  EXPECT_FALSE(QApplication::style()->standardIcon(QStyle::SP_DialogOkButton).isNull());
}

}  // namespace

#include "platform/ui/qt_support.h"

// Icons of Qt, from the files that the resource table names for them, and the style's own.

#include <QApplication>
#include <QFile>
#include <QIcon>
#include <QIconEngine>
#include <QPointer>
#include <QProxyStyle>
#include <QString>
#include <QStyle>
#include <algorithm>
#include <optional>

#include "platform/ui/resources.h"

namespace ui {

namespace {

// An icon that is made when a size, a pixmap or a paint is first asked for, not when the icon
// is: a window shows its icon only where the desktop draws it, and a start-up that decodes a
// bitmap nobody looks at waits for nothing. Window thread only.
class DeferredIconEngine : public QIconEngine {
 public:
  bool isNull() override { return m_icon ? m_icon->isNull() : IsNullBeforeMade(); }
  void paint(QPainter* pPainter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override {
    Made().paint(pPainter, rect, Qt::AlignCenter, mode, state);
  }
  QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
    return Made().pixmap(size, 1.0, mode, state).size();
  }
  QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
    return Made().pixmap(size, 1.0, mode, state);
  }
  QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state, qreal scale) override {
    return scale > 1.0 ? Made().pixmap(size / scale, scale, mode, state) : pixmap(size, mode, state);
  }
  QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override {
    return Made().availableSizes(mode, state);
  }
  void addPixmap(const QPixmap& pixmap, QIcon::Mode mode, QIcon::State state) override {
    Made().addPixmap(pixmap, mode, state);
  }
  void addFile(const QString& fileName, const QSize& size, QIcon::Mode mode, QIcon::State state) override {
    Made().addFile(fileName, size, mode, state);
  }

 protected:
  // Qt's icon, made once.
  virtual QIcon Make() const = 0;
  // What isNull answers until the icon is made, without making it.
  virtual bool IsNullBeforeMade() const = 0;

 private:
  QIcon& Made() {
    if (!m_icon) m_icon = Make();
    return *m_icon;
  }

  std::optional<QIcon> m_icon;
};

// An icon of files, decoded when first used.
class FileIconEngine : public DeferredIconEngine {
 public:
  explicit FileIconEngine(std::vector<std::string> files) : m_files(std::move(files)) {}

  QIconEngine* clone() const override { return new FileIconEngine(*this); }
  QString key() const override { return QStringLiteral("FileIconEngine"); }

 protected:
  QIcon Make() const override {
    QIcon icon;
    for (const auto& file : m_files) icon.addFile(QString::fromStdString(file));
    return icon;
  }
  // An icon with a file that exists; once decoded it answers as Qt's own icon.
  bool IsNullBeforeMade() const override {
    return std::none_of(m_files.begin(), m_files.end(),
                        [](const std::string& file) { return QFile::exists(QString::fromStdString(file)); });
  }

 private:
  std::vector<std::string> m_files;
};

// One of a style's standard icons, asked of the style when first used.
class StandardIconEngine : public DeferredIconEngine {
 public:
  StandardIconEngine(const QStyle* pStyle, QStyle::StandardPixmap icon) : m_pStyle(pStyle), m_icon(icon) {}

  QIconEngine* clone() const override { return new StandardIconEngine(*this); }
  QString key() const override { return QStringLiteral("StandardIconEngine"); }

 protected:
  QIcon Make() const override {
    const QStyle* pStyle = m_pStyle.data();
    return pStyle ? pStyle->standardIcon(m_icon) : QIcon();
  }
  bool IsNullBeforeMade() const override { return !m_pStyle; }

 private:
  QPointer<const QStyle> m_pStyle;
  QStyle::StandardPixmap m_icon;
};

// The application's style as Qt chose it, but for the icon of a menu bar's overflow button:
// every menu bar asks for it as it is made, and Qt's answer decodes an image file, for which
// Qt first loads each image format plugin of the system to learn the file's format. The
// button shows only when the bar is too narrow for its menus.
class DeferredIconStyle : public QProxyStyle {
 public:
  using QProxyStyle::QProxyStyle;

  QIcon standardIcon(StandardPixmap icon, const QStyleOption* pOption, const QWidget* pWidget) const override {
    if (icon == SP_ToolBarHorizontalExtensionButton || icon == SP_ToolBarVerticalExtensionButton)
      return QIcon(new StandardIconEngine(baseStyle(), icon));
    return QProxyStyle::standardIcon(icon, pOption, pWidget);
  }
};

}  // namespace

void DeferStandardIconDecoding() {
  QStyle* pStyle = QApplication::style();
  if (dynamic_cast<DeferredIconStyle*>(pStyle)) return;
  const QString strName = pStyle->name();
  if (!strName.isEmpty()) QApplication::setStyle(new DeferredIconStyle(strName));
}

QIcon LoadIcon(std::uint32_t nID) {
  const auto* files = FindIconResource(nID);
  return files ? QIcon(new FileIconEngine(*files)) : QIcon();
}

}  // namespace ui

#include "platform/ui/qt_support.h"

// Icons of Qt, from the files that the resource table names for them.

#include <QFile>
#include <QIcon>
#include <QIconEngine>
#include <QString>
#include <algorithm>
#include <optional>

#include "platform/ui/resources.h"

namespace ui {

namespace {

// An icon from files that are decoded when a size, a pixmap or a paint is first asked for, not
// when it is made: a window shows its icon only where the desktop draws it, and a start-up
// that decodes a large bitmap nobody looks at waits for nothing. Window thread only.
class FileIconEngine : public QIconEngine {
 public:
  explicit FileIconEngine(std::vector<std::string> files) : m_files(std::move(files)) {}

  QIconEngine* clone() const override { return new FileIconEngine(*this); }
  QString key() const override { return QStringLiteral("FileIconEngine"); }

  // Before decoding, an icon with a file that exists; decoding then answers as Qt's own icon.
  bool isNull() override {
    if (m_icon) return m_icon->isNull();
    return std::none_of(m_files.begin(), m_files.end(),
                        [](const std::string& file) { return QFile::exists(QString::fromStdString(file)); });
  }
  void paint(QPainter* pPainter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override {
    Decoded().paint(pPainter, rect, Qt::AlignCenter, mode, state);
  }
  QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
    return Decoded().pixmap(size, 1.0, mode, state).size();
  }
  QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
    return Decoded().pixmap(size, 1.0, mode, state);
  }
  QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state, qreal scale) override {
    return scale > 1.0 ? Decoded().pixmap(size / scale, scale, mode, state) : pixmap(size, mode, state);
  }
  QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override {
    return Decoded().availableSizes(mode, state);
  }
  void addPixmap(const QPixmap& pixmap, QIcon::Mode mode, QIcon::State state) override {
    Decoded().addPixmap(pixmap, mode, state);
  }
  void addFile(const QString& fileName, const QSize& size, QIcon::Mode mode, QIcon::State state) override {
    Decoded().addFile(fileName, size, mode, state);
  }

 private:
  QIcon& Decoded() {
    if (!m_icon) {
      m_icon.emplace();
      for (const auto& file : m_files) m_icon->addFile(QString::fromStdString(file));
    }
    return *m_icon;
  }

  std::vector<std::string> m_files;
  std::optional<QIcon> m_icon;  // Qt's icon of the files, once decoded
};

}  // namespace

QIcon LoadIcon(std::uint32_t nID) {
  const auto* files = FindIconResource(nID);
  return files ? QIcon(new FileIconEngine(*files)) : QIcon();
}

}  // namespace ui

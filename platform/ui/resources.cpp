#include "platform/ui/resources.h"

#include "platform/ui/qt_support.h"

#include <QFile>
#include <QIcon>
#include <QIconEngine>
#include <QString>
#include <algorithm>
#include <map>
#include <optional>

namespace ui {

namespace {

struct Table {
  std::map<std::uint32_t, std::string> strings;
  std::map<std::uint32_t, MenuResource> menus;
  std::map<std::uint32_t, AcceleratorResource> accelerators;
  std::map<std::uint32_t, std::vector<std::string>> icons;
  std::map<std::uint32_t, DialogResource> dialogs;
};

Table& Resources() {
  static Table table;
  return table;
}

// The library's own texts, which a program's string table may replace.
const char* LibraryString(std::uint32_t nID) {
  switch (nID) {
    case IDP_FAILED_TO_CREATE_DOC:
      return "Failed to create empty document.";
    default:
      return nullptr;
  }
}

template <class Map>
const typename Map::mapped_type* Find(const Map& map, std::uint32_t nID) {
  const auto it = map.find(nID);
  return it == map.end() ? nullptr : &it->second;
}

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

void AddStringResource(std::uint32_t nID, std::string strText) { Resources().strings[nID] = std::move(strText); }
void AddMenuResource(std::uint32_t nID, MenuResource menu) { Resources().menus[nID] = std::move(menu); }
void AddAcceleratorResource(std::uint32_t nID, AcceleratorResource table) {
  Resources().accelerators[nID] = std::move(table);
}
void AddIconResource(std::uint32_t nID, std::vector<std::string> files) { Resources().icons[nID] = std::move(files); }
void AddDialogResource(std::uint32_t nID, DialogResource dialog) { Resources().dialogs[nID] = std::move(dialog); }

std::string LoadString(std::uint32_t nID) {
  if (const auto* text = Find(Resources().strings, nID)) return *text;
  const char* own = LibraryString(nID);
  return own ? own : std::string();
}

const MenuResource* FindMenuResource(std::uint32_t nID) { return Find(Resources().menus, nID); }
const AcceleratorResource* FindAcceleratorResource(std::uint32_t nID) { return Find(Resources().accelerators, nID); }
const DialogResource* FindDialogResource(std::uint32_t nID) { return Find(Resources().dialogs, nID); }

QIcon LoadIcon(std::uint32_t nID) {
  const auto* files = Find(Resources().icons, nID);
  return files ? QIcon(new FileIconEngine(*files)) : QIcon();
}

}  // namespace ui

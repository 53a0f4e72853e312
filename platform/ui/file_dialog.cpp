#include "platform/ui/file_dialog.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <string_view>

#include "platform/ui/app.h"

namespace ui {

namespace {

// Qt's dialog, with two changes for saving: the name typed is taken as it stands (Qt would
// read quotes in it as a list of names), and a name in a folder that does not exist is
// refused where Qt would take it.
class CheckedFileDialog : public QFileDialog {
 public:
  CheckedFileDialog(QWidget* pParent, bool bPathMustExist) : QFileDialog(pParent), m_bPathMustExist(bPathMustExist) {}

  void accept() override {
    const auto* pEdit = findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    if (acceptMode() != AcceptSave || !pEdit || pEdit->text().isEmpty()) {
      QFileDialog::accept();
      return;
    }
    QString text = pEdit->text();
    if (text == QStringLiteral("~") || text.startsWith(QStringLiteral("~/"))) text.replace(0, 1, QDir::homePath());
    const QFileInfo info(directory().absoluteFilePath(text));
    if (info.isDir()) {
      setDirectory(info.absoluteFilePath());
      return;
    }
    const QFileInfo folder(info.absolutePath());
    if (m_bPathMustExist && !folder.isDir()) {
      QMessageBox::warning(this, windowTitle(),
                           QStringLiteral("%1\nThe folder does not exist.\nCheck the name and try again.")
                               .arg(QDir::toNativeSeparators(folder.filePath())));
      return;
    }
    if (info.exists() && !testOption(DontConfirmOverwrite) &&
        QMessageBox::warning(this, windowTitle(),
                             QStringLiteral("%1 already exists.\nDo you want to replace it?").arg(info.fileName()),
                             QMessageBox::Yes | QMessageBox::No, QMessageBox::No) != QMessageBox::Yes) {
      return;
    }
    m_strChosen = info.absoluteFilePath();
    QDialog::accept();
  }

  // The name chosen for saving; empty when Qt's own acceptance chose it.
  const QString& Chosen() const { return m_strChosen; }

 private:
  bool m_bPathMustExist;
  QString m_strChosen;
};

QString FromPath(const std::string& path) { return QFile::decodeName(QByteArray::fromStdString(path)); }

// Qt reads "*.*" as names with a dot; here it means every name.
QStringList QtPatterns(const std::vector<std::string>& patterns) {
  QStringList result;
  for (const std::string& pattern : patterns) result << (pattern == "*.*" ? QStringLiteral("*") : FromPath(pattern));
  return result;
}

}  // namespace

int CFileDialog::DoModal() {
  QWidget* pOwner = m_pParent ? m_pParent : QApplication::activeWindow();
  // On the heap and watched: an owner destroyed while the dialog runs takes the dialog with it.
  QPointer<CheckedFileDialog> pDialog =
      new CheckedFileDialog(pOwner, (m_dwFlags & (OFN_PATHMUSTEXIST | OFN_FILEMUSTEXIST)) != 0);
  pDialog->setOption(QFileDialog::DontUseNativeDialog);
  pDialog->setWindowTitle(QString::fromStdString(m_strTitle));
  pDialog->setAcceptMode(m_bOpenFileDialog ? QFileDialog::AcceptOpen : QFileDialog::AcceptSave);
  pDialog->setFileMode(m_bOpenFileDialog && (m_dwFlags & OFN_FILEMUSTEXIST) ? QFileDialog::ExistingFile
                                                                             : QFileDialog::AnyFile);
  pDialog->setOption(QFileDialog::DontConfirmOverwrite, (m_dwFlags & OFN_OVERWRITEPROMPT) == 0);
  if (!m_strDefExt.empty()) pDialog->setDefaultSuffix(QString::fromStdString(m_strDefExt));

  QStringList labels;
  for (const std::string& label : m_labels) labels << QString::fromStdString(label);
  if (!labels.isEmpty()) {
    pDialog->setNameFilters(labels);
    // The labels show the patterns as they stand; the model filters with their meaning here.
    if (auto* pModel = pDialog->findChild<QFileSystemModel*>()) pModel->setNameFilters(QtPatterns(m_patterns.front()));
    QObject::connect(pDialog.data(), &QFileDialog::filterSelected, pDialog.data(), [this, pDialog](const QString& label) {
      const auto index = static_cast<std::size_t>(pDialog->nameFilters().indexOf(label));
      auto* pModel = pDialog->findChild<QFileSystemModel*>();
      if (pModel && index < m_patterns.size()) pModel->setNameFilters(QtPatterns(m_patterns[index]));
    });
  }

  const QFileInfo proposed(FromPath(m_strFileName));
  if (m_strFileName.find('/') != std::string::npos) {
    pDialog->setDirectory(proposed.absolutePath());
  } else {
    pDialog->setDirectory(QDir::currentPath());
  }
  if (!m_strFileName.empty()) pDialog->selectFile(proposed.fileName());

  const int nResult = pDialog->exec();
  CheckedFileDialog* const pDone = pDialog.data();
  if (!pDone) return IDCANCEL;
  const QStringList files = pDone->Chosen().isEmpty() ? pDone->selectedFiles() : QStringList{pDone->Chosen()};
  delete pDone;
  if (nResult != QDialog::Accepted || files.isEmpty()) return IDCANCEL;
  m_strPathName = QFile::encodeName(files.first()).toStdString();
  return IDOK;
}

}  // namespace ui

/*
 * Drives the file dialogs much as a user would, mostly by key presses in the name box, and checks
 * the path chosen, the title and the message boxes. DoModal blocks until its dialog closes, so
 * each dialog test first registers a handler with WhenModal and only then calls DoModal. Where a
 * message box is expected on top, its handler is registered inside the outer one, before the key
 * press that opens it. The last test checks ProposedFileName without a dialog.
 */
#include "platform/ui/file_dialog.h"

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QCompleter>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QLineEdit>
#include <QMessageBox>
#include <QTest>
#include <filesystem>
#include <fstream>

#include "platform/ui/app.h"
#include "testing/test_dialogs.h"
#include "testing/test_folders.h"

namespace fs = std::filesystem;

namespace {

using ui::testing::WhenModal;

constexpr const char* kFilter = "All Files (*.*)|*.*||";
constexpr std::uint32_t kSaveFlags = ui::OFN_HIDEREADONLY | ui::OFN_OVERWRITEPROMPT | ui::OFN_PATHMUSTEXIST;

// Makes m_dir the working directory, because DoModal starts there when the proposed name has no
// slash. TearDown goes back to the saved directory before m_folders is destroyed, also after a
// failed assertion.
class FileDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_dir = m_folders.Root() / "files";
    fs::create_directories(m_dir);
    m_saved = fs::current_path();
    fs::current_path(m_dir);
  }
  void TearDown() override { fs::current_path(m_saved); }

  // The object name is the one Qt's own widget dialog gives its name box, and
  // CheckedFileDialog::accept() finds the box by it too. Null when there is no such child.
  static QLineEdit* NameEdit(QFileDialog* pDialog) { return pDialog->findChild<QLineEdit*>("fileNameEdit"); }
  // Types a name over what the name box holds and presses Enter.
  static void Type(QFileDialog* pDialog, const std::string& name) {
    QLineEdit* pEdit = NameEdit(pDialog);
    ASSERT_NE(pEdit, nullptr);
    pDialog->activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(pDialog));
    pEdit->setFocus();
    // With everything selected, the first key typed replaces the proposed name instead of adding
    // to it.
    pEdit->selectAll();
    for (const QChar c : QFile::decodeName(QByteArray::fromStdString(name))) {
      // keyClick takes a plain char, which serves for ASCII only; any other character goes in as
      // the text of a key event with no key of its own.
      if (c.unicode() < 0x80) {
        QTest::keyClick(pEdit, static_cast<char>(c.unicode()));
      } else {
        QTest::sendKeyEvent(QTest::Click, pEdit, Qt::Key_unknown, QString(c), Qt::NoModifier);
      }
    }
    // The completion list that typing opens would take the Enter key.
    if (QCompleter* pCompleter = pEdit->completer(); pCompleter && pCompleter->popup()) pCompleter->popup()->hide();
    QTest::keyClick(pEdit, Qt::Key_Return);
  }

  kernel::testing::ScopedConfigFolders m_folders;
  fs::path m_dir;
  fs::path m_saved;
};

TEST_F(FileDialogTest, SaveAsShowsItsTitleItsOneFilterAndTheProposedName) {
  std::ofstream(m_dir / "README") << "x";
  std::ofstream(m_dir / "notes.txt") << "x";
  // The string from ProposedFileName dies at the end of this statement; the constructor has copied
  // it by then.
  ui::CFileDialog dialog(false, nullptr, ui::ProposedFileName("Untitled").c_str(), kSaveFlags, kFilter);
  QString title, name, folder, suffix;
  QStringList filters;
  int nListed = -1;
  WhenModal<QFileDialog>([&](QFileDialog* pDialog) {
    title = pDialog->windowTitle();
    filters = pDialog->nameFilters();
    suffix = pDialog->defaultSuffix();
    folder = pDialog->directory().absolutePath();
    name = NameEdit(pDialog)->text();
    auto* pModel = pDialog->findChild<QFileSystemModel*>();
    ASSERT_NE(pModel, nullptr);
    const QModelIndex root = pModel->index(pDialog->directory().absolutePath());
    // Names without a dot are listed too.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // QFileSystemModel reads folders in the background, so the rows turn up only while events are
    // processed. The deadline turns a listing that never fills into a failed count instead of a
    // hang.
    while (pModel->rowCount(root) < 2 && std::chrono::steady_clock::now() < deadline)
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    nListed = pModel->rowCount(root);
    pDialog->reject();
  });
  EXPECT_EQ(dialog.DoModal(), ui::IDCANCEL);
  EXPECT_EQ(title, "File Save As");
  EXPECT_EQ(filters, QStringList{"All Files (*.*)"});
  EXPECT_TRUE(suffix.isEmpty());
  EXPECT_EQ(name, "Untitled");
  // Compared in canonical form, since the working directory may be reported with symbolic links
  // resolved.
  EXPECT_EQ(fs::path(folder.toStdString()), fs::canonical(m_dir));
  // README counts here: Qt's own reading of "*.*" would leave it out, and only notes.txt would be
  // listed.
  EXPECT_EQ(nListed, 2);
  EXPECT_TRUE(dialog.GetPathName().empty());
}

TEST_F(FileDialogTest, ATypedPathIsChosenExactlyAsTyped) {
  // The quotes check that the text is not read as a list of names, and the last name takes the
  // non-ASCII branch of Type. Its literal is split because the "b" of "ber" is a hex digit and
  // would otherwise be read as part of the escape. None of these files exists, so no overwrite
  // question comes up.
  for (const std::string name : {"Untitled", "-dash and space", "it's \"quoted\"", "\xC3\xBC" "ber.log"}) {
    SCOPED_TRACE(name);
    const std::string path = (m_dir / name).string();
    ui::CFileDialog dialog(false, nullptr, "Untitled", kSaveFlags, kFilter);
    WhenModal<QFileDialog>([&](QFileDialog* pDialog) { Type(pDialog, path); });
    ASSERT_EQ(dialog.DoModal(), ui::IDOK);
    EXPECT_EQ(dialog.GetPathName(), path);
  }
}

TEST_F(FileDialogTest, APathProposedStartsInItsFolder) {
  fs::create_directories(m_dir / "sub");
  const std::string path = (m_dir / "sub" / "saved.log").string();
  ui::CFileDialog dialog(false, nullptr, path.c_str(), kSaveFlags, kFilter);
  QString folder, name;
  WhenModal<QFileDialog>([&](QFileDialog* pDialog) {
    folder = pDialog->directory().absolutePath();
    name = NameEdit(pDialog)->text();
    // Enter alone accepts the proposed name; the folder exists and the file does not, so no
    // message box opens.
    QTest::keyClick(NameEdit(pDialog), Qt::Key_Return);
  });
  ASSERT_EQ(dialog.DoModal(), ui::IDOK);
  EXPECT_EQ(fs::path(folder.toStdString()), fs::canonical(m_dir / "sub"));
  EXPECT_EQ(name, "saved.log");
  // The file is never created, and canonical() would fail on a missing path; weakly_canonical()
  // resolves just the part that exists.
  EXPECT_EQ(fs::weakly_canonical(dialog.GetPathName()), fs::weakly_canonical(path));
}

TEST_F(FileDialogTest, AnExistingFileIsReplacedOnlyWhenTheUserSaysSo) {
  const std::string path = (m_dir / "there.log").string();
  std::ofstream(path) << "x";
  for (const bool bYes : {false, true}) {
    // A new dialog in each round, so that the empty path expected after No cannot be left over
    // from another round.
    ui::CFileDialog dialog(false, nullptr, "Untitled", kSaveFlags, kFilter);
    bool bAsked = false;
    WhenModal<QFileDialog>([&](QFileDialog* pDialog) {
      WhenModal<QMessageBox>([&, pDialog](QMessageBox* pBox) {
        bAsked = true;
        QTest::keyClick(pBox, bYes ? Qt::Key_Y : Qt::Key_N);
        // After No, accept() returns without closing the file dialog, so it has to be rejected
        // here or DoModal would never return.
        if (!bYes) WhenModal<QFileDialog>([](QFileDialog* pStill) { pStill->reject(); });
        (void)pDialog;
      });
      Type(pDialog, path);
    });
    EXPECT_EQ(dialog.DoModal(), bYes ? ui::IDOK : ui::IDCANCEL);
    EXPECT_TRUE(bAsked);
    EXPECT_EQ(dialog.GetPathName(), bYes ? path : std::string());
  }
}

TEST_F(FileDialogTest, AFolderThatDoesNotExistIsRefusedAndTheDialogStays) {
  const std::string path = (m_dir / "missing" / "log.txt").string();
  ui::CFileDialog dialog(false, nullptr, "Untitled", kSaveFlags, kFilter);
  QString text;
  bool bStayed = false;
  WhenModal<QFileDialog>([&](QFileDialog* pDialog) {
    WhenModal<QMessageBox>([&](QMessageBox* pBox) {
      text = pBox->text();
      // Registered before the box is closed, to catch the file dialog when it is the modal one
      // again; being called at all shows that the dialog stayed.
      WhenModal<QFileDialog>([&](QFileDialog* pStill) {
        bStayed = true;
        pStill->reject();
      });
      pBox->accept();
    });
    Type(pDialog, path);
  });
  EXPECT_EQ(dialog.DoModal(), ui::IDCANCEL);
  EXPECT_TRUE(bStayed);
  EXPECT_TRUE(text.contains("does not exist")) << text.toStdString();
  EXPECT_FALSE(fs::exists(m_dir / "missing"));
}

TEST_F(FileDialogTest, OpenTakesOnlyAFileThatExists) {
  const std::string there = (m_dir / "there.log").string();
  std::ofstream(there) << "x";
  // For opening, CheckedFileDialog::accept() hands over to Qt, and OFN_FILEMUSTEXIST selects the
  // ExistingFile mode, in which Qt itself reports a missing file.
  constexpr std::uint32_t kOpenFlags = ui::OFN_HIDEREADONLY | ui::OFN_FILEMUSTEXIST;
  {
    ui::CFileDialog dialog(true, nullptr, nullptr, kOpenFlags, ui::kAllFilesFilter);
    QString title;
    WhenModal<QFileDialog>([&](QFileDialog* pDialog) {
      title = pDialog->windowTitle();
      Type(pDialog, there);
    });
    ASSERT_EQ(dialog.DoModal(), ui::IDOK);
    EXPECT_EQ(title, "File Open");
    EXPECT_EQ(dialog.GetPathName(), there);
  }
  ui::CFileDialog dialog(true, nullptr, nullptr, kOpenFlags, ui::kAllFilesFilter);
  bool bStayed = false;
  WhenModal<QFileDialog>([&](QFileDialog* pDialog) {
    WhenModal<QMessageBox>([&](QMessageBox* pBox) {
      WhenModal<QFileDialog>([&](QFileDialog* pStill) {
        bStayed = true;
        pStill->reject();
      });
      pBox->accept();
    });
    Type(pDialog, (m_dir / "missing.log").string());
  });
  EXPECT_EQ(dialog.DoModal(), ui::IDCANCEL);
  EXPECT_TRUE(bStayed);
}

TEST(ProposedFileNameTest, TheTitleIsCutAt8CharactersAndAtTheFirstSeparator) {
  // In "abcdefgh ij" the length cut comes first and already drops the space; "Untitled Log" shows
  // the same with a real title.
  const struct {
    const char* title;
    const char* name;
  } cases[] = {{"Untitled", "Untitled"}, {"Untitled Log", "Untitled"}, {"abcdefghijk", "abcdefgh"},
               {"My Log", "My"},        {"a#b", "a"},               {"50%", "50"},
               {"x;y", "x"},            {"dir/file", "dir"},        {"dir\\file", "dir"},
               {"", ""},                {"abcdefgh ij", "abcdefgh"}};
  for (const auto& c : cases) EXPECT_EQ(ui::ProposedFileName(c.title), c.name) << c.title;
}

}  // namespace

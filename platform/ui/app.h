#pragma once
// The application object, its document templates and the message loop. Window thread only,
// unless a member says otherwise.
//
// A program defines one static object of a class derived from CWinApp and calls RunApplication
// from main: it makes the Qt application, runs InitInstance, then the message loop until the
// main window is gone, then ExitInstance.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/object.h"

namespace ui {

class CDocument;
class CFrameWnd;
class CWnd;

// Command ids of the library's standard commands.
inline constexpr std::uint32_t ID_FILE_NEW = 57600;
inline constexpr std::uint32_t ID_FILE_OPEN = 57601;
inline constexpr std::uint32_t ID_FILE_CLOSE = 57602;
inline constexpr std::uint32_t ID_FILE_SAVE = 57603;
inline constexpr std::uint32_t ID_FILE_SAVE_AS = 57604;
inline constexpr std::uint32_t ID_FILE_PRINT_SETUP = 57606;
inline constexpr std::uint32_t ID_FILE_PRINT = 57607;
inline constexpr std::uint32_t ID_EDIT_COPY = 57634;
inline constexpr std::uint32_t ID_EDIT_CUT = 57635;
inline constexpr std::uint32_t ID_EDIT_PASTE = 57637;
inline constexpr std::uint32_t ID_EDIT_UNDO = 57643;
inline constexpr std::uint32_t ID_APP_ABOUT = 57664;
inline constexpr std::uint32_t ID_APP_EXIT = 57665;
inline constexpr std::uint32_t ID_NEXT_PANE = 57680;
inline constexpr std::uint32_t ID_PREV_PANE = 57681;

// Message box styles and answers.
inline constexpr std::uint32_t MB_OK = 0x0000;
inline constexpr std::uint32_t MB_YESNOCANCEL = 0x0003;
inline constexpr std::uint32_t MB_ICONEXCLAMATION = 0x0030;
inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;
inline constexpr int IDYES = 6;
inline constexpr int IDNO = 7;

// Pairs a document class with its frame and view classes, and makes them.
class CDocTemplate : public CCmdTarget {
 public:
  CDocTemplate(std::uint32_t nIDResource, const CRuntimeClass* pDocClass, const CRuntimeClass* pFrameClass,
               const CRuntimeClass* pViewClass);

  std::uint32_t GetResourceId() const { return m_nIDResource; }
  // A new document of the template's class, joined to this template; null when it cannot be made.
  CDocument* CreateNewDocument();
  // A new frame for the document from the frame record, created from the template's resource
  // with the view inside; null (the frame gone) when it cannot be made.
  CFrameWnd* CreateNewFrame(CDocument* pDoc, CFrameWnd* pOther);
  void InitialUpdateFrame(CFrameWnd* pFrame, CDocument* pDoc, bool bMakeVisible = true);

  // Opens a file as the template's document, or a new document with a null path. Null on
  // failure, after the user was told.
  virtual CDocument* OpenDocumentFile(const char* pszPathName, bool bMakeVisible = true) = 0;
  virtual void AddDocument(CDocument* pDoc);
  virtual void RemoveDocument(CDocument* pDoc);
  virtual std::vector<CDocument*> GetDocuments() const = 0;
  // Asks each document whether it may close; false as soon as one refuses.
  bool SaveAllModified();
  void CloseAllDocuments(bool bEndSession);
  // The title a new unnamed document takes.
  virtual void SetDefaultTitle(CDocument* pDoc);

 protected:
  std::uint32_t m_nIDResource;
  const CRuntimeClass* m_pDocClass;
  const CRuntimeClass* m_pFrameClass;
  const CRuntimeClass* m_pViewClass;
};

// One document at a time: New and Open reuse the document and its frame when they exist.
class CSingleDocTemplate : public CDocTemplate {
 public:
  using CDocTemplate::CDocTemplate;
  ~CSingleDocTemplate() override;

  CDocument* OpenDocumentFile(const char* pszPathName, bool bMakeVisible = true) override;
  void AddDocument(CDocument* pDoc) override;
  void RemoveDocument(CDocument* pDoc) override;
  std::vector<CDocument*> GetDocuments() const override;

 private:
  CDocument* m_pOnlyDoc = nullptr;
};

class CWinApp : public CCmdTarget {
 public:
  // Becomes the process's application object. The name is the application's; a null name
  // takes string AFX_IDS_APP_TITLE at start-up.
  explicit CWinApp(const char* pszAppName = nullptr);
  ~CWinApp() override;

  // False ends the program at once with exit code 255 (-1).
  virtual bool InitInstance();
  // The message loop; returns when the main window is gone, with ExitInstance's result.
  virtual int Run();
  // Writes the recent files back; the exit code.
  virtual int ExitInstance();

  // Takes ownership of the template.
  void AddDocTemplate(CDocTemplate* pTemplate);
  CDocTemplate* GetFirstDocTemplate() const;
  // Reads the recent-file list (nMaxMRU entries) from the profile.
  void LoadStdProfileSettings(unsigned nMaxMRU = 4);
  void AddToRecentFileList(const std::string& strPathName);
  const std::vector<std::string>& GetRecentFiles() const { return m_recentFiles; }
  CDocument* OpenDocumentFile(const char* pszPathName);
  void CloseAllDocuments(bool bEndSession);

  // The path that File Open asks the user for; empty when cancelled.
  virtual std::string AskOpenPath();

  // The name given to the constructor, or else string AFX_IDS_APP_TITLE.
  std::string GetAppName() const;

  // The standard commands.
  void OnFileNew();
  void OnFileOpen();
  void OnFilePrintSetup();
  void OnAppExit();

  // Set by InitInstance's template work; null when no main window exists.
  CWnd* m_pMainWnd = nullptr;

 protected:
  const CommandMap* GetCommandMap() const override;
  static const CommandMap& ThisCommandMap();

 private:
  friend int RunApplication(int argc, char** argv);
  std::string ProfilePath() const;

  std::string m_strAppName;
  std::vector<std::unique_ptr<CDocTemplate>> m_templates;
  std::vector<std::string> m_recentFiles;
  unsigned m_nMaxMRU = 0;
};

CWinApp* GetApp();

// A message box with the application's name as caption; the answer (IDOK, IDYES, ...). On
// a platform where nobody can see it (offscreen), the text goes to standard error and the box
// answers as its default button at once.
int ShowMessageBox(const std::string& strText, std::uint32_t nType = MB_OK);
int ShowMessageBox(std::uint32_t nIDPrompt, std::uint32_t nType = MB_OK);

// Whether windows are drawn where nobody sees them (Qt's offscreen platform).
bool IsHeadless();

// Runs the program's application object: makes Qt's application unless one exists, then 255
// when InitInstance fails, 1 when it leaves no main window, otherwise Run's result.
int RunApplication(int argc, char** argv);

}  // namespace ui

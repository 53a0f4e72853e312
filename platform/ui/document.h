#pragma once
// Documents: the data behind one or more views, with a path name, a title and a modified flag.
// A document routes commands after its active view. Window thread only.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/ui/object.h"
#include "platform/ui/window.h"

namespace ui {

class CView;
class CFrameWnd;
class CDocTemplate;

class CDocument : public CCmdTarget {
 public:
  CDocument();
  // The views are not deleted: they belong to their frames.
  ~CDocument() override;

  const std::string& GetTitle() const { return m_strTitle; }
  // Sets the title and updates the title of every frame that shows this document.
  virtual void SetTitle(const std::string& strTitle);
  const std::string& GetPathName() const { return m_strPathName; }
  // Sets the path, and the title to the path's file name, and adds the path to the application's
  // recent files when bAddToMRU.
  virtual void SetPathName(const std::string& strPathName, bool bAddToMRU = true);

  bool IsModified() const { return m_bModified; }
  virtual void SetModifiedFlag(bool bModified = true) { m_bModified = bModified; }

  CDocTemplate* GetDocTemplate() const { return m_pDocTemplate; }

  void AddView(CView* pView);
  void RemoveView(CView* pView);
  const std::vector<CView*>& GetViews() const { return m_views; }

  // Calls OnUpdate of every view but the sender with the hint and the hint object.
  void UpdateAllViews(CView* pSender, LPARAM lHint = 0, CObject* pHint = nullptr);

  // A new, empty document: clears the path and the modified flag. True on success.
  virtual bool OnNewDocument();
  // Opens the file as this document's content; the base reads nothing and succeeds.
  virtual bool OnOpenDocument(const std::string& strPathName);
  // Writes the document to the file; the base writes nothing, clears the modified flag and
  // succeeds.
  virtual bool OnSaveDocument(const std::string& strPathName);
  // Destroys every frame that shows this document, then deletes the document when it is
  // auto-deleted.
  virtual void OnCloseDocument();
  // Empties the document; the base keeps nothing, so it does nothing.
  virtual void DeleteContents();

  // Whether the frame may close: asks SaveModified.
  virtual bool CanCloseFrame(CFrameWnd* pFrame);
  // A modified document asks the user whether to save it first: Yes saves (false when that
  // fails), No goes on, Cancel stops. An unmodified document goes on at once.
  virtual bool SaveModified();
  // Saves under the path, asking for one with Save As when it is empty; on success the path
  // becomes the document's when bReplace. True when saved. A failed save removes nothing.
  virtual bool DoSave(const std::string& strPathName, bool bReplace = true);

  // The path that Save As asks the user for, proposing strSuggested; empty when the user
  // cancels. The dialog is titled "File Save As", lists all files, adds no extension, refuses
  // a folder that does not exist and asks before an existing file is replaced.
  virtual std::string AskSavePath(const std::string& strSuggested);

  // Deleted by OnCloseDocument when true (the default).
  bool m_bAutoDelete = true;

 protected:
  // Saves to the path without asking while it names a file that exists and is not read-only;
  // otherwise as Save As.
  void OnFileSave();
  void OnFileSaveAs();

  const CommandMap* GetCommandMap() const override;
  static const CommandMap& ThisCommandMap();

 private:
  friend class CDocTemplate;
  friend class CSingleDocTemplate;

  std::string m_strTitle;
  std::string m_strPathName;
  bool m_bModified = false;
  CDocTemplate* m_pDocTemplate = nullptr;
  std::vector<CView*> m_views;
};

}  // namespace ui

#pragma once
// The main frame window and owner of the request channel: the 1024-byte shared block
// "ORMELSAPMemMapFileObject", the completion event "ORMELSAPMemMapEventObject" and the
// handler of the registered message "WMU_ORMEL_SAP_SERVER_MSG". Window thread only.
//
// Each request is one synchronous engine operation on the window thread, then a pulse of the
// event, then the message result 1; without a block the result is 0 and nothing else happens.
// Every object of the channel lives in the user's session folder and is usable only by the
// user who runs the server.

#include <cstdint>
#include <functional>

#include "engine/sap.h"
#include "platform/kernel/shared_memory.h"
#include "platform/ui/frame.h"

// The request message's number, registered by a static initialiser; 0 when that failed.
extern const std::uint32_t g_nServerMessage;

// What a request does while it waits for SAP answers, called again and again on the window
// thread; when it returns false the wait ends as at its time-out. Set before the first request.
void SetRequestWaitPump(std::function<bool()> pump);
// Called on the window thread once a request's work is done, before its completion is pulsed
// and it is answered: what the client may read as coming before the answer leaves then.
void SetRequestAnswerHook(std::function<void()> hook);

class CMainFrame : public ui::CFrameWnd {
 public:
  CMainFrame();

  static const ui::CRuntimeClass classCMainFrame;
  // Unmaps the block when it was mapped. The completion event stays for the process's life.
  ~CMainFrame() override;

 protected:
  // Clears FWS_ADDTOTITLE: the title stays exactly the application's, which clients look for.
  bool PreCreateWindow(ui::CREATESTRUCT& cs) override;

  // Creates the event and the block; -1 only when the frame itself cannot be made.
  int OnCreate(ui::CREATESTRUCT* pcs);
  // The request handler: wParam the request code, lParam its value.
  ui::LRESULT OnSAPServerMsg(ui::WPARAM wParam, ui::LPARAM lParam);
  void OnSysCommand(std::uint32_t nID, ui::LPARAM lParam);

  const ui::MessageMap* GetMessageMap() const override;

 private:
  kernel::SharedMemory m_mapping;
  // The mapped block; null before creation, when mapping failed and after destruction.
  SAPRequestBlock* m_pBlock = nullptr;
};

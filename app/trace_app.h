#pragma once
// The application's bases: CWinApp3D, which stood for the 3-D look of dialogs (Qt's own style
// gives it here, so it only passes through), and CTraceApp with the trace options of the
// registry and the message output hook. Window thread only.

#include <cstdarg>
#include <cstdint>

#include "log/output_message.h"
#include "platform/ui/app.h"

class CWinApp3D : public ui::CWinApp {
 public:
  CWinApp3D() = default;
  bool InitInstance() override;
  int ExitInstance() override;
};

class CTraceApp : public CWinApp3D, public CMessageOutput {
 public:
  // The application is named at start-up from its title string; the trace options start at 0.
  CTraceApp();

  // CWinApp3D's start-up, the regional date and time settings, then the trace options from
  // HKEY_LOCAL_MACHINE\Software\ORMEL\Tessaly\CurrentVersion, section "Trace Options", values
  // "Level" and "Mask" (decimal, low 8 bits kept; absent, empty or unreadable leaves 0).
  bool InitInstance() override;

  // Formats the message (at most 255 characters) and discards it: nothing is shown, logged or
  // stored.
  void OutputMessage(const char* pszFormat, va_list args, int nKind, int nLevel, int nMask, int nExtra) override;

  std::uint8_t GetTraceLevel() const { return m_nTraceLevel; }
  std::uint8_t GetTraceMask() const { return m_nTraceMask; }

 protected:
  std::uint8_t m_nTraceLevel = 0;
  std::uint8_t m_nTraceMask = 0;
};

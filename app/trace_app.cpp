/*
 * Start-up reads two trace options from the registry into byte members, and an absent or empty
 * value leaves a member at its initial 0. Formatted messages end in a local buffer.
 */
#include "app/trace_app.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "log/date_time.h"
#include "settings/reg_settings.h"

bool CWinApp3D::InitInstance() { return true; }

int CWinApp3D::ExitInstance() { return CWinApp::ExitInstance(); }

CTraceApp::CTraceApp() = default;

namespace {

// atoi's reading, kept to the low 8 bits as the option is stored in a byte.
std::uint8_t LowByteOf(const std::string& text) {
  // Going through unsigned keeps the mask well defined for negative input: "300" gives 44, "-1"
  // gives 255 and text without digits gives 0.
  return static_cast<std::uint8_t>(static_cast<unsigned>(std::atoi(text.c_str())) & 0xFFu);
}

}  // namespace

bool CTraceApp::InitInstance() {
  CWinApp3D::InitInstance();
  InitInternational();
  const CRegSettings settings(HKEY_LOCAL_MACHINE, nullptr);
  const std::string level = settings.ReadString("Trace Options", "Level", "");
  if (!level.empty()) m_nTraceLevel = LowByteOf(level);
  const std::string mask = settings.ReadString("Trace Options", "Mask", "");
  if (!mask.empty()) m_nTraceMask = LowByteOf(mask);
  return true;
}

void CTraceApp::OutputMessage(const char* pszFormat, va_list args, int, int, int, int) {
  char buffer[256];
  std::vsnprintf(buffer, sizeof buffer, pszFormat, args);
}

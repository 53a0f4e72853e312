/*
 * Holds a GDI font handle together with a copy of the LOGFONT it was made from. CreateFontIndirect
 * sets both and DeleteObject, which the destructor also calls, clears both. While no font is held,
 * GetQFont hands out a stock font instead.
 */
#include "platform/ui/font.h"

#include <cstring>

#include "platform/ui/win32_native.h"

// Fonts of GDI, made from the same LOGFONT.

namespace ui {

CFont::CFont() = default;

CFont::~CFont() { DeleteObject(); }

bool CFont::CreateFontIndirect(const LOGFONT* plf) {
  // A font already held is refused, not replaced, as overwriting it would lose a live handle; call
  // DeleteObject first.
  if (!plf || m_pFont) return false;
  m_logFont = *plf;
  m_logFont.lfFaceName[kFaceNameSize - 1] = '\0';
  static_assert(sizeof(LOGFONTA) == sizeof(LOGFONT));
  LOGFONTA lf;
  std::memcpy(static_cast<void*>(&lf), &m_logFont, sizeof lf);
  HFONT hFont = ::CreateFontIndirectA(&lf);
  if (!hFont) return false;
  m_pFont = std::make_unique<Win32Font>();
  m_pFont->hFont = hFont;
  return true;
}

bool CFont::DeleteObject() {
  if (!m_pFont) return false;
  ::DeleteObject(m_pFont->hFont);
  m_pFont.reset();
  m_logFont = LOGFONT{};
  return true;
}

const NativeFont& CFont::GetQFont() const {
  if (m_pFont) return *m_pFont;
  // Stock objects need not be deleted, so one shared fallback can stay for the whole process.
  static const Win32Font fallback{static_cast<HFONT>(::GetStockObject(DEFAULT_GUI_FONT))};
  return fallback;
}

int ScreenLogPixelsY() {
  HDC hdc = ::GetDC(nullptr);
  const int dpi = hdc ? ::GetDeviceCaps(hdc, LOGPIXELSY) : 96;
  if (hdc) ::ReleaseDC(nullptr, hdc);
  return dpi > 0 ? dpi : 96;
}

}  // namespace ui

#pragma once
// Fonts made from a LOGFONT. Heights are in pixels of the screen, whose vertical resolution
// ScreenLogPixelsY gives: a negative lfHeight is the character height, a positive one the
// cell height, 0 the application's default size. Window thread only.

#include <memory>

#include "platform/ui/logfont.h"
#include "platform/ui/native.h"

namespace ui {

class CFont {
 public:
  CFont();
  ~CFont();
  CFont(const CFont&) = delete;
  CFont& operator=(const CFont&) = delete;

  // Makes the font; false when one is made already (DeleteObject first) or plf is null.
  bool CreateFontIndirect(const LOGFONT* plf);
  // Deletes the font; false when there was none.
  bool DeleteObject();
  bool IsCreated() const { return m_pFont != nullptr; }

  // Copies the description the font was made from; false when there is no font.
  bool GetLogFont(LOGFONT* plf) const {
    if (!m_pFont || !plf) return false;
    *plf = m_logFont;
    return true;
  }

  // The platform's font; the application's default font while none is made.
  const NativeFont& GetQFont() const;

 private:
  std::unique_ptr<NativeFont> m_pFont;
  LOGFONT m_logFont{};
};

// The screen's vertical resolution in dots per inch (the primary screen's logical resolution;
// 96 without a screen).
int ScreenLogPixelsY();

}  // namespace ui

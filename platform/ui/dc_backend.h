#pragma once
// What the backends of the device contexts (dc.cpp, dc_win32.cpp) take from their shared part
// (dc_base.cpp); only the library's own sources include this.

namespace ui {

class CBrush;
class CFont;

// The objects a device context holds until others are selected: the system font and a white
// brush. They live as long as the process.
CFont& StockFont();
CBrush& StockWhiteBrush();

}  // namespace ui

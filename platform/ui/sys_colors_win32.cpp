/*
 * Forwards to the system's function; without the leading :: the call would recurse.
 */
#include "platform/ui/sys_colors.h"

#include "platform/ui/win32_native.h"

namespace ui {

COLORREF GetSysColor(int nIndex) { return ::GetSysColor(nIndex); }

}  // namespace ui

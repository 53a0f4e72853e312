#pragma once
// The platform objects behind this library's classes, as opaque handles. Callers pass them on
// and never look inside; only a backend (and its own tests) knows what they are: Qt's widgets,
// painters and fonts on Linux, window, device context and font handles on Windows.

#if defined(_WIN32)

struct HWND__;
struct HDC__;
struct HFONT__;

namespace ui {
struct Win32Window;
struct Win32Notifier;
struct Win32Font;
using NativeWidget = Win32Window;
using NativeWidgetRef = Win32Window*;
using NativeNotifier = Win32Notifier;
using NativeDialog = Win32Window;
using NativeAction = Win32Window;
using NativeMenuBar = Win32Window;
using NativePainter = HDC__;
using NativePaintDevice = HWND__;
using NativeFontMetrics = HDC__*;
using NativeFont = Win32Font;
}  // namespace ui

#else

#include <QPointer>
#include <QWidget>

class QSocketNotifier;
class QDialog;
class QAction;
class QMenuBar;
class QPainter;
class QPaintDevice;
class QFontMetrics;
class QFont;

namespace ui {
using NativeWidget = QWidget;
using NativeWidgetRef = QPointer<QWidget>;
using NativeNotifier = QSocketNotifier;
using NativeDialog = QDialog;
using NativeAction = QAction;
using NativeMenuBar = QMenuBar;
using NativePainter = QPainter;
using NativePaintDevice = QPaintDevice;
using NativeFontMetrics = QFontMetrics;
using NativeFont = QFont;
}  // namespace ui

#endif

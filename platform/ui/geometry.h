#pragma once
// Rectangles and sizes in pixels of a window's client area. Plain data, any thread.

namespace ui {

struct CSize {
  int cx = 0;
  int cy = 0;
};

// Right and bottom are exclusive.
struct CRect {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;

  int Width() const { return right - left; }
  int Height() const { return bottom - top; }
  bool IsRectEmpty() const { return right <= left || bottom <= top; }
};

}  // namespace ui

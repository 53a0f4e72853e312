#pragma once
// Points, sizes and rectangles in device pixels, as the system's code uses them. Plain data,
// any thread. A rectangle holds its left and top edges and excludes its right and bottom ones.

namespace ui {

struct CPoint {
  int x = 0;
  int y = 0;
};

struct CSize {
  int cx = 0;
  int cy = 0;
};

struct CRect {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;

  int Width() const { return right - left; }
  int Height() const { return bottom - top; }
  bool IsRectEmpty() const { return right <= left || bottom <= top; }
  bool operator==(const CRect&) const = default;
};

}  // namespace ui

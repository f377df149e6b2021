// What a person at the screen sees and does: pixels and real mouse clicks.
#pragma once

#include <windows.h>

#include <vector>

namespace e2e {

inline constexpr COLORREF kSkyBlue = RGB(166, 202, 240);
inline constexpr COLORREF kWhite = RGB(255, 255, 255);

// The colour on screen at a screen point (the window's own pixels: Xvfb has no compositor,
// so layered alpha does not show).
COLORREF screen_pixel(POINT point);

// What the screen showed in `rect` (screen coordinates) at one moment.
class ScreenShot {
 public:
  explicit ScreenShot(RECT rect);
  const RECT& rect() const { return rect_; }
  COLORREF at(POINT screen_point) const;  // within rect()

 private:
  RECT rect_;
  std::vector<COLORREF> pixels_;  // row by row
};

// A real double-click of the left button at a screen point, through the input queue.
void double_click_at(POINT point);

// A point given in the client coordinates of `window`, on the screen.
POINT on_screen(HWND window, POINT client_point);

// Where `child` lies in the client area of `parent`.
RECT rect_in_client(HWND child, HWND parent);

}  // namespace e2e

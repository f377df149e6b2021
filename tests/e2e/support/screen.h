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
  bool same_pixels(const ScreenShot& other) const { return pixels_ == other.pixels_; }

 private:
  RECT rect_;
  std::vector<COLORREF> pixels_;  // row by row
};

// A point of the splash's own background, in its client coordinates: inside the round
// region and above the captions and the indicator, at every display scale.
inline constexpr POINT kBackgroundClickPoint{150, 30};

// A real double-click of the left button at a screen point, through the input queue.
void double_click_at(POINT point);

// A real double-click on kBackgroundClickPoint of `window`; false, with no click, when that
// point is not the window's own background (the window is gone, or a child is there).
bool double_click_on_background(HWND window);

// A point given in the client coordinates of `window`, on the screen.
POINT on_screen(HWND window, POINT client_point);

// Where `child` lies in the client area of `parent`.
RECT rect_in_client(HWND child, HWND parent);

}  // namespace e2e

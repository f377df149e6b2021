/*
 * Reads the screen's pixels and sends real mouse input. screen_pixel reads one pixel from the
 * screen's device context; ScreenShot copies a rectangle once into a 32-bit top-down DIB section
 * and keeps it as COLORREF values row by row, and at() maps a screen point into that copy.
 * double_click_at moves the cursor and sends two down-up pairs through SendInput;
 * double_click_on_background first checks that the target point is the window's own area.
 */
#include "screen.h"

#include "Handles.h"

namespace e2e {

COLORREF screen_pixel(POINT point) {
  ClassLib::ScopedGetDC screen(nullptr);
  return GetPixel(screen, point.x, point.y);
}

ScreenShot::ScreenShot(RECT rect) : rect_(rect) {
  const int width = rect.right - rect.left, height = rect.bottom - rect.top;
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = width;
  // A negative height makes row 0 the top row, so pixel (x, y) sits at index y * width + x, as
  // at() expects.
  info.bmiHeader.biHeight = -height;  // top-down
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  ClassLib::ScopedGetDC screen(nullptr);
  ClassLib::ScopedGdiObj<HBITMAP> bitmap(
      CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0));
  // Filled with CLR_INVALID first: when the bitmap or the copy fails, the shot is still full size
  // and every pixel reads CLR_INVALID.
  pixels_.assign(static_cast<size_t>(width) * height, CLR_INVALID);
  if (!bitmap) return;
  {
    ClassLib::ScopedMemDC memory(screen);
    ClassLib::ScopedSelectObject select(memory, bitmap.get());
    // The braces limit the memory DC and the selection to this copy.
    if (!BitBlt(memory, 0, 0, width, height, screen, rect.left, rect.top, SRCCOPY)) return;
  }
  // GdiFlush finishes any GDI work still pending on the DIB before its memory is read directly.
  GdiFlush();
  const auto* bgrx = static_cast<const DWORD*>(bits);
  // A 32-bit pixel read as a DWORD is 0x00RRGGBB, while COLORREF is 0x00BBGGRR, so red and blue
  // swap: 0x00A6CAF0 becomes RGB(166, 202, 240), kSkyBlue.
  for (size_t i = 0; i < pixels_.size(); ++i)
    pixels_[i] = RGB((bgrx[i] >> 16) & 0xFF, (bgrx[i] >> 8) & 0xFF, bgrx[i] & 0xFF);
}

COLORREF ScreenShot::at(POINT screen_point) const {
  // PtInRect leaves out the right and bottom edges, so the index below stays under width * height.
  if (!PtInRect(&rect_, screen_point)) return CLR_INVALID;
  const int width = rect_.right - rect_.left;
  return pixels_[static_cast<size_t>(screen_point.y - rect_.top) * width +
                 (screen_point.x - rect_.left)];
}

static void click_left() {
  INPUT click[2]{};
  click[0].type = INPUT_MOUSE;
  click[0].mi.dwFlags = MOUSEEVENTF_LEFTDOWN;
  click[1].type = INPUT_MOUSE;
  click[1].mi.dwFlags = MOUSEEVENTF_LEFTUP;
  SendInput(2, click, sizeof(INPUT));
}

void double_click_at(POINT point) {
  SetCursorPos(point.x, point.y);
  click_left();
  Sleep(60);  // a person's double-click, well inside the double-click time
  click_left();
}

bool double_click_on_background(HWND window) {
  // ChildWindowFromPointEx returns the window itself only when the point is inside it and no
  // visible child covers it.
  if (ChildWindowFromPointEx(window, kBackgroundClickPoint, CWP_SKIPINVISIBLE) != window)
    return false;
  double_click_at(on_screen(window, kBackgroundClickPoint));
  return true;
}

POINT on_screen(HWND window, POINT client_point) {
  MapWindowPoints(window, HWND_DESKTOP, &client_point, 1);
  return client_point;
}

RECT rect_in_client(HWND child, HWND parent) {
  RECT rect;
  GetWindowRect(child, &rect);
  // The RECT's two corners are mapped together as two POINTs.
  MapWindowPoints(HWND_DESKTOP, parent, reinterpret_cast<POINT*>(&rect), 2);
  return rect;
}

}  // namespace e2e

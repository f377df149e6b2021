#include "screen.h"

#include "Handles.h"

namespace e2e {

COLORREF screen_pixel(POINT point) {
  ClassLib::ScopedGetDC screen(nullptr);
  return GetPixel(screen, point.x, point.y);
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

POINT on_screen(HWND window, POINT client_point) {
  MapWindowPoints(window, HWND_DESKTOP, &client_point, 1);
  return client_point;
}

RECT rect_in_client(HWND child, HWND parent) {
  RECT rect;
  GetWindowRect(child, &rect);
  MapWindowPoints(HWND_DESKTOP, parent, reinterpret_cast<POINT*>(&rect), 2);
  return rect;
}

}  // namespace e2e

// The floor that the helper is measured against: the least a Win32 program can do to show
// one plain layered 423 x 301 popup for five seconds and exit. No fade, no blink, no
// children, no shell call.
#include <windows.h>

#include "Handles.h"

namespace {

constexpr wchar_t kClassName[] = L"BenchBaseline";
constexpr int kWidth = 423;
constexpr int kHeight = 301;
constexpr UINT kShowMilliseconds = 5000;
constexpr UINT_PTR kEndTimer = 1;

LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_TIMER:
      PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProcW(window, message, wparam, lparam);
  }
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
  WNDCLASSW window_class{};
  window_class.lpfnWndProc = window_procedure;
  window_class.hInstance = instance;
  window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  window_class.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
  window_class.lpszClassName = kClassName;
  if (!RegisterClassW(&window_class)) return 1;

  const int left = (GetSystemMetrics(SM_CXSCREEN) - kWidth) / 2;
  const int top = (GetSystemMetrics(SM_CYSCREEN) - kHeight) / 2;
  const ClassLib::ScopedWindow window(CreateWindowExW(WS_EX_LAYERED | WS_EX_TOPMOST, kClassName,
                                            L"Baseline", WS_POPUP, left, top, kWidth, kHeight,
                                            nullptr, nullptr, instance, nullptr));
  if (!window) return 1;
  SetLayeredWindowAttributes(window.get(), 0, 255, LWA_ALPHA);
  ShowWindow(window.get(), SW_SHOW);
  // Counts from the show, like the helper's five seconds.
  if (!SetTimer(window.get(), kEndTimer, kShowMilliseconds, nullptr)) return 1;

  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return 0;
}

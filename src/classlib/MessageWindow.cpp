#include "MessageWindow.h"

#include <atomic>
#include <iterator>

#include "SystemCalls.h"

namespace ClassLib {

namespace {

std::atomic<TErrorReporter> errorReporter{nullptr};

// noexcept, and every error caught inside: on i686 C++ errors unwind with DWARF-2
// tables, which cannot cross the system's frames that called us, so an error that
// left this procedure would end the program on the spot, with no message.
LRESULT CALLBACK HandlerWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) noexcept {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lParam);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* handler = reinterpret_cast<TMessageHandler*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (message == WM_NCDESTROY) SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
  if (!handler) return DefWindowProcW(hwnd, message, wParam, lParam);
  // No frame, caption or scroll bar: the client area is the whole window, which the system
  // would work out too, at a cost.
  constexpr LONG kFrames = WS_BORDER | WS_DLGFRAME | WS_THICKFRAME | WS_HSCROLL | WS_VSCROLL;
  if (message == WM_NCCALCSIZE && !(GetWindowLongW(hwnd, GWL_STYLE) & kFrames)) return 0;
  try {
    return handler->HandleMessage(hwnd, message, wParam, lParam);
  } catch (...) {
    ReportHandlerError(std::current_exception());
    return 0;
  }
}

}  // namespace

void SetErrorReporter(TErrorReporter reporter) { errorReporter = reporter; }

void ReportHandlerError(const std::exception_ptr& error) noexcept {
  if (const TErrorReporter reporter = errorReporter) reporter(error);
}

void RegisterHandlerClass(const wchar_t* className, UINT classStyle, HICON icon) {
  // Once per class: each window of a class asking again would cost a call that fails. The
  // names are the program's own constants, a handful; main thread only, as all windows.
  static const wchar_t* registered[8];
  static size_t count = 0;
  for (size_t i = 0; i < count; ++i)
    if (lstrcmpW(registered[i], className) == 0) return;
  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof windowClass;
  windowClass.style = classStyle;
  windowClass.lpfnWndProc = HandlerWindowProc;
  windowClass.hInstance = GetModuleHandleW(nullptr);
  windowClass.hIcon = icon;
  windowClass.hCursor = SystemCalls().LoadCursorW(nullptr, IDC_ARROW);
  windowClass.lpszClassName = className;
  // Not kept when it fails: the window that needs it cannot be made then, and says so. Past
  // the list's end, a class is asked for again each time, which fails harmlessly.
  if (SystemCalls().RegisterClassExW(&windowClass) && count < std::size(registered)) registered[count++] = className;
}

ScopedWindow CreateHandlerWindow(TMessageHandler* handler, const wchar_t* className, const wchar_t* title,
                                 DWORD style, DWORD exStyle, const RECT& bounds, HWND parent) {
  return ScopedWindow(SystemCalls().CreateWindowExW(exStyle, className, title, style, bounds.left, bounds.top,
                                                    bounds.right - bounds.left, bounds.bottom - bounds.top, parent,
                                                    nullptr, GetModuleHandleW(nullptr), handler));
}

ScopedWindow CreateMessageOnlyWindow(TMessageHandler* handler, const wchar_t* className) {
  RegisterHandlerClass(className);
  return CreateHandlerWindow(handler, className, L"", 0, 0, RECT{}, HWND_MESSAGE);
}

}  // namespace ClassLib

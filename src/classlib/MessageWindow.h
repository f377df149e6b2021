// Windows whose messages go to a C++ object: one window procedure for all of them.
#pragma once
#include <windows.h>

#include <exception>

#include "Handles.h"

namespace ClassLib {

class TMessageHandler {
 public:
  virtual LRESULT HandleMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) = 0;

 protected:
  ~TMessageHandler() = default;
};

// Registers (once) a window class whose procedure hands every message to the
// TMessageHandler given at creation. An error that escapes a handler is caught
// there and given to the error reporter; the loop goes on.
void RegisterHandlerClass(const wchar_t* className, UINT classStyle = 0, HICON icon = nullptr);

ScopedWindow CreateHandlerWindow(TMessageHandler* handler, const wchar_t* className, const wchar_t* title,
                                 DWORD style, DWORD exStyle, const RECT& bounds, HWND parent);

// A hidden window that only receives messages (timers, wake-ups).
ScopedWindow CreateMessageOnlyWindow(TMessageHandler* handler, const wchar_t* className);

// Reports an error raised inside a message or event handler: the application sets
// the reporter (its standard error box); until then errors are dropped.
using TErrorReporter = void (*)(const std::exception_ptr& error) noexcept;
void SetErrorReporter(TErrorReporter reporter);
void ReportHandlerError(const std::exception_ptr& error) noexcept;

}  // namespace ClassLib

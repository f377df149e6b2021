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
// there and shown in the application's error box; the loop goes on.
void RegisterHandlerClass(const wchar_t* className, UINT classStyle = 0, HICON icon = nullptr);

ScopedWindow CreateHandlerWindow(TMessageHandler* handler, const wchar_t* className, const wchar_t* title,
                                 DWORD style, DWORD exStyle, const RECT& bounds, HWND parent);

// A hidden window that only receives messages (timers, wake-ups).
ScopedWindow CreateMessageOnlyWindow(TMessageHandler* handler, const wchar_t* className);

// Shows an error raised inside a message handler; provided by the application.
void HandleMessageError(const std::exception_ptr& error);

}  // namespace ClassLib

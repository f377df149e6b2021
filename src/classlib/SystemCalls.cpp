#include "SystemCalls.h"

#include <ole2.h>

#include "SystemLibrary.h"

namespace ClassLib {

namespace {

using ShellExecuteFn = HINSTANCE(WINAPI*)(HWND, LPCWSTR, LPCWSTR, LPCWSTR, LPCWSTR, INT);

// The shell is needed once, five seconds in: it is loaded when first called
// instead of with the program, which starts faster without it.
HINSTANCE WINAPI ShellExecuteOnDemand(HWND parent, LPCWSTR verb, LPCWSTR file, LPCWSTR parameters,
                                      LPCWSTR directory, INT show) {
  static const auto shellExecute = BindSystemFunction<ShellExecuteFn>(L"shell32.dll", "ShellExecuteW");
  if (!shellExecute) return reinterpret_cast<HINSTANCE>(SE_ERR_DLLNOTFOUND);
  return shellExecute(parent, verb, file, parameters, directory, show);
}

// Windows 8.1 and later: E_NOTIMPL where this Windows has no per-monitor DPI.
HRESULT WINAPI GetDpiForMonitorOnDemand(HMONITOR monitor, MonitorDpiType type, UINT* x, UINT* y) {
  static const auto getDpiForMonitor = BindSystemFunction<GetDpiForMonitorFn>(L"shcore.dll", "GetDpiForMonitor");
  if (!getDpiForMonitor) return E_NOTIMPL;
  return getDpiForMonitor(monitor, type, x, y);
}

const TSystemCalls kReal = {
    ::SetTimer,       ::CreateThread,   ::ResumeThread, ::CreateWindowExW,     ::GetFileAttributesW,
    ::FindFirstFileW, ::FindClose,      ::CreateFileW,  ShellExecuteOnDemand, ::MessageBoxW,
    ::KillTimer,
    ::RegisterClassExW,
    ::LoadCursorW,
    ::GetMessageW,
    ::PostMessageW,
    ::CreateEventW,
    ::OleInitialize,
    ::CoInitializeEx,
    ::CoUninitialize,
    ::GetFullPathNameW,
    GetDpiForMonitorOnDemand,
    ::GetSystemMetrics,
    ::GetWindowRect,
    ::SetWindowPos,
    ::SetLayeredWindowAttributes,
    ::CreateEllipticRgn,
    ::SetWindowRgn,
    ::InvalidateRect,
    ::BeginPaint,
    ::GetDCEx,
    ::CreateFontW,
    ::CreateSolidBrush,
    ::CreateDIBSection,
    ::CreateCompatibleDC,
};
TSystemCalls current = kReal;
}  // namespace

TSystemCalls& SystemCalls() { return current; }
const TSystemCalls& RealSystemCalls() { return kReal; }

}  // namespace ClassLib

#include "SystemCalls.h"

#include <ole2.h>

#include "SystemLibrary.h"

namespace ClassLib {

namespace {

// The shell is needed once, five seconds in: it is loaded when first called
// instead of with the program, which starts faster without it.
HINSTANCE WINAPI ShellExecuteOnDemand(HWND parent, LPCWSTR verb, LPCWSTR file, LPCWSTR parameters,
                                      LPCWSTR directory, INT show) {
  using Fn = decltype(TSystemCalls::ShellExecuteW);
  static const auto shellExecute = BindSystemFunction<Fn>(L"shell32.dll", "ShellExecuteW");
  if (!shellExecute) return reinterpret_cast<HINSTANCE>(SE_ERR_DLLNOTFOUND);
  return shellExecute(parent, verb, file, parameters, directory, show);
}

// The visual-styles and blending functions, from the system's own libraries (never imported,
// see SystemLibrary.h). Where one cannot be had, the answer is the one of a system without
// visual styles, or a blend that draws nothing.
BOOL WINAPI IsThemeActiveFromSystem() {
  static const auto isThemeActive = BindSystemFunction<decltype(TSystemCalls::IsThemeActive)>(L"uxtheme.dll", "IsThemeActive");
  return isThemeActive ? isThemeActive() : FALSE;
}

BOOL WINAPI IsAppThemedFromSystem() {
  static const auto isAppThemed = BindSystemFunction<decltype(TSystemCalls::IsAppThemed)>(L"uxtheme.dll", "IsAppThemed");
  return isAppThemed ? isAppThemed() : FALSE;
}

HRESULT WINAPI DrawThemeParentBackgroundFromSystem(HWND hwnd, HDC hdc, const RECT* rect) {
  static const auto draw = BindSystemFunction<decltype(TSystemCalls::DrawThemeParentBackground)>(
      L"uxtheme.dll", "DrawThemeParentBackground");
  return draw ? draw(hwnd, hdc, rect) : E_NOTIMPL;
}

// Windows 8.1 and later: E_NOTIMPL where this Windows has no per-monitor DPI.
HRESULT WINAPI GetDpiForMonitorFromSystem(HMONITOR monitor, MonitorDpiType type, UINT* x, UINT* y) {
  static const auto getDpiForMonitor = BindSystemFunction<GetDpiForMonitorFn>(L"shcore.dll", "GetDpiForMonitor");
  return getDpiForMonitor ? getDpiForMonitor(monitor, type, x, y) : E_NOTIMPL;
}

BOOL WINAPI AlphaBlendFromSystem(HDC target, int x, int y, int width, int height, HDC source, int sourceX,
                                 int sourceY, int sourceWidth, int sourceHeight, BLENDFUNCTION blend) {
  static const auto alphaBlend = BindSystemFunction<decltype(TSystemCalls::AlphaBlend)>(L"msimg32.dll", "AlphaBlend");
  return alphaBlend
             ? alphaBlend(target, x, y, width, height, source, sourceX, sourceY, sourceWidth, sourceHeight, blend)
             : FALSE;
}

const TSystemCalls kReal = {
    .SetTimer = ::SetTimer,
    .CreateThread = ::CreateThread,
    .ResumeThread = ::ResumeThread,
    .CreateWindowExW = ::CreateWindowExW,
    .GetFileAttributesW = ::GetFileAttributesW,
    .FindFirstFileW = ::FindFirstFileW,
    .FindClose = ::FindClose,
    .CreateFileW = ::CreateFileW,
    .ShellExecuteW = ShellExecuteOnDemand,
    .MessageBoxW = ::MessageBoxW,
    .IsThemeActive = IsThemeActiveFromSystem,
    .IsAppThemed = IsAppThemedFromSystem,
    .DrawThemeParentBackground = DrawThemeParentBackgroundFromSystem,
    .AlphaBlend = AlphaBlendFromSystem,
    .KillTimer = ::KillTimer,
    .RegisterClassExW = ::RegisterClassExW,
    .LoadCursorW = ::LoadCursorW,
    .GetMessageW = ::GetMessageW,
    .PostMessageW = ::PostMessageW,
    .CreateEventW = ::CreateEventW,
    .OleInitialize = ::OleInitialize,
    .CoInitializeEx = ::CoInitializeEx,
    .CoUninitialize = ::CoUninitialize,
    .GetFullPathNameW = ::GetFullPathNameW,
    .GetDpiForMonitor = GetDpiForMonitorFromSystem,
    .GetSystemMetrics = ::GetSystemMetrics,
    .GetWindowRect = ::GetWindowRect,
    .SetWindowPos = ::SetWindowPos,
    .SetLayeredWindowAttributes = ::SetLayeredWindowAttributes,
    .CreateEllipticRgn = ::CreateEllipticRgn,
    .SetWindowRgn = ::SetWindowRgn,
    .InvalidateRect = ::InvalidateRect,
    .BeginPaint = ::BeginPaint,
    .GetDCEx = ::GetDCEx,
    .CreateFontW = ::CreateFontW,
    .CreateSolidBrush = ::CreateSolidBrush,
    .CreateDIBSection = ::CreateDIBSection,
    .CreateCompatibleDC = ::CreateCompatibleDC,
};
TSystemCalls current = kReal;
}  // namespace

TSystemCalls& SystemCalls() { return current; }
const TSystemCalls& RealSystemCalls() { return kReal; }

}  // namespace ClassLib

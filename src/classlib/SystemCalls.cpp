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

// What stands in for a function that this Windows lacks: the answers of a system without
// visual styles or per-monitor DPI, and mitigations refused.
BOOL WINAPI NoVisualStyles() { return FALSE; }
HRESULT WINAPI NoThemeBackground(HWND, HDC, const RECT*) { return E_NOTIMPL; }
HRESULT WINAPI NoPerMonitorDpi(HMONITOR, MonitorDpiType, UINT*, UINT*) { return E_NOTIMPL; }
BOOL WINAPI NoDepPolicy(DWORD) { return FALSE; }
BOOL WINAPI NoMitigationPolicy(PROCESS_MITIGATION_POLICY, PVOID, SIZE_T) { return FALSE; }

// The function `name` of the system's own `dll` (never imported, see SystemLibrary.h), or
// `missing` where this Windows does not have it.
template <class Fn>
Fn SystemFunctionOr(const wchar_t* dll, const char* name, Fn missing) {
  const Fn bound = BindSystemFunction<Fn>(dll, name);
  return bound ? bound : missing;
}

TSystemCalls MakeReal() {
  const TStartupCalls kernel = KernelStartupCalls();
  return TSystemCalls{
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
      .IsThemeActive = SystemFunctionOr(L"uxtheme.dll", "IsThemeActive", NoVisualStyles),
      .IsAppThemed = SystemFunctionOr(L"uxtheme.dll", "IsAppThemed", NoVisualStyles),
      .DrawThemeParentBackground =
          SystemFunctionOr(L"uxtheme.dll", "DrawThemeParentBackground", NoThemeBackground),
      // gdi32's own, to which msimg32's AlphaBlend hands the call (Windows 2000 on): no
      // library is loaded for it.
      .AlphaBlend = ::GdiAlphaBlend,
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
      // shcore's, loaded for it from the system folder; Windows 8.1 on (before, the system DPI).
      .GetDpiForMonitor = SystemFunctionOr(L"shcore.dll", "GetDpiForMonitor", NoPerMonitorDpi),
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
      .SetProcessDEPPolicy = kernel.SetProcessDEPPolicy ? kernel.SetProcessDEPPolicy : NoDepPolicy,
      .SetProcessMitigationPolicy =
          kernel.SetProcessMitigationPolicy ? kernel.SetProcessMitigationPolicy : NoMitigationPolicy,
  };
}

}  // namespace

// Made at the first call, not during static start-up: no start-up code of another file can
// find the table empty, and the program's entry has secured the DLL search by then.
const TSystemCalls& RealSystemCalls() {
  static const TSystemCalls real = MakeReal();
  return real;
}

TSystemCalls& SystemCalls() {
  static TSystemCalls current = RealSystemCalls();
  return current;
}

}  // namespace ClassLib

// The Windows calls the library and the program make through this table only: every call
// of a full run that can fail and whose failure changes what the program does or shows.
// Tests put their own functions in place of the system's, to make each of them fail (no
// timers left, no thread or window, odd file-system answers, a shell that blocks or throws).
#pragma once
#include <windows.h>
#include <shellapi.h>

namespace ClassLib {

// From shellscalingapi.h (Windows 8.1), which the Windows 7 headers do not declare.
enum MonitorDpiType { MDT_EFFECTIVE_DPI = 0 };

struct TSystemCalls {
  UINT_PTR(WINAPI* SetTimer)(HWND, UINT_PTR, UINT, TIMERPROC);
  HANDLE(WINAPI* CreateThread)(LPSECURITY_ATTRIBUTES, SIZE_T, LPTHREAD_START_ROUTINE, LPVOID, DWORD, LPDWORD);
  DWORD(WINAPI* ResumeThread)(HANDLE);
  HWND(WINAPI* CreateWindowExW)(DWORD, LPCWSTR, LPCWSTR, DWORD, int, int, int, int, HWND, HMENU, HINSTANCE, LPVOID);
  DWORD(WINAPI* GetFileAttributesW)(LPCWSTR);
  HANDLE(WINAPI* FindFirstFileW)(LPCWSTR, LPWIN32_FIND_DATAW);
  BOOL(WINAPI* FindClose)(HANDLE);
  HANDLE(WINAPI* CreateFileW)(LPCWSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE);
  HINSTANCE(WINAPI* ShellExecuteW)(HWND, LPCWSTR, LPCWSTR, LPCWSTR, LPCWSTR, INT);
  int(WINAPI* MessageBoxW)(HWND, LPCWSTR, LPCWSTR, UINT);
  // uxtheme.dll: bound at run time from the system folder (SystemLibrary.h).
  BOOL(WINAPI* IsThemeActive)();
  BOOL(WINAPI* IsAppThemed)();
  HRESULT(WINAPI* DrawThemeParentBackground)(HWND, HDC, const RECT*);
  // gdi32's own blend, to which msimg32's AlphaBlend hands the call: no library is loaded for it.
  BOOL(WINAPI* AlphaBlend)(HDC, int, int, int, int, HDC, int, int, int, int, BLENDFUNCTION);
  // Timers, windows, the message loop and the hand-over between threads.
  BOOL(WINAPI* KillTimer)(HWND, UINT_PTR);
  ATOM(WINAPI* RegisterClassExW)(const WNDCLASSEXW*);
  HCURSOR(WINAPI* LoadCursorW)(HINSTANCE, LPCWSTR);
  BOOL(WINAPI* GetMessageW)(LPMSG, HWND, UINT, UINT);
  BOOL(WINAPI* PostMessageW)(HWND, UINT, WPARAM, LPARAM);
  HANDLE(WINAPI* CreateEventW)(LPSECURITY_ATTRIBUTES, BOOL, BOOL, LPCWSTR);
  HRESULT(WINAPI* OleInitialize)(LPVOID);
  HRESULT(WINAPI* CoInitializeEx)(LPVOID, DWORD);
  void(WINAPI* CoUninitialize)();
  DWORD(WINAPI* GetFullPathNameW)(LPCWSTR, DWORD, LPWSTR, LPWSTR*);
  // Windows: their DPI, placement, shape and opacity, and what repaints them.
  HRESULT(WINAPI* GetDpiForMonitor)(HMONITOR, MonitorDpiType, UINT*, UINT*);  // E_NOTIMPL before 8.1
  int(WINAPI* GetSystemMetrics)(int);
  BOOL(WINAPI* GetWindowRect)(HWND, LPRECT);
  BOOL(WINAPI* SetWindowPos)(HWND, HWND, int, int, int, int, UINT);
  BOOL(WINAPI* SetLayeredWindowAttributes)(HWND, COLORREF, BYTE, DWORD);
  HRGN(WINAPI* CreateEllipticRgn)(int, int, int, int);
  int(WINAPI* SetWindowRgn)(HWND, HRGN, BOOL);
  BOOL(WINAPI* InvalidateRect)(HWND, const RECT*, BOOL);
  // What a paint makes before it draws.
  HDC(WINAPI* BeginPaint)(HWND, LPPAINTSTRUCT);
  HDC(WINAPI* GetDCEx)(HWND, HRGN, DWORD);
  HFONT(WINAPI* CreateFontW)(int, int, int, int, int, DWORD, DWORD, DWORD, DWORD, DWORD, DWORD, DWORD, DWORD,
                             LPCWSTR);
  HBRUSH(WINAPI* CreateSolidBrush)(COLORREF);
  HBITMAP(WINAPI* CreateDIBSection)(HDC, const BITMAPINFO*, UINT, void**, HANDLE, DWORD);
  HDC(WINAPI* CreateCompatibleDC)(HDC);
  // Asked for once by the entry (SecureProcess, see SystemLibrary.h), which runs before the run
  // time and this table exist and takes kernel32's own: here so that the fault runs can fail
  // them too. Where this Windows lacks one, a stand-in that fails.
  BOOL(WINAPI* SetProcessDEPPolicy)(DWORD);
  BOOL(WINAPI* SetProcessMitigationPolicy)(PROCESS_MITIGATION_POLICY, PVOID, SIZE_T);
};

// The table in use; it starts out holding the real system functions.
TSystemCalls& SystemCalls();

// The real functions, for tests that put them back or wrap them.
const TSystemCalls& RealSystemCalls();

}  // namespace ClassLib

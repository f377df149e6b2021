// The Windows calls whose failures Wine cannot produce on demand (no timers left,
// no thread or window, odd file-system answers, a shell that blocks or throws). The library
// and the program make these calls through this table only, so tests can put
// their own functions in place of the system's.
#pragma once
#include <windows.h>
#include <shellapi.h>

namespace ClassLib {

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
  // uxtheme.dll and msimg32.dll: bound at run time from the system folder (SystemLibrary.h).
  BOOL(WINAPI* IsThemeActive)();
  BOOL(WINAPI* IsAppThemed)();
  HRESULT(WINAPI* DrawThemeParentBackground)(HWND, HDC, const RECT*);
  BOOL(WINAPI* AlphaBlend)(HDC, int, int, int, int, HDC, int, int, int, int, BLENDFUNCTION);
};

// The table in use; it starts out holding the real system functions.
TSystemCalls& SystemCalls();

// The real functions, for tests that put them back or wrap them.
const TSystemCalls& RealSystemCalls();

}  // namespace ClassLib

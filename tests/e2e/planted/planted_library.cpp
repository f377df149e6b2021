// A library that someone could drop beside the helper, or in its working folder, under the
// name of a system library. The tests put copies of it under several names; each copy that
// is loaded records so in "<its own path>.loaded" (the program that loaded it, one line a
// load), and offers the functions the helper uses of those libraries, so that a program that
// imports them starts with it and shows the load instead of failing to start.
// The headers declare AlphaBlend as imported from msimg32: this library defines its own.
#define AlphaBlend HeadersAlphaBlend
#include <windows.h>
#undef AlphaBlend

namespace {

void RecordLoad(HMODULE self) {
  wchar_t record[MAX_PATH + 16];
  const DWORD length = GetModuleFileNameW(self, record, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return;
  lstrcpyW(record + length, L".loaded");
  const HANDLE file = CreateFileW(record, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  char program[MAX_PATH * 3] = "";
  wchar_t wide[MAX_PATH] = L"";
  GetModuleFileNameW(nullptr, wide, MAX_PATH);
  int size = WideCharToMultiByte(CP_UTF8, 0, wide, -1, program, sizeof program - 1, nullptr, nullptr);
  if (size > 0) program[size - 1] = '\n';
  DWORD written = 0;
  WriteFile(file, program, size > 0 ? static_cast<DWORD>(size) : 0, &written, nullptr);
  CloseHandle(file);
}

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) RecordLoad(self);
  return TRUE;
}

// What the helper uses of uxtheme, msimg32 and shcore: answers of a system without visual
// styles, a blend that draws nothing, a DPI query that fails.
extern "C" {
__declspec(dllexport) BOOL WINAPI IsThemeActive() { return FALSE; }
__declspec(dllexport) BOOL WINAPI IsAppThemed() { return FALSE; }
__declspec(dllexport) HRESULT WINAPI DrawThemeParentBackground(HWND, HDC, const RECT*) { return E_NOTIMPL; }
__declspec(dllexport) BOOL WINAPI AlphaBlend(HDC, int, int, int, int, HDC, int, int, int, int, BLENDFUNCTION) {
  return FALSE;
}
__declspec(dllexport) HRESULT WINAPI GetDpiForMonitor(HMONITOR, int, UINT*, UINT*) { return E_NOTIMPL; }
}

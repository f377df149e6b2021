// The positive control of Planted: put in place of the helper (under its file name, so that the
// same DLL overrides apply), it loads one planted copy of each kind, as a careless program
// would, and ends. Its status has a bit set for each load that failed; each copy records its
// load itself.
//   1: uxtheme.dll by its bare name: the copy in the program's folder, which is searched first.
//   2: msimg32.dll by its full path in the working folder, made as a program makes the main
//      application's. A bare name never reaches that folder: the program's folder, which holds
//      the same names, is searched first.
//   4: comctl32.dll by its bare name: the copy in the program's folder. This program has no
//      manifest on purpose. In one that activates the common controls 6, as the helper's does,
//      that name goes to the side-by-side copy and never to one beside the program (so it does
//      under Wine, measured on both builds); without that activation it reaches the copy, which
//      is what the copy beside the helper is there to show.
#include <windows.h>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  int failed = 0;
  if (!LoadLibraryW(L"uxtheme.dll")) failed |= 1;
  wchar_t path[MAX_PATH];
  const DWORD length = GetCurrentDirectoryW(MAX_PATH - 16, path);
  if (length == 0 || length >= MAX_PATH - 16 || !LoadLibraryW(lstrcatW(path, L"\\msimg32.dll"))) failed |= 2;
  if (!LoadLibraryW(L"comctl32.dll")) failed |= 4;
  return failed;
}

// The positive control of Planted: put in place of the helper (under its file name, so that the
// same DLL overrides apply), it loads one of the planted libraries by its bare name, as a
// program that does not narrow its DLL search would, and ends. Its status says whether the
// load succeeded; the planted copy records the load itself.
#include <windows.h>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) { return LoadLibraryW(L"uxtheme.dll") ? 0 : 1; }

#include "SystemLibrary.h"

namespace ClassLib {

namespace {

// Every library the program uses that is not a known DLL; all are bound at run time.
constexpr const wchar_t* kSystemOnlyLibraries[] = {L"uxtheme.dll", L"msimg32.dll", L"shcore.dll"};

using SetDefaultDllDirectoriesFn = BOOL(WINAPI*)(DWORD);

}  // namespace

void SecureDllSearch() noexcept {
  // Windows 8, and Windows 7 with its security update, have SetDefaultDllDirectories. It is
  // looked up, never imported: a program that imports it does not start at all on a
  // Windows 7 without that update.
  const auto setDefaultDllDirectories = reinterpret_cast<SetDefaultDllDirectoriesFn>(
      reinterpret_cast<void (*)()>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "SetDefaultDllDirectories")));
  if (!setDefaultDllDirectories || !setDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32)) {
    // Without it, at least the working folder is never searched.
    SetDllDirectoryW(L"");
  }
  // A library already loaded is what a later load by bare name gets, wherever it searches.
  for (const wchar_t* dll : kSystemOnlyLibraries) LoadSystemLibrary(dll);
}

HMODULE LoadSystemLibrary(const wchar_t* dll) noexcept {
  wchar_t path[MAX_PATH];
  const UINT length = GetSystemDirectoryW(path, MAX_PATH);
  if (length == 0 || length + 1 + lstrlenW(dll) >= MAX_PATH) return nullptr;
  path[length] = L'\\';
  lstrcpyW(path + length + 1, dll);
  // Deliberately never freed: a worker may still be running the library's code (the
  // shell call) while the process ends, so it must not be unloaded before the process
  // is gone. Loading it again only counts up a reference.
  return LoadLibraryW(path);
}

FARPROC SystemFunction(const wchar_t* dll, const char* name) noexcept {
  const HMODULE module = LoadSystemLibrary(dll);
  return module ? GetProcAddress(module, name) : nullptr;
}

}  // namespace ClassLib

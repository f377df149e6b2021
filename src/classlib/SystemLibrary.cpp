#include "SystemLibrary.h"

#include <string>

namespace ClassLib {

FARPROC SystemFunction(const wchar_t* dll, const char* name) {
  wchar_t system[MAX_PATH];
  const UINT length = GetSystemDirectoryW(system, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return nullptr;
  // Deliberately never freed: a worker may still be running the library's code (the
  // shell call) while the process ends, so it must not be unloaded before the process
  // is gone. Loading it again only counts up a reference.
  const HMODULE module = LoadLibraryW((std::wstring(system, length) + L"\\" + dll).c_str());
  return module ? GetProcAddress(module, name) : nullptr;
}

}  // namespace ClassLib

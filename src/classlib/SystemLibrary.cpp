#include "SystemLibrary.h"

#include <string>
#include <vector>

#include "Handles.h"

namespace ClassLib {

FARPROC SystemFunction(const wchar_t* dll, const char* name) {
  static SRWLOCK lock = SRWLOCK_INIT;
  static std::vector<ScopedModule> loaded;
  wchar_t system[MAX_PATH];
  const UINT length = GetSystemDirectoryW(system, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return nullptr;
  ScopedModule module(LoadLibraryW((std::wstring(system, length) + L"\\" + dll).c_str()));
  if (!module) return nullptr;
  const FARPROC function = GetProcAddress(module.get(), name);
  ScopedExclusiveLock guard(lock);
  loaded.push_back(std::move(module));
  return function;
}

}  // namespace ClassLib

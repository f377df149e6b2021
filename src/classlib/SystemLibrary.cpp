#include "SystemLibrary.h"

namespace ClassLib {

namespace {

// Every library the program or the system's libraries it uses may load that is not a known
// DLL; the program binds what it uses of them at run time.
constexpr const wchar_t* kSystemOnlyLibraries[] = {L"uxtheme.dll", L"msimg32.dll", L"shcore.dll"};

// Whether the DLL search has been narrowed to the system folder. Set by the entry before the
// run time starts, which a constant-initialised flag does not need.
bool searchNarrowed = false;

template <class Fn>
Fn KernelFunction(const char* name) noexcept {
  return reinterpret_cast<Fn>(
      reinterpret_cast<void (*)()>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), name)));
}

HMODULE LoadFromSystemFolder(const wchar_t* dll, decltype(TStartupCalls::LoadLibraryExW) load) noexcept {
  wchar_t path[MAX_PATH];
  const UINT length = GetSystemDirectoryW(path, MAX_PATH);
  // kernel32's own string functions: this runs before the run time has started. `dll` is always
  // one of the program's own literal names, never a pointer that could be bad.
  // cppcheck-suppress lstrlenWCalled
  if (length == 0 || length + 1 + lstrlenW(dll) >= MAX_PATH) return nullptr;
  path[length] = L'\\';
  lstrcpyW(path + length + 1, dll);
  // Where the search is not narrowed (a Windows 7 without its update), the library's own
  // dependencies would be looked for in the program's folder first; the altered search looks
  // in the library's folder, the system folder, first. Deliberately never freed: a worker may
  // still be running the library's code (the shell call) while the process ends, so it must
  // not be unloaded before the process is gone. Loading it again only counts up a reference.
  // Returns the module's handle, not `path`: cppcheck takes the call through the pointer for one
  // that hands its argument back.
  // cppcheck-suppress returnDanglingLifetime
  return load(path, nullptr, searchNarrowed ? 0 : LOAD_WITH_ALTERED_SEARCH_PATH);
}

void NarrowDllSearch(const TStartupCalls& calls) noexcept {
  searchNarrowed = calls.SetDefaultDllDirectories && calls.SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
  // Without it, at least the working folder is never searched.
  if (!searchNarrowed) calls.SetDllDirectoryW(L"");
}

// Each is asked for on its own, and its answer only says whether this process has that
// protection. Deliberately not asked for: Microsoft-signed images only, no dynamic code and
// extension points off, because the shell call loads third-party code into this process (shell
// extensions, input methods, the hooks of accessibility and security products) which may be
// signed by others, generate code or be an extension point itself, and would then fail to load
// or crash; and strict handle checks, which turn a bad handle that the program or such a
// library handles as an ordinary failure into the end of the process.
void RequestMitigations(const TStartupCalls& calls) noexcept {
#ifndef _WIN64
  // DEP for good, and no emulation of the old ATL thunks that ran code from data. A 64-bit
  // process always has DEP (the call fails there).
  if (calls.SetProcessDEPPolicy) calls.SetProcessDEPPolicy(PROCESS_DEP_ENABLE | PROCESS_DEP_DISABLE_ATL_THUNK_EMULATION);
#endif
  if (calls.SetProcessMitigationPolicy) {
    PROCESS_MITIGATION_IMAGE_LOAD_POLICY imageLoad{};
    imageLoad.NoRemoteImages = 1;             // no library from a network share
    imageLoad.NoLowMandatoryLabelImages = 1;  // none that a low-integrity process could have written
    imageLoad.PreferSystem32Images = 1;       // the system folder first, for every later load
    calls.SetProcessMitigationPolicy(ProcessImageLoadPolicy, &imageLoad, sizeof imageLoad);
  }
}

}  // namespace

TStartupCalls KernelStartupCalls() noexcept {
  return TStartupCalls{
      .SetDefaultDllDirectories = KernelFunction<decltype(TStartupCalls::SetDefaultDllDirectories)>(
          "SetDefaultDllDirectories"),
      .SetDllDirectoryW = ::SetDllDirectoryW,
      .LoadLibraryExW = ::LoadLibraryExW,
      .SetProcessDEPPolicy = KernelFunction<decltype(TStartupCalls::SetProcessDEPPolicy)>("SetProcessDEPPolicy"),
      .SetProcessMitigationPolicy = KernelFunction<decltype(TStartupCalls::SetProcessMitigationPolicy)>(
          "SetProcessMitigationPolicy"),
  };
}

void SecureProcess(const TStartupCalls& calls) noexcept {
  NarrowDllSearch(calls);
  RequestMitigations(calls);
  // Where the search could not be narrowed, a later load by bare name (the system's own
  // libraries' of each other included) would look beside the program first; a library already
  // loaded is what such a load gets, wherever it searches. Narrowed, every load searches the
  // system folder alone, and a library is loaded only when it is used.
  if (searchNarrowed) return;
  for (const wchar_t* dll : kSystemOnlyLibraries) LoadFromSystemFolder(dll, calls.LoadLibraryExW);
}

HMODULE LoadSystemLibrary(const wchar_t* dll) noexcept { return LoadFromSystemFolder(dll, ::LoadLibraryExW); }

FARPROC SystemFunction(const wchar_t* dll, const char* name) noexcept {
  const HMODULE module = LoadSystemLibrary(dll);
  return module ? GetProcAddress(module, name) : nullptr;
}

}  // namespace ClassLib

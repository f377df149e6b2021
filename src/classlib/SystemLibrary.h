// Windows libraries that are not on Windows' list of known DLLs, functions bound at run time
// (newer than Windows 7, or needed only late), and what the program's entry asks of Windows
// before anything else runs.
//
// Windows looks for a DLL that is not a known DLL in the program's own folder first, and the
// program may be started from a folder that others can write to: such a library is never
// imported (a copy dropped beside the program would load in its place), only loaded here, by
// its full path in the system folder.
#pragma once
#include <windows.h>

namespace ClassLib {

// The kernel32 calls that SecureProcess makes. A null entry is a function this Windows lacks.
struct TStartupCalls {
  BOOL(WINAPI* SetDefaultDllDirectories)(DWORD);  // Windows 8, and 7 with its security update
  BOOL(WINAPI* SetDllDirectoryW)(LPCWSTR);
  HMODULE(WINAPI* LoadLibraryExW)(LPCWSTR, HANDLE, DWORD);
  BOOL(WINAPI* SetProcessDEPPolicy)(DWORD);                                            // asked on 32-bit only
  BOOL(WINAPI* SetProcessMitigationPolicy)(PROCESS_MITIGATION_POLICY, PVOID, SIZE_T);  // Windows 8
};

// Kernel32's own, the newer ones looked up (never imported: a program that imports a function
// its Windows lacks does not start at all). Needs nothing of the run time.
TStartupCalls KernelStartupCalls() noexcept;

// What the program's entry does first of all, before the run time is set up (so it uses
// nothing but the calls given and raises nothing): takes the program's folder and the working
// folder out of the DLL search, asks Windows for the process mitigations that cannot break
// the program, then loads the system's own copies of the libraries the program binds at run
// time, before anything could load them by their bare names. A call that is missing or fails
// costs that protection only: the program goes on.
void SecureProcess(const TStartupCalls& calls) noexcept;

// The library `dll` from the system folder only, or null when this Windows does not have
// it. A library loaded here stays loaded until the process ends.
HMODULE LoadSystemLibrary(const wchar_t* dll) noexcept;

// The function `name` of the system library `dll`; null where this Windows does not have it.
FARPROC SystemFunction(const wchar_t* dll, const char* name) noexcept;

template <class Fn>
Fn BindSystemFunction(const wchar_t* dll, const char* name) {
  return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(SystemFunction(dll, name)));
}

}  // namespace ClassLib

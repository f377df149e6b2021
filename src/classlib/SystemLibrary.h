// Windows libraries that are not on Windows' list of known DLLs, and functions bound at
// run time: newer than Windows 7, or needed only late.
//
// Windows looks for a DLL that is not a known DLL in the program's own folder first, and the
// program may be started from a folder that others can write to: such a library is never
// imported (a copy dropped beside the program would load in its place), only loaded here, by
// its full path in the system folder.
#pragma once
#include <windows.h>

namespace ClassLib {

// Takes the program's folder and the working folder out of the DLL search, then loads the
// system's own copies of the libraries the program binds at run time, before anything could
// load them by their bare names. The program's entry calls it first of all, before the run
// time is set up: it uses nothing but kernel32 and raises nothing.
void SecureDllSearch() noexcept;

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

// Windows functions bound at run time: newer than Windows 7, or needed only late.
#pragma once
#include <windows.h>

namespace ClassLib {

// The function `name` of the system library `dll`, loaded from system32 only
// (never from the program's folder or the search path); null where this Windows
// does not have it. A library loaded here stays loaded until the process ends.
FARPROC SystemFunction(const wchar_t* dll, const char* name);

template <class Fn>
Fn BindSystemFunction(const wchar_t* dll, const char* name) {
  return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(SystemFunction(dll, name)));
}

}  // namespace ClassLib

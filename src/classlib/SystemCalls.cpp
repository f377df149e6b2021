#include "SystemCalls.h"

#include "SystemLibrary.h"

namespace ClassLib {

namespace {

using ShellExecuteFn = HINSTANCE(WINAPI*)(HWND, LPCWSTR, LPCWSTR, LPCWSTR, LPCWSTR, INT);

// The shell is needed once, five seconds in: it is loaded when first called
// instead of with the program, which starts faster without it.
HINSTANCE WINAPI ShellExecuteOnDemand(HWND parent, LPCWSTR verb, LPCWSTR file, LPCWSTR parameters,
                                      LPCWSTR directory, INT show) {
  static const auto shellExecute = BindSystemFunction<ShellExecuteFn>(L"shell32.dll", "ShellExecuteW");
  if (!shellExecute) return reinterpret_cast<HINSTANCE>(SE_ERR_DLLNOTFOUND);
  return shellExecute(parent, verb, file, parameters, directory, show);
}

const TSystemCalls kReal = {
    ::SetTimer,       ::CreateThread,   ::ResumeThread, ::CreateWindowExW,     ::GetFileAttributesW,
    ::FindFirstFileW, ::FindClose,      ::CreateFileW,  ShellExecuteOnDemand, ::MessageBoxW,
};
TSystemCalls current = kReal;
}  // namespace

TSystemCalls& SystemCalls() { return current; }
const TSystemCalls& RealSystemCalls() { return kReal; }

}  // namespace ClassLib

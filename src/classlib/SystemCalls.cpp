#include "SystemCalls.h"

namespace ClassLib {

namespace {
const TSystemCalls kReal = {
    ::SetTimer,       ::CreateThread, ::GetFileAttributesW, ::FindFirstFileW,
    ::FindClose,      ::CreateFileW,  ::ShellExecuteW,      ::MessageBoxW,
};
TSystemCalls current = kReal;
}  // namespace

TSystemCalls& SystemCalls() { return current; }
const TSystemCalls& RealSystemCalls() { return kReal; }

}  // namespace ClassLib

#include <windows.h>

#include "Program.h"
#include "SystemLibrary.h"

// The run time's own entry, which sets up the C and C++ run time and then calls wWinMain.
extern "C" int WinMainCRTStartup();

// The process's entry (the linker is told so). The DLL search is narrowed and the process's
// mitigations asked for before anything else of the program runs, the run time's start-up
// included: nothing may load a library by its bare name from the program's folder or the
// working folder first.
extern "C" __attribute__((force_align_arg_pointer)) int ReiniciarStartup() {
  ClassLib::SecureProcess(ClassLib::KernelStartupCalls());
  return WinMainCRTStartup();
}

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) { return RunReiniciar(); }

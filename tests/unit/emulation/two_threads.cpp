// The smallest program that shows why unit.win32 leaves out the suites whose tests start
// threads where 32-bit code runs under qemu's emulator: two threads besides the main one,
// each sleeping in short steps for a second, then an exit with status 0. Natively (or on
// Windows) it cannot fail; scripts/emulation-crashes.sh runs it many times and counts the
// runs that end otherwise.
#include <windows.h>

namespace {

DWORD WINAPI Sleeper(LPVOID) {
  for (int step = 0; step < 100; ++step) Sleep(10);
  return 0;
}

// A crash ends the process with its exception code: Wine's debugger, started on a crash,
// hangs under the emulator.
LONG WINAPI EndOnCrash(EXCEPTION_POINTERS*) { return EXCEPTION_EXECUTE_HANDLER; }

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  SetUnhandledExceptionFilter(EndOnCrash);
  HANDLE threads[2];
  for (HANDLE& thread : threads) {
    thread = CreateThread(nullptr, 0, Sleeper, nullptr, 0, nullptr);
    if (!thread) return 1;
  }
  WaitForMultipleObjects(2, threads, TRUE, INFINITE);
  for (HANDLE thread : threads) CloseHandle(thread);
  return 0;
}

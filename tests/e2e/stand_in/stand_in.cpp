// Stand-in for the main application that the helper relaunches. It only records how it was
// started, in the record file of its working directory, and exits at once: start time, full
// command line, current directory, and the path of the copy that ran. With the stay marker in
// its working directory it stays running after that, until the marker goes (launch_record.h).
#include <windows.h>

#include "../support/launch_record.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  FILETIME started;
  GetSystemTimePreciseAsFileTime(&started);
  e2e::Launch launch;
  launch.start_filetime =
      (static_cast<unsigned long long>(started.dwHighDateTime) << 32) | started.dwLowDateTime;
  launch.command_line = GetCommandLineW();

  wchar_t directory[MAX_PATH * 4] = L"";
  GetCurrentDirectoryW(MAX_PATH * 4, directory);
  launch.directory = directory;

  wchar_t program[MAX_PATH * 4] = L"";
  GetModuleFileNameW(nullptr, program, MAX_PATH * 4);
  launch.program = program;

  if (!e2e::append_to_launch_record(launch)) return 1;
  const ULONGLONG give_up = GetTickCount64() + e2e::kStandInStaysAtMostMs;
  while (GetFileAttributesW(e2e::kStayMarkerFile) != INVALID_FILE_ATTRIBUTES && GetTickCount64() < give_up) Sleep(10);
  return 0;
}

// Stand-in for the main application "Gestao_Quorvenda.exe" that the helper relaunches.
// It only records how it was started, in the record file of its working directory, and
// exits at once: start time (FILETIME), full command line, current directory, and the path of
// the copy that ran.
#include <windows.h>

#include <string>

#include "../support/launch_record.h"
#include "../support/text.h"
#include "Handles.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  FILETIME started;
  GetSystemTimePreciseAsFileTime(&started);
  const unsigned long long start_time =
      (static_cast<unsigned long long>(started.dwHighDateTime) << 32) | started.dwLowDateTime;

  wchar_t directory[MAX_PATH * 4] = L"";
  GetCurrentDirectoryW(MAX_PATH * 4, directory);

  wchar_t program[MAX_PATH * 4] = L"";
  GetModuleFileNameW(nullptr, program, MAX_PATH * 4);

  const std::string line = std::to_string(start_time) + "\t" + e2e::narrow(GetCommandLineW()) +
                           "\t" + e2e::narrow(directory) + "\t" + e2e::narrow(program) + "\n";
  // Appending, so that a second start would show as a second line.
  auto record = ClassLib::ScopedFileHandle(
      CreateFileW(e2e::kLaunchRecordFile, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  DWORD written = 0;
  if (!record ||
      !WriteFile(record.get(), line.data(), static_cast<DWORD>(line.size()), &written, nullptr))
    return 1;
  return 0;
}

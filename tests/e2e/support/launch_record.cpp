#include "launch_record.h"

#include <windows.h>
#include <tlhelp32.h>

#include <cwchar>

#include "files.h"
#include "text.h"
#include "Handles.h"

namespace e2e {

static std::string read_file(const std::wstring& path) {
  auto file = ClassLib::ScopedFileHandle(CreateFileW(path.c_str(), GENERIC_READ,
                                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                           nullptr, OPEN_EXISTING, 0, nullptr));
  std::string content;
  if (!file) return content;
  char buffer[4096];
  DWORD got = 0;
  // Reads until ReadFile fails or returns no bytes at the end of the file.
  while (ReadFile(file.get(), buffer, sizeof buffer, &got, nullptr) && got > 0)
    content.append(buffer, got);
  return content;
}

void install_main_application(const std::wstring& program, const std::wstring& folder) {
  // Goes through copy_file, so it overwrites an existing copy and throws on failure.
  copy_file(program, folder + L"\\" + kMainApplicationFile);
}

bool append_to_launch_record(const Launch& launch) {
  const std::string line = std::to_string(launch.start_filetime) + "\t" +
                           narrow(launch.command_line) + "\t" + narrow(launch.directory) + "\t" +
                           narrow(launch.program) + "\n";
  // Appending, so that a second start shows as a second line.
  auto record = ClassLib::ScopedFileHandle(
      CreateFileW(kLaunchRecordFile, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                  OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  DWORD written = 0;
  return record &&
         WriteFile(record.get(), line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
}

std::vector<Launch> read_launches(const std::wstring& folder) {
  // Only text up to the last newline is read, so a last line not yet ended with '\n' is not
  // counted.
  const std::wstring text = widen(read_file(folder + L"\\" + kLaunchRecordFile));
  std::vector<Launch> launches;
  size_t line_start = 0;
  for (size_t line_end; (line_end = text.find(L'\n', line_start)) != std::wstring::npos;
       line_start = line_end + 1) {
    const std::wstring line = text.substr(line_start, line_end - line_start);
    // The command line is the one field that could hold a tab: take the others from the ends.
    const size_t time_end = line.find(L'\t');
    const size_t program_start = line.rfind(L'\t');
    // For "123\t\"a.exe\" x\ty\tC:\W\tC:\W\a.exe" the time ends at the first tab and the program
    // follows the last. The directory follows the one before that, which leaves "\"a.exe\" x\ty"
    // as the command line, its tab kept.
    const size_t directory_start =
        program_start == std::wstring::npos || program_start == 0
            ? std::wstring::npos
            : line.rfind(L'\t', program_start - 1);
    Launch launch;
    // A line with fewer than three tabs fails these tests and stays a default Launch.
    if (time_end != std::wstring::npos && directory_start != std::wstring::npos &&
        directory_start > time_end) {
      // wcstoull stops at the first tab, so only the time field is converted.
      launch.start_filetime = std::wcstoull(line.c_str(), nullptr, 10);
      launch.command_line = line.substr(time_end + 1, directory_start - time_end - 1);
      launch.directory = line.substr(directory_start + 1, program_start - directory_start - 1);
      launch.program = line.substr(program_start + 1);
    }
    launches.push_back(launch);  // a malformed line still counts as a start
  }
  return launches;
}

std::set<DWORD> running_stand_ins(const std::wstring& folder) {
  std::set<DWORD> found;
  // A snapshot reports failure as INVALID_HANDLE_VALUE, as CreateFile does.
  auto snapshot = ClassLib::ScopedFileHandle(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot) return found;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot.get(), &entry); more;
       more = Process32NextW(snapshot.get(), &entry)) {
    // Matches the executable name without regard to case (TRUE).
    if (CompareStringOrdinal(entry.szExeFile, -1, kMainApplicationFile, -1, TRUE) != CSTR_EQUAL)
      continue;
    ClassLib::ScopedHandle process(
        OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ProcessID));
    // Skips processes that cannot be opened or have already exited.
    if (!process || WaitForSingleObject(process.get(), 0) != WAIT_TIMEOUT) continue;
    wchar_t image[MAX_PATH * 4] = L"";
    DWORD size = MAX_PATH * 4;
    if (folder.empty() || (QueryFullProcessImageNameW(process.get(), 0, image, &size) &&
                           same_path(image, folder + L"\\" + kMainApplicationFile)))
      found.insert(entry.th32ProcessID);
  }
  return found;
}

std::set<DWORD> running_children(DWORD parent_id) {
  std::set<DWORD> found;
  auto snapshot = ClassLib::ScopedFileHandle(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot) return found;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot.get(), &entry); more; more = Process32NextW(snapshot.get(), &entry)) {
    if (entry.th32ParentProcessID != parent_id) continue;
    ClassLib::ScopedHandle process(OpenProcess(SYNCHRONIZE, FALSE, entry.th32ProcessID));
    // Keeps only children that can be opened and have not exited yet.
    if (process && WaitForSingleObject(process.get(), 0) == WAIT_TIMEOUT) found.insert(entry.th32ProcessID);
  }
  return found;
}

std::optional<bool> start_finished(DWORD process_id) {
  // Only `peb` is read, but the fields keep the system structure's layout, so the size passed
  // matches.
  struct BasicInformation {  // PROCESS_BASIC_INFORMATION
    LONG_PTR exit_status;
    void* peb;
    ULONG_PTR affinity_mask, base_priority, process_id, parent_process_id;
  };
  using Query = LONG(WINAPI*)(HANDLE, int, void*, ULONG, ULONG*);
  // Looked up once, on the first call. Without the export it is null, and every call returns
  // nothing.
  static const auto query = reinterpret_cast<Query>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryInformationProcess")));
  ClassLib::ScopedHandle process(OpenProcess(PROCESS_QUERY_INFORMATION | SYNCHRONIZE, FALSE, process_id));
  if (!query || !process || WaitForSingleObject(process.get(), 0) != WAIT_TIMEOUT) return std::nullopt;
  BasicInformation information{};
  // A negative NTSTATUS means failure.
  if (query(process.get(), 0 /* ProcessBasicInformation */, &information, sizeof information, nullptr) < 0)
    return std::nullopt;
  // Tells whether the process already has a PEB address.
  return information.peb != nullptr;
}

std::vector<Launch> read_launches_when_written(const std::wstring& folder) {
  const ULONGLONG deadline = GetTickCount64() + kLaunchRecordLatestMs;
  while (!running_stand_ins().empty() && GetTickCount64() < deadline) Sleep(5);
  return read_launches(folder);
}

// A quoted program runs through its closing quote, or to the end when none follows. An unquoted
// one runs to the first blank or tab.
static size_t program_token_end(const std::wstring& command_line) {
  if (command_line.starts_with(L'"')) {
    const size_t closing = command_line.find(L'"', 1);
    return closing == std::wstring::npos ? command_line.size() : closing + 1;
  }
  const size_t blank = command_line.find_first_of(L" \t");
  return blank == std::wstring::npos ? command_line.size() : blank;
}

std::wstring program_part(const std::wstring& command_line) {
  // "\"C:\A b\x.exe\" -r" gives "C:\A b\x.exe".
  std::wstring program = command_line.substr(0, program_token_end(command_line));
  if (program.starts_with(L'"')) program.erase(0, 1);
  if (program.ends_with(L'"')) program.pop_back();
  return program;
}

std::wstring argument_part(const std::wstring& command_line) {
  const size_t end = program_token_end(command_line);
  // Skips the blanks after the program: "\"x.exe\"  -r 1" gives "-r 1", and "x.exe" alone gives
  // "".
  const size_t start = command_line.find_first_not_of(L" \t", end);
  return start == std::wstring::npos ? std::wstring() : command_line.substr(start);
}

}  // namespace e2e

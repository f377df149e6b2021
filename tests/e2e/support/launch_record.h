// The main application that the helper opens, and the record that our stand-in for it leaves
// in its working directory: one UTF-8 line per start, "<start time as FILETIME>\t<command
// line>\t<current directory>\t<its own executable's path>\n". The stand-in writes it and
// the tests, the benchmark and the soak read it, all through this file.
#pragma once

#include <windows.h>

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace e2e {

// The file name under which the helper looks for the main application in its working folder.
inline constexpr wchar_t kMainApplicationFile[] = L"Gestao_Quorvenda.exe";
inline constexpr wchar_t kLaunchRecordFile[] = L"quorvenda-started.txt";
// While this file is in its working directory, the stand-in stays running once it has recorded
// its start, as a real main application would: until the file goes, or for at most
// kStandInStaysAtMostMs, so that nothing it leaves behind can hang a test.
inline constexpr wchar_t kStayMarkerFile[] = L"quorvenda-stay.txt";
inline constexpr unsigned kStandInStaysAtMostMs = 30000;

struct Launch {
  std::uint64_t start_filetime = 0;  // 100 ns units since 1601, as GetSystemTimePreciseAsFileTime
  std::wstring command_line;
  std::wstring directory;
  std::wstring program;  // which copy of the stand-in ran
};

// Copies `program` (the stand-in, or any file) into `folder` as the main application.
void install_main_application(const std::wstring& program, const std::wstring& folder);

// Appends `launch` as one line to the record in the current directory; false if it cannot.
bool append_to_launch_record(const Launch& launch);

// Complete lines of the record in `folder` (a line still being written is left out).
std::vector<Launch> read_launches(const std::wstring& folder);

// The record in `folder` once every start made so far has written its line, for use after
// the helper has ended: each start it made is then a process that exists, and the stand-in
// exits as soon as its line is written. So this waits until no program named like the main
// application runs, then reads. A stand-in is done within about 50 ms of its start;
// the bound only keeps one that hangs from hanging the caller.
inline constexpr unsigned kLaunchRecordLatestMs = 3000;
std::vector<Launch> read_launches_when_written(const std::wstring& folder);

// Ids of the running processes named like the main application; with a folder, only those
// whose program is the copy in that folder. Empty when the processes cannot be listed.
std::set<DWORD> running_stand_ins(const std::wstring& folder = L"");

// Ids of the running processes that `parent_id` started. Under Wine a process shows here as
// soon as it is made, before it has a name.
std::set<DWORD> running_children(DWORD parent_id);
// Whether a process has finished its start: it is given its process environment block then,
// and the call that is creating it (CreateProcess, and a shell call that opens it) returns
// only after that. Nothing when the process cannot be asked (it has ended).
std::optional<bool> start_finished(DWORD process_id);

// The program token of a command line (quotes removed), and the rest after the blanks that
// follow it: the parameters as the program's WinMain receives them.
std::wstring program_part(const std::wstring& command_line);
std::wstring argument_part(const std::wstring& command_line);

}  // namespace e2e

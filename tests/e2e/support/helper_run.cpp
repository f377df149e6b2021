/*
 * Starts the helper with CreateProcessW and watches it from outside. It polls for a visible
 * top-level window of a given class that belongs to its process, and waits for the process to
 * exit. Along the way it fixes wall-clock moments in milliseconds: the start, the last poll that
 * saw no window, the first poll that saw it, and the first observed exit. With WatchFiles::yes, a
 * FilesWatch baseline is taken before the first start, and files_written() compares against it.
 * Free functions list top-level windows through EnumWindows and read a window's class name and
 * text.
 */
#include "helper_run.h"

#include <stdexcept>

#include "launch_record.h"
#include "text.h"

namespace e2e {

std::optional<bool> thirty_two_bit_code_emulated() {
  wchar_t value[4] = L"";
  const DWORD length = GetEnvironmentVariableW(L"REINICIAR_32_BIT_EMULATED", value, 4);
  // Only exactly "0" or "1" counts. "10" gives length 2, and a value too long for the buffer gives
  // its needed size, so both yield nothing.
  if (length == 1 && (value[0] == L'0' || value[0] == L'1')) return value[0] == L'1';
  return std::nullopt;
}

// A FILETIME counts 100 ns units, 10,000 to a millisecond: 25,000,000 becomes 2,500 ms.
double filetime_ms(unsigned long long filetime) { return static_cast<double>(filetime) / 1e4; }

double filetime_ms(const FILETIME& filetime) {
  return filetime_ms((static_cast<unsigned long long>(filetime.dwHighDateTime) << 32) |
                     filetime.dwLowDateTime);
}

double now_ms() {
  FILETIME now;
  GetSystemTimePreciseAsFileTime(&now);
  return filetime_ms(now);
}

void sleep_until_ms(double moment_ms) {
  const double wait = moment_ms - now_ms();
  // A moment already past returns at once, and the fraction of a millisecond is dropped.
  if (wait > 0) Sleep(static_cast<DWORD>(wait));
}

HelperRun::HelperRun(const std::wstring& program, const std::wstring& working_folder,
                     const std::wstring& window_class, WatchFiles watch_files)
    : program_(program), working_folder_(working_folder), window_class_(window_class) {
  if (watch_files == WatchFiles::yes) {
    std::vector<std::wstring> folders = user_folders();
    folders.push_back(working_folder);
    // Everything before the last slash or backslash. A bare name with neither stays whole, because
    // substr(0, npos) keeps it all.
    folders.push_back(program.substr(0, program.find_last_of(L"\\/")));
    // The listing is taken before start(), so that it precedes anything the helper writes.
    // restart() keeps this same baseline.
    files_.emplace(folders);
  }
  start();
}

void HelperRun::start() {
  std::wstring command_line = L"\"" + program_ + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION created{};
  // 0 means not yet seen, and resetting keeps a restart's moments apart from the earlier run's.
  shown_ms_ = exited_ms_ = 0;
  started_ms_ = now_ms();
  // The window cannot show before the process starts: the earliest a show can be.
  hidden_until_ms_ = started_ms_;
  if (!CreateProcessW(program_.c_str(), command_line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                      working_folder_.c_str(), &startup, &created))
    throw std::runtime_error("cannot start " + narrow(program_) + ", error " +
                             std::to_string(GetLastError()));
  // Wrapping the thread handle closes it at the end of scope, so only the process handle is kept.
  ClassLib::ScopedHandle thread(created.hThread);
  process_.reset(created.hProcess);
  process_id_ = created.dwProcessId;
}

void HelperRun::restart() {
  // Status 99 marks a run that the test ended, not the helper.
  if (running()) terminate(99);
  start();
}

std::vector<std::wstring> HelperRun::files_written() const {
  if (!files_) return {};
  return files_->changes({working_folder_ + L"\\" + kLaunchRecordFile, working_folder_ + L"\\" + kStayMarkerFile});
}

HelperRun::~HelperRun() {
  if (running()) terminate(99);
}

void HelperRun::terminate(DWORD status) {
  TerminateProcess(process_.get(), status);
  // Waits at most 5 s and does not report whether the process is gone by then.
  WaitForSingleObject(process_.get(), 5000);
}

HWND HelperRun::look_for_window() {
  // FindWindowEx filters by class in the server: enumerating every window each millisecond
  // would load the wineserver that the starting program needs, and slow down its start.
  // Hidden until the poll began: the window may show while it runs.
  const double looked_ms = now_ms();
  HWND candidate = nullptr;
  // FindWindowExW continues after `candidate`, so the loop visits every top-level window of the
  // class until it finds one that is visible and belongs to this process.
  while ((candidate = FindWindowExW(nullptr, candidate, window_class_.c_str(), nullptr))) {
    DWORD owner = 0;
    GetWindowThreadProcessId(candidate, &owner);
    if (owner == process_id_ && IsWindowVisible(candidate)) {
      // Only the first sighting fixes shown_ms_, and later polls return the window without moving
      // it.
      if (shown_ms_ == 0) shown_ms_ = now_ms();
      return candidate;
    }
  }
  // The time taken before the search is kept, so a show seen by the next poll lies after it. Once
  // shown_ms_ is set, this moment no longer moves.
  if (shown_ms_ == 0) hidden_until_ms_ = looked_ms;
  return nullptr;
}

HWND HelperRun::wait_for_window(double timeout_ms) {
  const double deadline = now_ms() + timeout_ms;
  do {
    if (HWND window = look_for_window()) return window;
    Sleep(1);
  } while (now_ms() < deadline && running());
  return nullptr;
}

std::optional<DWORD> HelperRun::wait_for_exit(double timeout_ms) {
  // A timeout of 0 or less checks without waiting, and a fraction of a millisecond is dropped.
  const DWORD wait = timeout_ms <= 0 ? 0 : static_cast<DWORD>(timeout_ms);
  if (WaitForSingleObject(process_.get(), wait) != WAIT_OBJECT_0) return std::nullopt;
  // The first call that sees the exit fixes exited_ms_, so the moment is when the exit was
  // observed. Later calls keep it.
  if (exited_ms_ == 0) exited_ms_ = now_ms();
  DWORD status = 0;
  GetExitCodeProcess(process_.get(), &status);
  return status;
}

// Only a live process times out. A failed wait, as with no handle, counts as not running.
bool HelperRun::running() const { return WaitForSingleObject(process_.get(), 0) == WAIT_TIMEOUT; }

namespace {
struct WindowQuery {
  DWORD process_id;  // 0: every process
  bool visible_only;
  std::vector<HWND> found;
};

BOOL CALLBACK collect_window(HWND window, LPARAM query_address) {
  auto& query = *reinterpret_cast<WindowQuery*>(query_address);
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  if ((query.process_id == 0 || owner == query.process_id) && (!query.visible_only || IsWindowVisible(window)))
    query.found.push_back(window);
  // Returning TRUE keeps EnumWindows going over every top-level window.
  return TRUE;
}

std::vector<HWND> windows_found(DWORD process_id, bool visible_only) {
  WindowQuery query{process_id, visible_only, {}};
  // The query's address travels through LPARAM, and it stays valid because EnumWindows returns
  // before this frame ends.
  EnumWindows(collect_window, reinterpret_cast<LPARAM>(&query));
  return query.found;
}
}  // namespace

std::vector<HWND> visible_top_level_windows(DWORD process_id) { return windows_found(process_id, true); }

std::vector<HWND> top_level_windows(DWORD process_id) { return windows_found(process_id, false); }

std::wstring class_name_of(HWND window) {
  wchar_t name[256] = L"";
  // A longer name is cut at the buffer, and on failure the text stays empty.
  GetClassNameW(window, name, 256);
  return name;
}

std::wstring text_of(HWND window) {
  wchar_t text[512] = L"";
  GetWindowTextW(window, text, 512);
  return text;
}

}  // namespace e2e

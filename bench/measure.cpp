// Measuring probe: starts one program under the same Wine prefix, watches it from outside
// about every millisecond and prints what it saw as one line of key=value pairs.
//
//   measure --program=EXE --folder=DIR --window-class=NAME
//           [--request=close|dblclick --request-at=MS] [--timeout=MS]
//       Runs EXE with DIR as its working directory. Times are milliseconds on the
//       wall clock that every process of the prefix shares (GetSystemTimePreciseAsFileTime),
//       so they compare with the start time that the stand-in main application records.
//       With --request, sends a close request (the system's close command, as for Alt+F4)
//       or a real double-click on the window's own background MS after the start, or as
//       soon as the window shows if it is not shown yet then.
//
//   measure --shell-open=EXE
//       Opens EXE with "1" through the shell as the helper does and prints when the call
//       began and returned, so that the caller can tell how the shell call's return
//       relates to the start the opened program records.
#include <windows.h>
#include <psapi.h>
#include <shellapi.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include "Handles.h"

namespace {

unsigned long long as_number(const FILETIME& time) {
  return (static_cast<unsigned long long>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

double filetime_ms(const FILETIME& time) { return static_cast<double>(as_number(time)) / 1e4; }

double now_ms() {
  FILETIME now;
  GetSystemTimePreciseAsFileTime(&now);
  return filetime_ms(now);
}

// "--name=value" arguments; anything else is a usage error.
std::optional<std::map<std::wstring, std::wstring>> parse_options(int count, wchar_t** arguments) {
  std::map<std::wstring, std::wstring> options;
  for (int index = 1; index < count; ++index) {
    const std::wstring argument = arguments[index];
    const size_t equals = argument.find(L'=');
    if (argument.rfind(L"--", 0) != 0 || equals == std::wstring::npos) return std::nullopt;
    options[argument.substr(2, equals - 2)] = argument.substr(equals + 1);
  }
  return options;
}

// FindWindowEx filters by class in one call; EnumWindows each millisecond would load the
// wineserver that the starting program needs, and slow down what is measured.
HWND visible_window_of(DWORD process_id, const std::wstring& class_name) {
  HWND candidate = nullptr;
  while ((candidate = FindWindowExW(nullptr, candidate, class_name.c_str(), nullptr))) {
    DWORD owner = 0;
    GetWindowThreadProcessId(candidate, &owner);
    if (owner == process_id && IsWindowVisible(candidate)) return candidate;
  }
  return nullptr;
}

struct OtherWindowSearch {
  DWORD process_id;
  HWND splash;
  HWND found;
};

BOOL CALLBACK match_other_window(HWND window, LPARAM search_address) {
  auto& search = *reinterpret_cast<OtherWindowSearch*>(search_address);
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  if (owner != search.process_id || window == search.splash || !IsWindowVisible(window)) return TRUE;
  search.found = window;
  return FALSE;
}

// A visible top-level window of the process other than its splash: an error box or a
// dialog of the shell's.
HWND other_visible_window(DWORD process_id, HWND splash) {
  OtherWindowSearch search{process_id, splash, nullptr};
  EnumWindows(match_other_window, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

// One word for the key=value line: blanks become underscores, anything else not ASCII '?'.
std::string as_word(const std::wstring& text) {
  std::string word;
  for (wchar_t c : text) word += c == L' ' ? '_' : (c > 32 && c < 127 ? static_cast<char>(c) : '?');
  return word.empty() ? "-" : word;
}

// A point of the window's own background: inside its round region (a 300-pixel disc at
// the top left corner) and above the captions and the indicator.
constexpr POINT kBackgroundPoint = {150, 40};

void click_left(DWORD flag) {
  INPUT input{};
  input.type = INPUT_MOUSE;
  input.mi.dwFlags = flag;
  SendInput(1, &input, sizeof input);
}

// A real double-click: the pointer moves there and the button goes down and up twice,
// well within the double-click time.
bool double_click_background(HWND window) {
  RECT frame;
  if (!GetWindowRect(window, &frame)) return false;
  if (ChildWindowFromPointEx(window, kBackgroundPoint, CWP_SKIPINVISIBLE) != window) return false;
  SetCursorPos(frame.left + kBackgroundPoint.x, frame.top + kBackgroundPoint.y);
  Sleep(20);
  for (int click = 0; click < 2; ++click) {
    click_left(MOUSEEVENTF_LEFTDOWN);
    Sleep(30);
    click_left(MOUSEEVENTF_LEFTUP);
    if (click == 0) Sleep(80);
  }
  return true;
}

struct Observation {
  double start = 0;       // just before CreateProcess
  double created = 0;     // the process's creation time
  double shown = -1;      // first poll that found the window visible
  int first_alpha = -1;   // opacity at that poll
  double full_alpha = -1; // first poll that read opacity 255
  double exit_seen = -1;  // the process handle signalled
  double exited = -1;     // the process's exit time as the system records it
  double request = -1;    // moment the request was sent
  bool request_sent = false;  // tried: with request -1 it could not be sent
  double cpu_running = 0;  // last user + kernel time read while it ran
  double cpu_after = 0;    // the same read after the exit (0 where the system forgets it)
  double other_window = -1;      // first poll that saw another visible window
  std::wstring other_window_text;  // its title
  SIZE_T peak_working_set = 0;
  SIZE_T peak_pagefile = 0;
  DWORD status = 0;
  bool timed_out = false;
};

double cpu_ms(HANDLE process) {
  FILETIME created, exited, kernel, user;
  if (!GetProcessTimes(process, &created, &exited, &kernel, &user)) return 0;
  return (filetime_ms(kernel) + filetime_ms(user));
}

void read_memory(HANDLE process, Observation& seen) {
  PROCESS_MEMORY_COUNTERS counters{};
  counters.cb = sizeof counters;
  if (!GetProcessMemoryInfo(process, &counters, sizeof counters)) return;
  seen.peak_working_set = std::max(seen.peak_working_set, counters.PeakWorkingSetSize);
  seen.peak_pagefile = std::max(seen.peak_pagefile, counters.PeakPagefileUsage);
}

int run_and_watch(const std::map<std::wstring, std::wstring>& options) {
  const auto option = [&](const wchar_t* name, const wchar_t* fallback) {
    const auto found = options.find(name);
    return found == options.end() ? std::wstring(fallback) : found->second;
  };
  const std::wstring program = option(L"program", L"");
  const std::wstring folder = option(L"folder", L"");
  const std::wstring class_name = option(L"window-class", L"");
  const std::wstring request = option(L"request", L"");
  const double request_at = _wtof(option(L"request-at", L"0").c_str());
  const double timeout = _wtof(option(L"timeout", L"20000").c_str());
  if (program.empty() || folder.empty() || class_name.empty() ||
      !(request.empty() || request == L"close" || request == L"dblclick")) {
    std::fprintf(stderr, "measure: missing or unknown option\n");
    return 2;
  }

  Observation seen;
  std::wstring command_line = L"\"" + program + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION created{};
  seen.start = now_ms();
  if (!CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                      folder.c_str(), &startup, &created)) {
    std::fprintf(stderr, "measure: cannot start the program, error %lu\n", GetLastError());
    return 2;
  }
  const ClassLib::ScopedHandle process(created.hProcess);
  const ClassLib::ScopedHandle thread(created.hThread);

  HWND window = nullptr;
  double last_sample = 0;
  for (;;) {
    // Every millisecond while the show and the fade are watched, then every 10 ms.
    const DWORD poll_ms = window && seen.full_alpha >= 0 ? 10 : 1;
    // Waiting on the process itself: its end is seen at once, not at the next poll.
    if (WaitForSingleObject(process.get(), poll_ms) == WAIT_OBJECT_0) {
      seen.exit_seen = now_ms();
      break;
    }
    const double now = now_ms();
    if (now - seen.start > timeout) {
      seen.timed_out = true;
      TerminateProcess(process.get(), 99);
      WaitForSingleObject(process.get(), 5000);
      break;
    }
    if (!window && (window = visible_window_of(created.dwProcessId, class_name))) {
      seen.shown = now_ms();
      BYTE alpha = 0;
      DWORD flags = 0;
      if (GetLayeredWindowAttributes(window, nullptr, &alpha, &flags)) seen.first_alpha = alpha;
    }
    if (window && seen.full_alpha < 0) {
      BYTE alpha = 0;
      DWORD flags = 0;
      if (GetLayeredWindowAttributes(window, nullptr, &alpha, &flags) && alpha == 255)
        seen.full_alpha = now_ms();
    }
    if (window && !request.empty() && !seen.request_sent && now - seen.start >= request_at) {
      seen.request_sent = true;
      seen.request = now_ms();
      if (request == L"close")
        PostMessageW(window, WM_SYSCOMMAND, SC_CLOSE, 0);
      else if (!double_click_background(window))
        seen.request = -1;  // the window went away or is not where it should be
    }
    // The rest every 10 ms: the memory peak is kept by the system, and the whole-window
    // enumeration is too heavy to repeat each millisecond.
    if (now - last_sample < 10) continue;
    last_sample = now;
    if (window && seen.other_window < 0) {
      if (const HWND other = other_visible_window(created.dwProcessId, window)) {
        seen.other_window = now_ms();
        wchar_t title[256] = L"";
        GetWindowTextW(other, title, 256);
        seen.other_window_text = title;
      }
    }
    read_memory(process.get(), seen);
    seen.cpu_running = std::max(seen.cpu_running, cpu_ms(process.get()));
  }

  FILETIME creation, exit, kernel, user;
  if (GetProcessTimes(process.get(), &creation, &exit, &kernel, &user)) {
    seen.created = filetime_ms(creation);
    if (as_number(exit) != 0) seen.exited = filetime_ms(exit);
    seen.cpu_after = filetime_ms(kernel) + filetime_ms(user);
  }
  GetExitCodeProcess(process.get(), &seen.status);

  std::printf(
      "status=%lu timed_out=%d start=%.3f created=%.3f shown=%.3f first_alpha=%d "
      "full_alpha=%.3f exit_seen=%.3f exited=%.3f request_sent=%d request=%.3f cpu_running=%.3f "
      "cpu_after=%.3f peak_working_set=%llu peak_pagefile=%llu other_window=%.3f "
      "other_window_text=%s\n",
      seen.status, seen.timed_out ? 1 : 0, seen.start, seen.created, seen.shown,
      seen.first_alpha, seen.full_alpha, seen.exit_seen, seen.exited, seen.request_sent ? 1 : 0,
      seen.request,
      seen.cpu_running, seen.cpu_after, static_cast<unsigned long long>(seen.peak_working_set),
      static_cast<unsigned long long>(seen.peak_pagefile), seen.other_window,
      as_word(seen.other_window_text).c_str());
  return 0;
}

SIZE_T private_bytes() {
  PROCESS_MEMORY_COUNTERS counters{};
  counters.cb = sizeof counters;
  return GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters) ? counters.PagefileUsage
                                                                               : 0;
}

int open_through_shell(const std::wstring& program) {
  const SIZE_T private_before = private_bytes();
  const double began = now_ms();
  const auto result = reinterpret_cast<INT_PTR>(
      ShellExecuteW(nullptr, L"open", program.c_str(), L"1", nullptr, SW_SHOW));
  const double returned = now_ms();
  // What the shell call itself costs in private memory, for the benchmark's memory figures.
  std::printf("shell_result=%lld call_began=%.3f call_returned=%.3f private_before=%llu "
              "private_after=%llu\n",
              static_cast<long long>(result), began, returned,
              static_cast<unsigned long long>(private_before),
              static_cast<unsigned long long>(private_bytes()));
  return 0;
}

}  // namespace

int wmain(int count, wchar_t** arguments) {
  const auto options = parse_options(count, arguments);
  if (!options) {
    std::fprintf(stderr, "measure: arguments are --name=value\n");
    return 2;
  }
  if (const auto shell = options->find(L"shell-open"); shell != options->end())
    return open_through_shell(shell->second);
  return run_and_watch(*options);
}

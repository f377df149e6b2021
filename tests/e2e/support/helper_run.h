// One run of the helper program, watched from outside as a user's desktop would see it.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

#include "Handles.h"
#include "files.h"

namespace e2e {

// Milliseconds on the wall clock that every process of the prefix shares
// (the stand-in records its start on the same clock).
double now_ms();
double filetime_ms(unsigned long long filetime);
double filetime_ms(const FILETIME& filetime);
void sleep_until_ms(double moment_ms);

// Whether 32-bit programs run under qemu's emulator on this machine, as scripts/wine-run says
// (REINICIAR_32_BIT_EMULATED, 1 or 0); nothing when the environment does not say. Only there
// do the bounds that emulation needs apply, and only there can the emulator crash by itself.
std::optional<bool> thirty_two_bit_code_emulated();

// The window class of the helper's splash.
inline constexpr wchar_t kSplashWindowClass[] = L"TFrmPrincipal";

// Whether a run lists the folders the helper could write to before it starts (files_written()).
enum class WatchFiles { no, yes };

class HelperRun {
 public:
  // Starts `program` with `working_folder` as its current directory and no arguments; its
  // window is the visible top-level window of class `window_class` that it shows.
  HelperRun(const std::wstring& program, const std::wstring& working_folder,
            const std::wstring& window_class = kSplashWindowClass, WatchFiles watch_files = WatchFiles::no);
  // Ends the helper if a test left it running, so no run disturbs the next one.
  ~HelperRun();
  HelperRun(const HelperRun&) = delete;
  HelperRun& operator=(const HelperRun&) = delete;

  // Ends this run's process and starts the program again, as at the making: a run whose show
  // was seen too late to time it by is done again. Its moments start afresh; the files are
  // still compared with the listing before the first start.
  void restart();

  // Polls every millisecond until the window is visible; null if it is not within
  // `timeout_ms`. The first success fixes the show moment, which lies between
  // hidden_until_ms() (the last poll that saw no visible window, or the start when the first
  // poll saw it) and shown_ms().
  HWND wait_for_window(double timeout_ms = 10000);
  // One poll of wait_for_window: the window once it has been seen visible, else null.
  HWND look_for_window();
  // The exit status, or nothing if the helper still runs after `timeout_ms`.
  std::optional<DWORD> wait_for_exit(double timeout_ms);
  bool running() const;
  // Ends the process now with `status` and waits for it to be gone.
  void terminate(DWORD status);

  HANDLE process() const { return process_.get(); }
  DWORD process_id() const { return process_id_; }
  double started_ms() const { return started_ms_; }
  double hidden_until_ms() const { return hidden_until_ms_; }
  double shown_ms() const { return shown_ms_; }
  double exited_ms() const { return exited_ms_; }
  // How closely the show was seen: shown_ms() - hidden_until_ms().
  double show_bracket_ms() const { return shown_ms_ - hidden_until_ms_; }

  // With WatchFiles::yes: what changed, since before the first start, in the working folder,
  // the program's own folder and the user's folders (user_folders()), one line each (see
  // FilesWatch::changes). Allowed: what the stand-in main application writes, its record in the
  // working folder, and the marker that keeps it running (launch_record.h), which the test
  // makes and removes. Empty when not watched.
  std::vector<std::wstring> files_written() const;

 private:
  void start();

  std::wstring program_, working_folder_;
  std::optional<FilesWatch> files_;
  ClassLib::ScopedHandle process_;
  DWORD process_id_ = 0;
  std::wstring window_class_;
  double started_ms_ = 0;
  double hidden_until_ms_ = 0;
  double shown_ms_ = 0;
  double exited_ms_ = 0;
};

// Visible top-level windows of a process, or of every process when `process_id` is 0.
std::vector<HWND> visible_top_level_windows(DWORD process_id = 0);
// Top-level windows of a process, hidden ones too (message-only windows are none of them).
std::vector<HWND> top_level_windows(DWORD process_id);

std::wstring class_name_of(HWND window);
std::wstring text_of(HWND window);

}  // namespace e2e

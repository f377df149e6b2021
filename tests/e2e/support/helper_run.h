// One run of the helper program, watched from outside as a user's desktop would see it.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

#include "Handles.h"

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

class HelperRun {
 public:
  // Starts `program` with `working_folder` as its current directory and no arguments; its
  // window is the visible top-level window of class `window_class` that it shows.
  HelperRun(const std::wstring& program, const std::wstring& working_folder,
            const std::wstring& window_class = kSplashWindowClass);
  // Ends the helper if a test left it running, so no run disturbs the next one.
  ~HelperRun();
  HelperRun(const HelperRun&) = delete;
  HelperRun& operator=(const HelperRun&) = delete;

  // Polls every millisecond until the window is visible; null if it is not within
  // `timeout_ms`. The first success fixes the show moment, which lies between
  // hidden_until_ms() (the last poll that saw no visible window) and shown_ms().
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

 private:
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

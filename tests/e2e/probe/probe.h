// What the end-to-end tests share: where the programs are, the folders they run in, and the
// time limits that allow for Wine's timer slack.
#pragma once

#include <gtest/gtest.h>
#include <windows.h>

#include <functional>
#include <iostream>
#include <ostream>
#include <string>
#include <vector>

#include "files.h"
#include "helper_run.h"
#include "launch_record.h"
#include "text.h"

namespace e2e {

struct ProbeConfig {
  std::wstring helper;         // Reiniciar.exe under test
  std::wstring stand_in;       // the stand-in main application
  std::wstring planted_library;  // a library that records its loads, of the helper's architecture
  std::wstring planted_control;  // loads a planted copy by its bare name, of the same architecture
  // The helper is a 32-bit program and this machine runs 32-bit code under qemu's emulator
  // (scripts/wine-run says so in REINICIAR_32_BIT_EMULATED). A bound that only the emulation
  // needs is loosened there alone.
  bool helper_emulated = false;
};
const ProbeConfig& probe_config();

// Table cases show as their name in failure messages.
template <typename Case>
  requires requires(const Case& c) { c.name; }
void PrintTo(const Case& c, std::ostream* out) {
  *out << c.name;
}

// The show is judged between the two looks around it (HelperRun::hidden_until_ms, shown_ms), and
// every moment timed from the show is widened by their distance: a run whose show was seen only
// between looks further apart than this is run again, at most kShowRuns runs in all. Measured
// (2026-12-15, 2 cores, 107 shows of each build, the 32-bit one emulated): 1.4 to 10.1 ms.
inline constexpr double kShowBracketMs = 20;
inline constexpr int kShowRuns = 3;

// Waits for the splash of `helper` and sets `window`, the show seen closely enough to time the
// run by: a run whose show was seen later (a busy machine kept the probe from looking) is ended
// then, before anything of it is judged, and started again; `restarted` is told of each new
// process, and may refuse it. Fails when no run's splash showed, or none was seen closely,
// naming the widths.
inline testing::AssertionResult splash_shown(HelperRun& helper, HWND& window,
                                             const std::function<bool(HANDLE)>& restarted = {}) {
  std::string widths;
  for (int run = 1;; ++run) {
    window = helper.wait_for_window();
    if (!window) return testing::AssertionFailure() << "the splash window never showed";
    const double width = helper.show_bracket_ms();
    std::cout << "(the show seen between looks " << width << " ms apart)" << std::endl;
    if (width <= kShowBracketMs) return testing::AssertionSuccess();
    widths += (widths.empty() ? "" : ", ") + std::to_string(width) + " ms";
    window = nullptr;
    if (run == kShowRuns)
      return testing::AssertionFailure() << "the show was seen too loosely to time the run by in all " << kShowRuns
                                         << " runs: between looks " << widths << " apart (at most "
                                         << kShowBracketMs << " ms)";
    std::cout << "(run " << run << ": the show seen too loosely, " << width << " ms; run again)" << std::endl;
    helper.restart();
    if (restarted && !restarted(helper.process()))
      return testing::AssertionFailure() << "the helper started again could not be watched";
  }
}

// The relaunch is due 5000 ms after the first show; Wine's timers run a little late.
inline constexpr double kRelaunchEarliestMs = 4900;
inline constexpr double kRelaunchLatestMs = 5700;
// "At once" for an ending the user asked for, and for the exit after the relaunch.
inline constexpr double kPromptExitMs = 500;
inline constexpr double kExitAfterLaunchMs = 1000;
// "At once" for the splash: a user sees nothing of it after this.
inline constexpr double kSplashGoneMs = 100;
// Where nothing may appear there is no event to wait for: a window that something the helper
// started would show is on screen within this.
inline constexpr DWORD kNoNewWindowWaitMs = 500;

// A run of the helper as the probe makes it: the folders it could write to are listed before its
// start, and compared once it is gone: it writes no file (HelperRun::files_written). Every test
// that runs the helper runs it so, so that every ending (the relaunch, nothing to launch, a
// double-click, a close, the session's end) is watched.
class ProbeRun : public HelperRun {
 public:
  ProbeRun(const std::wstring& program, const std::wstring& working_folder)
      : HelperRun(program, working_folder, kSplashWindowClass, WatchFiles::yes) {}
  ~ProbeRun() {
    if (running()) terminate(99);
    const std::vector<std::wstring> written = files_written();
    std::string lines;
    for (const std::wstring& line : written) lines += "\n  " + narrow(line);
    EXPECT_TRUE(written.empty()) << "the helper wrote, changed or removed files:" << lines;
  }
};

// Puts the stand-in into `folder` under the main application's name.
inline void install_stand_in(const std::wstring& folder) {
  install_main_application(probe_config().stand_in, folder);
}

// Whether `moment_ms` (a launch or an exit) can have come 4900..5700 ms after the show, which
// the probe only knows to lie between two of its polls.
inline testing::AssertionResult about_five_seconds_after_show(double hidden_until_ms, double shown_ms,
                                                              double moment_ms) {
  if (shown_ms - hidden_until_ms > kShowBracketMs)
    return testing::AssertionFailure() << "the show was seen only between looks " << shown_ms - hidden_until_ms
                                       << " ms apart (at most " << kShowBracketMs << "): too loosely to time from";
  const double least = moment_ms - shown_ms;
  const double most = moment_ms - hidden_until_ms;
  if (most >= kRelaunchEarliestMs && least <= kRelaunchLatestMs)
    return testing::AssertionSuccess();
  return testing::AssertionFailure() << "came " << least << ".." << most
                                     << " ms after the show, not " << kRelaunchEarliestMs
                                     << ".." << kRelaunchLatestMs;
}
inline testing::AssertionResult about_five_seconds_after_show(const HelperRun& helper, double moment_ms) {
  return about_five_seconds_after_show(helper.hidden_until_ms(), helper.shown_ms(), moment_ms);
}

// The shell call's start of the main application (the moment the hold records, before any of the
// new process's Windows code runs) comes 5000 ms after the show: the five-second timer is armed
// just before the show (the probe can see the show a little late on a busy machine), its tick
// comes a little late under Wine, then the worker makes the call. Measured where 32-bit code runs
// natively (2026-12-14, 2 cores busy with other work, 25 runs of each build): 4977 to 5053 ms
// (x86_64), 4978 to 5081 ms (i686). A relaunch 200 ms late fails most rows, not all: planted
// the same day, every x86_64 row failed and 2 of 3 i686 rows (the third was seen at 5148 ms,
// the probe having seen the show late).
inline constexpr double kShellCallEarliestMs = 4950;
inline constexpr double kShellCallLatestMs = 5150;
// Where the 32-bit helper is emulated, its worker and its shell call run slower: about 100 ms
// more allowed (measured there 2026-12-15, 9 runs: 5054 to 5098 ms).
inline constexpr double kShellCallLatestEmulatedMs = 5250;
inline testing::AssertionResult shell_call_on_time(const HelperRun& helper, double call_ms) {
  if (helper.show_bracket_ms() > kShowBracketMs)
    return testing::AssertionFailure() << "the show was seen only between looks " << helper.show_bracket_ms()
                                       << " ms apart (at most " << kShowBracketMs << "): too loosely to time from";
  const double least = call_ms - helper.shown_ms();
  const double most = call_ms - helper.hidden_until_ms();
  const double latest = probe_config().helper_emulated ? kShellCallLatestEmulatedMs : kShellCallLatestMs;
  if (most >= kShellCallEarliestMs && least <= latest) return testing::AssertionSuccess();
  return testing::AssertionFailure() << "the shell call started the main application " << least << ".." << most
                                     << " ms after the show, not " << kShellCallEarliestMs << ".." << latest;
}

// The starts recorded in `folder`, read once the helper has ended and every start it made has
// written its record (the helper does not wait for them). Where no start is expected there is
// nothing to wait for, and it returns at once.
inline std::vector<Launch> launches_after_exit(const std::wstring& folder) {
  return read_launches_when_written(folder);
}

// Whether `window` goes (is destroyed or hidden) within `timeout_ms`, looked at every millisecond.
inline bool splash_goes_within(HWND window, double timeout_ms) {
  for (const double give_up = now_ms() + timeout_ms;; Sleep(1)) {
    if (!IsWindow(window) || !IsWindowVisible(window)) return true;
    if (now_ms() > give_up) return false;
  }
}

// Asks the helper to close (as the taskbar's Close does) and waits for it to end.
inline void close_helper(HelperRun& helper, HWND window) {
  PostMessageW(window, WM_SYSCOMMAND, SC_CLOSE, 0);
  helper.wait_for_exit(3000);
}

}  // namespace e2e

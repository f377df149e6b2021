/*
 * Follows one helper run to its end and records what it showed. watch loops: it waits on the
 * process for 1 ms, or 10 ms once the window is fully opaque, stops at exit or at the timeout,
 * finds the window once, sends at most one close or double-click request, and every 10 ms samples
 * other windows, memory and CPU. After the loop, the process's own times and exit code complete
 * the RunObservation.
 */
#include "watch.h"

#include <psapi.h>

#include <algorithm>

#include "screen.h"

namespace e2e {

namespace {

double cpu_ms(HANDLE process) {
  FILETIME created, exited, kernel, user;
  if (!GetProcessTimes(process, &created, &exited, &kernel, &user)) return 0;
  // Kernel and user times are durations; a failed query counts as 0.
  return filetime_ms(kernel) + filetime_ms(user);
}

void read_memory(HANDLE process, RunObservation& seen) {
  PROCESS_MEMORY_COUNTERS counters{};
  counters.cb = sizeof counters;
  if (!GetProcessMemoryInfo(process, &counters, sizeof counters)) return;
  // std::max keeps the highest figure seen across samples, and a failed read leaves earlier
  // figures as they were.
  seen.peak_working_set = std::max(seen.peak_working_set, counters.PeakWorkingSetSize);
  seen.peak_pagefile = std::max(seen.peak_pagefile, counters.PeakPagefileUsage);
}

std::optional<int> opacity(HWND window) {
  BYTE alpha = 0;
  DWORD flags = 0;
  // Nothing when the window has no layered attributes to report.
  if (!GetLayeredWindowAttributes(window, nullptr, &alpha, &flags)) return std::nullopt;
  return alpha;
}

void send_request(HWND window, const WatchOptions& options, RunObservation& seen) {
  // request_sent is set even when no click is made, so a request is tried once; a cleared request
  // marks one that failed.
  seen.request_sent = true;
  seen.request = now_ms();
  if (options.request == WatchOptions::Request::close) {
    // Posted, not sent, so the loop never waits on the helper's handling of it.
    PostMessageW(window, WM_SYSCOMMAND, SC_CLOSE, 0);
  } else if (!double_click_on_background(window)) {
    seen.request.reset();  // the window went away or is not where it should be
  }
}

}  // namespace

RunObservation watch(HelperRun& run, const WatchOptions& options) {
  RunObservation seen;
  seen.start = run.started_ms();
  HWND window = nullptr;
  double last_sample = 0;
  for (;;) {
    // Polls every 1 ms until full opacity, so the window's appearance and fade are timed closely.
    const DWORD poll_ms = window && seen.full_alpha ? 10 : 1;
    // Waiting on the process itself: its end is seen at once, not at the next poll.
    if (run.wait_for_exit(poll_ms)) {
      seen.exit_seen = run.exited_ms();
      break;
    }
    const double now = now_ms();
    if (now - seen.start > options.timeout_ms) {
      seen.timed_out = true;
      // Ending with kTimedOutStatus marks a timed-out run in the exit status read below.
      run.terminate(kTimedOutStatus);
      break;
    }
    // The assignment inside the condition means the window is looked for only until found, and its
    // first sightings are recorded once.
    if (!window && (window = run.look_for_window())) {
      seen.shown = run.shown_ms();
      seen.hidden_until = run.hidden_until_ms();
      seen.first_alpha = opacity(window);
    }
    // opacity() yields an optional, and an empty one never equals 255.
    if (window && !seen.full_alpha && opacity(window) == 255) seen.full_alpha = now_ms();
    if (window && options.request != WatchOptions::Request::none && !seen.request_sent &&
        now - seen.start >= options.request_at_ms)
      send_request(window, options, seen);
    // The rest every 10 ms: the memory peak is kept by the system, and enumerating every
    // window is too heavy to repeat each millisecond.
    if (now - last_sample < 10) continue;
    last_sample = now;
    if (window && !seen.other_window) {
      // Records only the first visible top-level window of the process other than the one found.
      for (HWND other : visible_top_level_windows(run.process_id())) {
        if (other == window) continue;
        seen.other_window = now_ms();
        seen.other_window_text = text_of(other);
        break;
      }
    }
    read_memory(run.process(), seen);
    seen.cpu_running = std::max(seen.cpu_running, cpu_ms(run.process()));
  }

  FILETIME creation, exit, kernel, user;
  if (GetProcessTimes(run.process(), &creation, &exit, &kernel, &user)) {
    seen.created = filetime_ms(creation);
    // A zero exit time, as for a process still running, leaves exited empty.
    if (exit.dwHighDateTime != 0 || exit.dwLowDateTime != 0) seen.exited = filetime_ms(exit);
    seen.cpu_after = filetime_ms(kernel) + filetime_ms(user);
  }
  // For a process still running, the status reads STILL_ACTIVE.
  GetExitCodeProcess(run.process(), &seen.status);
  return seen;
}

}  // namespace e2e

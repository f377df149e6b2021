// One run of a program watched from start to end, as the benchmark, the soak and the fault
// run need it: when its window shows and becomes opaque, other windows it shows, its CPU
// time and memory, its end; optionally a close request or a double-click at a chosen moment.
#pragma once

#include <windows.h>

#include <optional>
#include <string>

#include "helper_run.h"

namespace e2e {

struct WatchOptions {
  enum class Request { none, close, double_click };
  // A close request (the system's close command, as for Alt+F4) or a real double-click on the
  // window's background, sent `request_at_ms` after the start, or as soon as the window
  // shows if it is not shown yet then.
  Request request = Request::none;
  double request_at_ms = 0;
  // A program still running this long after its start is ended with kTimedOutStatus.
  double timeout_ms = 20000;
};

inline constexpr DWORD kTimedOutStatus = 99;

// Moments are milliseconds on the clock of now_ms(); empty when not seen.
struct RunObservation {
  DWORD status = 0;
  bool timed_out = false;
  double start = 0;                    // just before CreateProcess
  double created = 0;                  // the process's creation time
  std::optional<double> hidden_until;  // the last poll that saw no visible window
  std::optional<double> shown;         // the first poll that saw it visible
  std::optional<int> first_alpha;      // its opacity at that poll
  std::optional<double> full_alpha;    // the first poll that read opacity 255
  std::optional<double> exit_seen;     // the process handle signalled
  std::optional<double> exited;        // the exit time as the system records it
  bool request_sent = false;           // tried; with no `request` moment it could not be sent
  std::optional<double> request;       // the moment the request was sent
  double cpu_running = 0;              // user + kernel time last read while it ran
  double cpu_after = 0;                // the same read after the exit (0 where it is forgotten)
  SIZE_T peak_working_set = 0;
  SIZE_T peak_pagefile = 0;
  std::optional<double> other_window;  // the first poll that saw another visible window of it
  std::wstring other_window_text;      // that window's title
};

// Watches `run` until it ends: every millisecond while the show and the fade are watched,
// then every 10 ms.
RunObservation watch(HelperRun& run, const WatchOptions& options);

}  // namespace e2e

// The endings a user can act on, for every call of a full run that fails, by where it failed:
//  - at start-up (before the loop): the standard box and status 1, the splash never shown;
//  - in the timeline (the loop, before the relaunch has opened anything): the box, with the
//    splash staying until it is closed, or the job done with nothing visible lost;
//  - on the worker before the shell call has opened the main application: the job done, or
//    an end by itself when nothing could be opened;
//  - once the shell call has opened the main application: only the helper's own end. No
//    splash may stay over the started main application, with a box or without;
//  - during the shell call, held open while the splash is closed: the splash goes at once, the
//    helper waits until the call has returned, the main application starts once and the
//    helper ends with status 0 (the rows say whether a box may come first). An end that does
//    not wait for the call, whatever failed, matches no row.
// Reviewed data: one row per call and place, the first that matches applies. A place that no
// row covers fails the loop, so a new call or a new place is reviewed before it passes.
#include "AllowedEndings.h"

#include <iterator>

namespace Faults {
namespace {

const AllowedEnding kAllowedEndings[] = {
    // --- Only the helper's own end once the main application has been opened ----------------
    {"operator new", AfterTheOpening, "", Relaunched},
    // The wake-up, in a queue that stays full: the close the worker falls back on is sent.
    {"PostMessageW", AfterTheOpening, "", Relaunched},
    {"KillTimer", AfterTheOpening, "", Relaunched},     // the forms go: a timer left ticks for nobody
    {"CreateEventW", AfterTheOpening, "", Relaunched},  // the hand-over's

    // --- During the shell call, with the splash closed meanwhile: the helper still waits ---------
    {"KillTimer", DuringTheCall, "", Relaunched},    // the forms go at the close
    {"GetMessageW", DuringTheCall, "", Relaunched},  // the loop ends before the close: the end waits
    {"operator new", DuringTheCall, "", BoxThenRelaunched},  // a paint or a tick's: the box first

    // --- Timers -------------------------------------------------------------------------------
    // Timer1, armed as the splash shows: the box, and the splash stays (no relaunch).
    {"SetTimer", AtStartUp, "5000 ms", BoxSplashStays},
    // The fade, blink and indicator timers, and the main thread's hidden window: the box and status 1.
    {"SetTimer", AtStartUp, "", StartUpBox},
    // A timer that cannot be killed ticks on for nobody: its id is never used again.
    {"KillTimer", InTheTimeline, "", Relaunched},

    // --- The application's, the timers' and the splash's windows ---------------------------------
    {"RegisterClassExW", AtStartUp, "", StartUpBox},  // its window cannot be made
    {"CreateWindowExW", AtStartUp, "", StartUpBox},
    {"LoadCursorW", AtStartUp, "", Relaunched},  // the default arrow
    {"OleInitialize", AtStartUp, "", Relaunched},
    // The entry's mitigations: without one the program goes on as before.
    {"SetProcessMitigationPolicy", AtStartUp, "", Relaunched},
    {"SetProcessDEPPolicy", AtStartUp, "", Relaunched},
    // The loop cannot take a message: it ends, and with it the helper, before the relaunch.
    {"GetMessageW", InTheTimeline, "", EndedByItself},

    // --- The relaunch on the main thread: the five-second timer's tick ---------------------------
    // No full name: counted as missing, never handed to the shell bare.
    {"GetFullPathNameW", InTheTimeline, "", EndedByItself},
    // Unreadable for another reason than "not there": the directory listing finds the file
    // (FindFirstFileW, FindClose and CreateFileW, the file tests' ways for odd files, are not on
    // a full run: their failures are the file tests' unit tests).
    {"GetFileAttributesW", InTheTimeline, "", Relaunched},
    // The end's wait for the shell call: without its event nothing is started, as without a thread.
    {"CreateEventW", InTheTimeline, "", BoxSplashStays},
    {"CreateThread", InTheTimeline, "", BoxSplashStays},
    {"ResumeThread", InTheTimeline, "", BoxSplashStays},

    // --- The worker -------------------------------------------------------------------------------
    {"CoInitializeEx", OnTheWorker, "", Relaunched},
    {"ShellExecuteW", OnTheWorker, "", EndedByItself},  // whatever the shell makes of it, the helper ends

    // --- Memory -------------------------------------------------------------------------------------
    // At start-up: the box and status 1, the splash never shown. For the relaunch (Timer1's tick):
    // the box, and the splash stays, blinking, with nothing started. Elsewhere in the timeline, or
    // in a handler once the splash was shown (a paint, a tick): the box, and the job goes on, the
    // relaunch too, which may come while the box is up: the helper's end then takes the box away.
    {"operator new", AtStartUp, "once shown", BoxThenRelaunched | BoxGoneWithTheRelaunch},
    {"operator new", AtStartUp, "", StartUpBox},
    {"operator new", InTheTimeline, "for the relaunch", BoxSplashStays},
    {"operator new", InTheTimeline, "", BoxThenRelaunched | BoxGoneWithTheRelaunch},

    // --- What the splash looks like: a frame or a look lost, the job done, wherever it fails ----------
    {"IsThemeActive", kAnywhere, "", Relaunched},  // no visual styles: as with them off
    {"IsAppThemed", kAnywhere, "", Relaunched},
    {"AlphaBlend", kAnywhere, "", Relaunched},
    {"GetDpiForMonitor", kAnywhere, "", Relaunched},  // scales nothing
    {"GetSystemMetrics", kAnywhere, "", Relaunched},
    {"GetWindowRect", kAnywhere, "", Relaunched},
    {"SetWindowPos", kAnywhere, "", Relaunched},
    {"SetLayeredWindowAttributes", kAnywhere, "", Relaunched},
    {"CreateEllipticRgn", kAnywhere, "", Relaunched},  // the window stays rectangular
    {"SetWindowRgn", kAnywhere, "", Relaunched},
    {"InvalidateRect", kAnywhere, "", Relaunched},
    {"BeginPaint", kAnywhere, "", Relaunched},
    {"GetDCEx", kAnywhere, "", Relaunched},
    {"CreateFontW", kAnywhere, "", Relaunched},  // the system's font
    {"CreateSolidBrush", kAnywhere, "", Relaunched},
    {"CreateDIBSection", kAnywhere, "", Relaunched},
    {"CreateCompatibleDC", kAnywhere, "", Relaunched},
};

// Reviewed: the entries that a full run (the main application in place, a plain form) never
// calls, on both builds or on the 64-bit one only.
struct NotCalled {
  const char* call;
  bool onWin32Too;
};
const NotCalled kNotOnAFullRun[] = {
    {"FindFirstFileW", true}, {"FindClose", true}, {"CreateFileW", true},  // the file tests' ways for odd files
    {"MessageBoxW", true},                 // the box: only on the ways that report an error
    {"DrawThemeParentBackground", true},   // panels over a parent that is not one colour
    {"SetProcessDEPPolicy", false},        // asked on 32-bit only
};

}  // namespace

bool NotOnAFullRun(const std::string& call, bool win32) {
  for (const NotCalled& entry : kNotOnAFullRun)
    if (call == entry.call) return entry.onWin32Too || !win32;
  return false;
}

std::span<const AllowedEnding> AllowedEndings() { return kAllowedEndings; }

std::string Describe(const AllowedEnding& row) {
  std::string text = row.call;
  for (unsigned bit = 1; bit <= kAnywhere; bit <<= 1)
    if (row.places & bit) text += std::string(" ") + Describe(static_cast<Place>(bit));
  if (*row.detail) text += std::string(" (") + row.detail + ")";
  return text;
}

const AllowedEnding* AllowedFor(const std::string& call, Place place, const std::string& detail) {
  for (const AllowedEnding& row : kAllowedEndings) {
    if (call == row.call && (row.places & place) && (*row.detail == '\0' || detail == row.detail)) return &row;
  }
  return nullptr;
}

}  // namespace Faults

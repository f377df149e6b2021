// What the fault loop speaks of: where in a run a call is made, how a run can end, and how a
// call is made to fail. Shared by the table of allowed endings, the seam's shim, the child
// runner and the judge.
#pragma once

namespace Faults {

// Where a call was made: the phase of the run and the thread.
enum Place : unsigned {
  AtStartUp = 1u << 0,       // on the main thread, before the message loop takes its first message
  InTheTimeline = 1u << 1,   // on the main thread, in the loop, before the shell opened the main application
  OnTheWorker = 1u << 2,     // on the worker, before the shell opened the main application
  AfterTheOpening = 1u << 3, // on either thread, once the shell call has opened the main application
  // On the main thread while the worker's shell call is in flight, in the runs that hold the
  // call open and close the splash during it (the other runs count that as the timeline).
  DuringTheCall = 1u << 4,
};
constexpr unsigned kAnywhere = AtStartUp | InTheTimeline | OnTheWorker | AfterTheOpening | DuringTheCall;
const char* Describe(Place place);

enum Outcome : unsigned {
  // Those the table may allow:
  StartUpBox = 1u << 0,         // the standard box before the loop, then status 1
  BoxSplashStays = 1u << 1,     // the standard box; the splash stayed until it was closed
  Relaunched = 1u << 2,         // the main application opened; the helper ended by itself
  EndedByItself = 1u << 3,      // the helper ended by itself, nothing opened
  BoxThenRelaunched = 1u << 4,  // the standard box, then as Relaunched
  // Never allowed:
  BoxThenEndedByItself = 1u << 5,
  StuckSilent = 1u << 6,  // the splash stayed, with no box, until it was closed
  SilentStartUpFailure = 1u << 7,
  LateFailure = 1u << 8,  // status 1 once the loop had started, or with the box shown there
  SplashOverTheMainApplication = 1u << 9,  // the main application opened; the splash stayed until closed
  HangOnClose = 1u << 10,
  Hang = 1u << 11,
  Crash = 1u << 12,
  HangAfterItsResult = 1u << 13,   // the run was over, and the process did not end
  CrashAfterItsResult = 1u << 14,  // the run was over, and the process ended with another code than 0
  RepaintsOtherWindows = 1u << 15, // InvalidateRect with no window: the whole desktop
  SeveralBoxes = 1u << 16,
  BoxGoneByItself = 1u << 17,        // the box closed before the user dismissed it
  BoxAtTheClose = 1u << 18,          // the box came later than the failure (at the close, at the end)
  SplashNotBlinking = 1u << 19,      // the splash stayed with its box, but did not blink on
  ShownBeforeStartUpFailure = 1u << 20,  // status 1 after the splash was on screen
  ShellCalledAgain = 1u << 21,       // more than one shell call: a retry
  LaunchedTwice = 1u << 22,
  LaunchedOtherwise = 1u << 23,      // not by its full path in the working folder with "1"
  EmulatorCrash = 1u << 24,          // the emulator's own crash, in every run made (kRunsPastEmulatorCrashes)
  // The box came, the job went on: the main application opened while the box was up, and the
  // helper's end took the box away before the user dismissed it.
  BoxGoneWithTheRelaunch = 1u << 25,
  // Closed while its shell call was held open: the helper must go on until the call returns.
  EndedDuringTheCall = 1u << 26,    // it ended while its call was held: the main application half-made
  SplashStayedDuringTheCall = 1u << 27,  // the splash did not go at the close
  StartLostAfterTheCall = 1u << 28,  // it waited, and the main application never started
  NeverHeld = 1u << 29,              // a run that was to hold the call never made one
  UncountedBox = 1u << 30,           // a box on the screen that the program's error report never made
};
const char* Describe(Outcome outcome);

// How a call is made to fail: a resource that runs out stays out, so making one fails every
// time; what a paint or a tick does fails once and is done again later. FromThereOn: every
// time at its place, then also at every later call of the row, wherever it comes from: a
// resource that has run out there (a full message queue) is out for every caller.
enum class Failing { FirstTime, EveryTime, FromThereOn, Never };
const char* Describe(Failing failing);

}  // namespace Faults

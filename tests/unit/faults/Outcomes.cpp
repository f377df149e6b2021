/*
 * Turns each Place, Outcome and Failing value into the English phrase the fault loop shows for it,
 * using a switch over the enumerators and returning "?" for any value outside them.
 */
#include "Outcomes.h"

namespace Faults {

// Takes one place at a time. A mask such as kAnywhere (1|2|4|8|16 = 31) matches no case and falls
// through to "?", so a caller holding several places must describe each set bit on its own.
const char* Describe(Place place) {
  switch (place) {
    case AtStartUp: return "at start-up";
    case InTheTimeline: return "in the timeline";
    case OnTheWorker: return "on the worker";
    case AfterTheOpening: return "after the shell call opened the main application";
    case DuringTheCall: return "during the shell call (held open, the splash closed)";
  }
  // Reached for any value the switch does not name. For these bit-flag enums, that includes every
  // combination of two or more flags.
  return "?";
}

// One outcome bit gives one phrase. A combined verdict gives "?": for example, Crash | Hang is
// 4096 + 2048 = 6144, which matches no case. The phrases are whole clauses, so they read on their
// own after a run's name.
const char* Describe(Outcome outcome) {
  switch (outcome) {
    case StartUpBox: return "the standard box at start-up and status 1";
    case BoxSplashStays: return "the standard box; the splash stayed until it was closed";
    case Relaunched: return "the main application opened, the helper ended by itself";
    case EndedByItself: return "the helper ended by itself without opening anything";
    case BoxThenRelaunched: return "the standard box, then the main application opened and the helper ended";
    case BoxThenEndedByItself: return "the standard box, then the helper ended without opening anything";
    case StuckSilent: return "the splash stayed, with no box, until it was closed";
    case SilentStartUpFailure: return "status 1 with no box";
    case LateFailure: return "status 1 after the loop had started (not a start-up failure)";
    case SplashOverTheMainApplication: return "the main application opened and the splash stayed over it until it was closed";
    case HangOnClose: return "a hang on close";
    case Hang: return "a hang";
    case Crash: return "a crash";
    case HangAfterItsResult: return "a hang after the run was over (its process never ended)";
    case CrashAfterItsResult: return "a crash after the run was over (its process ended with an error)";
    case RepaintsOtherWindows: return "a repaint of other programs' windows (InvalidateRect with no window)";
    case SeveralBoxes: return "more than one box";
    case BoxGoneByItself: return "a box that went before the user dismissed it";
    case BoxAtTheClose: return "a box that came later (at the close or the end), not at the failure";
    case SplashNotBlinking: return "the splash stayed with the box, but its blink did not go on";
    case ShownBeforeStartUpFailure: return "status 1 after the splash had been shown";
    case ShellCalledAgain: return "a second shell call (a retry)";
    case LaunchedTwice: return "the main application started twice";
    case LaunchedOtherwise: return "the main application started without its full path or without \"1\"";
    case EmulatorCrash: return "the emulator crashed, in every run made";
    case BoxGoneWithTheRelaunch:
      return "the standard box; the main application opened while it was up, and the helper's end took it away";
    case EndedDuringTheCall: return "closed during the held shell call, the helper ended before the call returned";
    case SplashStayedDuringTheCall: return "closed during the held shell call, the splash stayed";
    case StartLostAfterTheCall: return "closed during the held shell call, the main application never started";
    case NeverHeld: return "no shell call was held";
    case UncountedBox: return "a box on the screen that the program's error report did not make";
  }
  return "?";
}

// Failing is a scoped enum, and each of its four values has a case here. "?" comes only from an
// integer cast into it from outside that range, such as the number FaultProgram.cpp parses from
// its order and casts with static_cast<Failing>.
const char* Describe(Failing failing) {
  switch (failing) {
    case Failing::FirstTime: return "the first time";
    case Failing::EveryTime: return "every time";
    case Failing::FromThereOn: return "from there on, wherever called";
    case Failing::Never: return "never";
  }
  return "?";
}

}  // namespace Faults

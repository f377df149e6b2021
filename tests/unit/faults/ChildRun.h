// The fault loop's child runner: each run is the fault build of the program (FaultProgram.cpp)
// of one architecture, in a fresh working folder with the stand-in main application in it,
// started with an order in its environment. While it runs, the runner plays the user: it finds
// the program's real error box, looks twice at the splash behind it (still there, still
// blinking), reads the box's text and dismisses it; it closes a splash that stays. A crash or
// a hang is seen, bounded and named instead of taking the loop with it.
#pragma once
#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "Handles.h"
#include "Program.h"
#include "Seam.h"
#include "start_hold.h"
#include "started_processes.h"

namespace Faults {

enum class Build { Win64, Win32 };
const char* Describe(Build build);
// The fault build of the program for `build`, or empty when this run has none (the test's
// environment names them); the stand-in main application.
std::wstring FaultProgram(Build build);
std::wstring StandInProgram();

// Whether 32-bit code runs under qemu's emulator on this machine, as the test's environment
// says (REINICIAR_32_BIT_EMULATED, 1 or 0, set by scripts/wine-run from the rig's own check);
// false when it does not say, and `Known` tells which. Only there can the emulator crash by
// itself, and only there do the bounds that emulation needs apply.
bool ThirtyTwoBitEmulated();
bool ThirtyTwoBitEmulationKnown();

// A splash still up this long after its five-second timer was armed (or after its box was
// dismissed) has stayed: the runner closes it, as a user would.
constexpr DWORD kCloseAfterMs = 1500;
// The two looks at the splash behind a box are at least this far apart: several blinks. On a
// busy machine (an emulated process can lose the processor for a while) the second look waits
// for a blink up to the longer bound; a splash that has not blinked by then is frozen.
constexpr DWORD kBoxLooksApartMs = 400;
constexpr DWORD kBoxLooksApartAtMostMs = 2000;
// The end waits for a shell call in flight as shipped (kShellCallWaitMs); a process still
// there a good while after that, once closed, hangs on close.
constexpr DWORD kEndAfterCloseMs = kShellCallWaitMs + 2000;
// A box comes within half a second of its failure: reporting it takes a few milliseconds. An
// emulated 32-bit one on a busy machine can take most of a second (840 ms seen for the first box
// at start-up, whose code runs for the first time): that longer bound applies only where 32-bit
// code is emulated. A box held back to the close or the end comes after the close request, or
// seconds later.
constexpr DWORD kBoxAtTheFailureMs = 500;
constexpr DWORD kBoxAtTheFailureEmulatedMs = 1500;
DWORD BoxAtTheFailureMs(Build build);
// A held run: the shell call held open, the splash closed during it. The recording holds this
// long before the close, so that the ticks that come during a call are seen; a failing run
// closes once its call has failed and a box would be on its way (kBoxAtTheFailureMs), or this
// long after the hold if it has not failed. The gate opens this long after the close, once the
// helper has been seen going on without its splash: an end that did not wait for the call
// would be over by then.
constexpr DWORD kHeldBeforeTheCloseMs = 500;
constexpr DWORD kHeldForTheFailureMs = 1000;
constexpr DWORD kHeldAfterTheCloseMs = 500;

struct Order {
  bool record = false;  // else fail the call of `row` from `key`
  int row = -1;
  Key key{};
  Failing failing = Failing::Never;
  bool held = false;  // the shell call held open, the splash closed during it; fails there only
};

// What the run wrote of itself, what the runner saw of it, and how its process ended.
struct ChildResult {
  // "ended": the process exited after writing its result, with the status it returned;
  // "hang": it did not end in time; "crash": it ended otherwise.
  std::string ending = "crash";
  Build build = Build::Win64;
  // The emulator's own message in its output, or a 32-bit process gone without one (ChildRun.cpp):
  // only where 32-bit code is emulated, and only before the seam failed the call.
  bool emulatorCrashed = false;
  DWORD exitCode = 0;
  int status = -1;
  ULONGLONG startedAt = 0, endedAt = 0, closeSentAt = 0;  // 0: no close sent
  // The program's boxes, as it made them: how many, the first one's place, time and text.
  int boxes = 0;
  Place boxPlace = AtStartUp;
  ULONGLONG boxShownAt = 0, boxReturnedAt = 0;
  bool splashVisibleAtBox = false;
  std::string boxText;
  // As the runner saw them: the boxes it dismissed, when the first was, and the splash behind
  // it (seen at both looks, its colour changed between them), and blinking on after it.
  int boxesDismissed = 0;
  ULONGLONG boxDismissedAt = 0;
  bool splashBehindBox = false, blinkingBehindBox = false, blinkingAfterBox = false;
  // Every box the runner saw, dismissed or not, and how long the first one was seen with the
  // splash behind it (its blink is judged once that is long enough for several blinks).
  int boxesSeen = 0;
  ULONGLONG boxSeenWithSplashMs = 0;
  std::string boxTextSeen;
  bool loopStarted = false, splashShown = false, shellOpened = false, repaintedOthers = false;
  int shellCalls = 0;
  std::string shellFile, shellParameters;
  // The stand-in's record: how often it was started, and whether each start was as ordered
  // (its full path in the working folder, the parameter "1").
  int launches = 0;
  bool launchesAsOrdered = true;
  std::string mainApplication;  // its full path, as the shell must be given it
  int injections = 0;
  unsigned injectedPlaces = 0;
  ULONGLONG injectedAt = 0;  // when the call first failed
  // The seam's live flag: the ordered call had failed (also in a run that wrote no result).
  bool injectedLive = false;
  ULONGLONG shellReturnedAt = 0;  // when the worker's shell call returned (its clock); 0: never
  std::string leftOver;  // processes of the run still running once it was over, by name
  int callsLeftOut = 0;  // by a recording that reached its cap
  // A held run: when the call was seen held, when the gate opened (0: never), whether the
  // splash was gone by then, and how long the start was held.
  bool held = false;
  ULONGLONG heldAt = 0, gateOpenedAt = 0;
  bool splashGoneWhileHeld = false;
  double heldMs = 0;
  std::vector<RecordedCall> calls;
};

// One run under way. Runs are started one at a time (the order goes in the environment, which
// a child inherits as it starts) and then run side by side, each watched by Step.
class ChildRun {
 public:
  ChildRun(Build build, const Order& order);
  ~ChildRun();
  ChildRun(const ChildRun&) = delete;
  ChildRun& operator=(const ChildRun&) = delete;

  // Looks at the run once and acts as the user would; true once its process has ended (or
  // was ended for taking too long).
  bool Step();
  // Reads what the run wrote and the stand-in recorded, once Step said it is over.
  ChildResult Finish();

 private:
  Build build_;
  std::wstring folder_, resultFile_, logFile_;
  e2e::StartedProcesses processes_;  // the run's job: the helper and all it starts
  ClassLib::ScopedHandle process_, mapping_;
  LiveState* live_ = nullptr;
  ChildResult seen_;
  bool over_ = false, hung_ = false;
  HWND box_ = nullptr;
  bool boxDismissed_ = false;
  ULONGLONG boxFirstLook_ = 0;
  LONG changesAtFirstLook_ = 0, changesAtDismissal_ = 0;
  bool splashAtFirstLook_ = false;
  bool record_ = false;
  std::unique_ptr<e2e::StartHold> hold_;  // a held run's gate
  ULONGLONG injectedSeenAt_ = 0;
};

ChildResult RunChild(Build build, const Order& order);

}  // namespace Faults

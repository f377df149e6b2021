// The seam's shim for the fault loop: every entry of the table of system calls, and operator
// new, pass through here in the fault build of the program; each call is recorded with the
// place it came from (a recording run) or failed when it is the one the run was ordered to fail.
#pragma once
#include <windows.h>

#include <array>
#include <atomic>
#include <cstddef>

#include "Outcomes.h"
#include "SystemCalls.h"

namespace Faults {

// Timer1 is shortened as in the other tests of the program, and the other timers run ten times
// as fast (not below the system's 10 ms), so that one run shows the whole fade, a few blinks
// and the indicator's turns before the relaunch.
constexpr UINT kTimer1Ms = 600;
// In the runs that hold the shell call open it is armed for real only once the fade's timer has
// stopped (the fade's 41 ticks can take longer than Timer1 on a busy machine): what is seen
// during the call is then the same in every run (the blink and the indicator going on, the
// close and the end), never the fade's end.
constexpr UINT kTimer1UntilTheFadeEndsMs = 60000;

// One row per entry of the table of system calls, in its order, and the allocations last.
struct SeamRow {
  const char* name;
  void (*install)(ClassLib::TSystemCalls& calls, int row);  // null: the allocation row
  Failing failing;
};
extern const SeamRow kSeamRows[];
extern const int kSeamRowCount;
extern const int kAllocationRow;

// The row of this name; -1 if none.
int RowNamed(const wchar_t* name);

// Puts every row's shim in the table.
void InstallSeam(ClassLib::TSystemCalls& calls);
// For TestSupport::SetAllocationHook.
bool OnAllocation(std::size_t size, void* calledFrom);

// The place a call was made from: its return address and those of its callers, as offsets
// in this program, so that they are the same in every run.
constexpr int kKeyDepth = 6;
using Key = std::array<DWORD, kKeyDepth>;

// What the judge looks at while the run goes on (a file mapping it made): the splash's blink,
// and when the five-second timer was armed. Same layout on both architectures.
struct LiveState {
  volatile LONG colourChanges;  // the splash's background painted in the other colour
  volatile LONG lastColour;
  volatile LONGLONG timer1ArmedAt;  // GetTickCount64(); 0 before
  volatile LONG inBox;  // the program is in its box call (the box may not be on screen yet)
  volatile LONG inShellCall;
  volatile LONGLONG shellReturnedAt;  // GetTickCount64(); 0 before
  volatile LONG injected;  // the ordered call has failed
  volatile LONGLONG timer1FiredAt;  // its tick came (the relaunch begins); 0 before
};

struct RecordedCall {
  int row;
  Key key;
  Place place;
  wchar_t text[40];
  long long number;
};

// Shared by the program's threads and the shim while the program runs: fixed sizes, no
// allocation (the shim runs inside operator new).
struct RunState {
  std::atomic<bool> recording{false};
  int failRow = -1;
  Key failKey{};
  Failing failing = Failing::Never;
  // The shell call is held open and the splash closed during it: calls made then are told
  // apart (DuringTheCall), and only those fail.
  bool held = false;
  std::atomic<int> injections{0};
  std::atomic<unsigned> injectedPlaces{0};  // where the ordered call did fail
  std::atomic<ULONGLONG> injectedAt{0};     // when it first failed (GetTickCount64)
  std::atomic<bool> loopStarted{false}, shellOpened{false}, repaintedOthers{false};
  std::atomic<bool> splashPainted{false};  // the splash, or a control on it, was painted: it was shown
  ULONGLONG startedAt = 0;
  LiveState* live = nullptr;
  // The five-second timer, and whether its tick (the relaunch) is being handled now.
  HWND timer1Window = nullptr;
  UINT_PTR timer1Id = 0;
  TIMERPROC timer1Proc = nullptr;
  HWND fadeWindow = nullptr;  // the fade's timer (its stored 30 ms)
  UINT_PTR fadeId = 0;
  std::atomic<bool> relaunching{false};
  // Shell calls: how many, and the first one's file and parameters.
  std::atomic<int> shellCalls{0};
  wchar_t shellFile[MAX_PATH] = {};
  wchar_t shellParameters[16] = {};
  // Boxes: how many; the first one's place, text, and whether the splash was on screen then.
  std::atomic<int> boxes{0};
  Place boxPlace = AtStartUp;
  bool splashVisibleAtBox = false;
  ULONGLONG boxShownAt = 0, boxReturnedAt = 0;
  wchar_t boxText[128] = {};
  // A full run makes a few thousand calls; one that makes more is recorded only in part, and
  // the loop fails it (a place left out would never be failed).
  static constexpr int kMaxCalls = 20000;
  std::atomic<int> callCount{0};
  RecordedCall calls[kMaxCalls];
};
extern RunState* run;  // set in the child only

}  // namespace Faults

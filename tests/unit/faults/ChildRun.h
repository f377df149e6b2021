// The fault loop's child runner: each run of the program is a child process of this test
// program (the disabled test FaultInjection.DISABLED_OneRunOfTheProgram, started with an order
// in the environment). It starts as fresh as the program does (the indicator's frames, the
// timers' window and the events made once per process are made again), and a crash or a hang
// in it is seen, bounded and named instead of taking the whole test with it.
#pragma once
#include <windows.h>

#include <string>
#include <vector>

#include "Handles.h"
#include "Seam.h"

namespace Faults {

// A splash still up by then has stayed: the child closes it, as a user would.
constexpr DWORD kCloseAfterMs = 2000;
// The end's bound on the wait for a shell call in flight, in these runs (the real one is 3 s),
// and a little longer than that: a hang on close.
constexpr DWORD kShellCallBoundMs = 500;
constexpr DWORD kEndAfterCloseMs = kShellCallBoundMs + 1000;

struct Order {
  bool record = false;  // else fail the call of `row` from `key`
  int row = -1;
  Key key{};
  Failing failing = Failing::Never;
};

// What a child wrote of its run, and how its process ended.
struct ChildResult {
  // "ended": the run returned and its process exited 0; "hang"/"crash": during the run;
  // "hang after its result"/"crash after its result": the run was over, the process was not.
  std::string ending = "crash";
  DWORD exitCode = 0;
  int status = -1;
  long long elapsedMs = -1, closeSentAtMs = -1;
  int boxes = 0;
  Place boxPlace = AtStartUp;
  std::string boxText;
  bool loopStarted = false, shellOpened = false, repaintedOthers = false;
  int injections = 0;
  int callsLeftOut = 0;  // by a recording that reached its cap
  std::vector<RecordedCall> calls;
};

// A child run under way.
struct StartedChild {
  ClassLib::ScopedHandle process;
  std::wstring resultFile;
  ULONGLONG startedAt = 0;
};

// Children are started one at a time (the order goes in the environment, which a child
// inherits as it starts); they then run side by side.
StartedChild StartChild(const Order& order);
// Waits for the child (ending it when it takes too long) and reads what it wrote.
ChildResult FinishChild(StartedChild& child);
ChildResult RunChild(const Order& order);

std::string Narrow(const wchar_t* text);

}  // namespace Faults

#include <gtest/gtest.h>

#include <memory>
#include <new>

#include "SysUtils.h"
#include "TestSupport.h"
#include "Timer.h"

using namespace ClassLib;
using TestSupport::PumpMessages;
using TestSupport::PumpUntil;
using TestSupport::ScopedSystemCalls;

namespace {

struct TickLog {
  std::vector<DWORD> threads;  // the thread each tick ran on
  TNotifyEvent Handler() {
    return [this](TObject*) { threads.push_back(GetCurrentThreadId()); };
  }
};

// Every arming of a system timer goes through the seam; these count them and then
// arm the real timer.
std::vector<UINT>* armings = nullptr;  // the interval of each arming

UINT_PTR WINAPI CountedSetTimer(HWND window, UINT_PTR id, UINT interval, TIMERPROC proc) {
  armings->push_back(interval);
  return RealSystemCalls().SetTimer(window, id, interval, proc);
}

class CountedArmings {
 public:
  CountedArmings() {
    armings = &intervals_;
    calls_->SetTimer = CountedSetTimer;
  }
  ~CountedArmings() { armings = nullptr; }
  const std::vector<UINT>& Intervals() const { return intervals_; }

 private:
  std::vector<UINT> intervals_;
  ScopedSystemCalls calls_;
};

// Waits, without taking any message, until a tick of this thread's timers is due
// and waiting in its queue.
bool WaitForDueTick(DWORD timeoutMs) {
  const ULONGLONG end = GetTickCount64() + timeoutMs;
  MSG due;
  while (!PeekMessageW(&due, nullptr, WM_TIMER, WM_TIMER, PM_NOREMOVE)) {
    if (GetTickCount64() >= end) return false;
    Sleep(1);
  }
  return true;
}

// Dispatches every message already waiting, and returns.
void DispatchWaiting() { PumpMessages(0); }

TEST(Timer, TicksOnlyThroughTheMessageLoopOnTheMainThread) {
  TickLog log;
  TTimer timer(nullptr);
  timer.SetInterval(10);
  timer.SetOnTimer(log.Handler());
  ASSERT_TRUE(WaitForDueTick(2000));
  EXPECT_TRUE(log.threads.empty()) << "a tick came while nobody took messages";
  ASSERT_TRUE(PumpUntil([&] { return !log.threads.empty(); }, 2000));
  // This test runs on the main thread: the tick ran where the loop runs, not on a
  // thread of its own.
  ASSERT_EQ(GetCurrentThreadId(), MainThreadID());
  EXPECT_EQ(log.threads.front(), MainThreadID());
}

struct ArmingCase {
  const char* what;
  bool enabled;
  UINT interval;
  bool handler;
  bool counts;
};

TEST(Timer, CountsOnlyWhenEnabledWithHandlerAndInterval) {
  const ArmingCase cases[] = {
      {"enabled, handler, interval", true, 10, true, true},
      {"disabled", false, 10, true, false},
      {"interval 0", true, 0, true, false},
      {"no handler", true, 10, false, false},
  };
  for (const ArmingCase& c : cases) {
    CountedArmings armed;
    TTimer timer(nullptr);
    timer.SetEnabled(c.enabled);
    timer.SetInterval(c.interval);
    if (c.handler) timer.SetOnTimer([](TObject*) {});
    EXPECT_EQ(armed.Intervals(), c.counts ? std::vector<UINT>{10} : std::vector<UINT>{}) << c.what;
  }
}

TEST(Timer, NoTickAfterDisarmNotEvenOneAlreadyDue) {
  TickLog log;
  TTimer timer(nullptr);
  timer.SetInterval(10);
  timer.SetOnTimer(log.Handler());
  ASSERT_TRUE(WaitForDueTick(2000));
  timer.SetEnabled(false);
  DispatchWaiting();
  EXPECT_TRUE(log.threads.empty()) << "disarmed";

  // Re-armed with a long interval while a tick of the earlier arming is due: that
  // tick must not come early in its place.
  timer.SetInterval(10);
  timer.SetEnabled(true);
  ASSERT_TRUE(WaitForDueTick(2000));
  timer.SetInterval(1000);
  DispatchWaiting();
  EXPECT_TRUE(log.threads.empty()) << "re-armed";
}

TEST(Timer, DisarmingFromItsOwnHandlerStopsIt) {
  int ticks = 0;
  TTimer timer(nullptr);
  timer.SetInterval(10);
  timer.SetOnTimer([&](TObject*) {
    ++ticks;
    timer.SetEnabled(false);
  });
  ASSERT_TRUE(PumpUntil([&] { return ticks > 0; }, 2000));
  // Nothing waits for an event that must not come: ten intervals are the bound.
  PumpMessages(100);
  EXPECT_EQ(ticks, 1);
  EXPECT_FALSE(timer.Enabled());
}

TEST(Timer, EnablingARunningTimerNeitherRestartsNorDelaysIt) {
  CountedArmings armed;
  int ticks = 0;
  TTimer timer(nullptr);
  timer.SetEnabled(false);
  timer.SetInterval(30);
  timer.SetOnTimer([&](TObject*) { ++ticks; });
  timer.SetEnabled(true);
  ASSERT_EQ(armed.Intervals().size(), 1u);
  timer.SetEnabled(true);  // already running: a second arming would restart its interval
  EXPECT_EQ(armed.Intervals().size(), 1u);
  EXPECT_TRUE(PumpUntil([&] { return ticks > 0; }, 2000)) << "it still ticks";
}

UINT_PTR WINAPI NoTimersLeft(HWND, UINT_PTR, UINT, TIMERPROC) {
  SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return 0;
}

// The system timers counting now, as the seam sees them set and killed.
int liveSystemTimers = 0;
UINT_PTR WINAPI LiveSetTimer(HWND window, UINT_PTR id, UINT interval, TIMERPROC proc) {
  const UINT_PTR set = RealSystemCalls().SetTimer(window, id, interval, proc);
  if (set) ++liveSystemTimers;
  return set;
}
BOOL WINAPI LiveKillTimer(HWND window, UINT_PTR id) {
  const BOOL killed = RealSystemCalls().KillTimer(window, id);
  if (killed) --liveSystemTimers;
  return killed;
}

// The timers' record grows now and then as timers are armed; when it cannot, the arming
// fails with the error, and no system timer is left counting for a timer nobody knows.
TEST(Timer, AnArmingThatCannotBeRecordedLeavesNoSystemTimerCounting) {
  ScopedSystemCalls calls;
  calls->SetTimer = LiveSetTimer;
  calls->KillTimer = LiveKillTimer;
  liveSystemTimers = 0;
  std::vector<std::unique_ptr<TTimer>> timers;
  for (int i = 0; i < 64; ++i) {
    timers.push_back(std::make_unique<TTimer>(nullptr));
    timers.back()->SetEnabled(false);
    timers.back()->SetInterval(1000);
    timers.back()->SetOnTimer([](TObject*) {});
  }
  int armed = 0;
  bool raised = false;
  TestSupport::FailAllocations(true);
  for (const auto& timer : timers) {
    try {
      timer->SetEnabled(true);
      ++armed;
    } catch (const std::bad_alloc&) {
      raised = true;
      break;
    }
  }
  TestSupport::FailAllocations(false);
  ASSERT_TRUE(raised) << "64 armings, and the record never had to grow";
  EXPECT_EQ(liveSystemTimers, armed);
  timers.clear();
  EXPECT_EQ(liveSystemTimers, 0) << "a system timer counts for no timer";
}

TEST(Timer, NoSystemTimerLeftRaisesOutOfResources) {
  ScopedSystemCalls calls;
  calls->SetTimer = NoTimersLeft;
  TTimer timer(nullptr);
  timer.SetInterval(10);
  try {
    timer.SetOnTimer([](TObject*) { FAIL() << "no tick without a timer"; });
    FAIL() << "expected EOutOfResources";
  } catch (const EOutOfResources& e) {
    EXPECT_EQ(e.Message, L"Not enough timers available");
  }
  PumpMessages(50);
}

}  // namespace

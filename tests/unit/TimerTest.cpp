#include <gtest/gtest.h>

#include "SysUtils.h"
#include "TestSupport.h"
#include "Timer.h"

using namespace ClassLib;
using TestSupport::PumpMessages;
using TestSupport::PumpUntil;
using TestSupport::ScopedSystemCalls;

namespace {

struct TickLog {
  std::vector<ULONGLONG> times;
  TNotifyEvent Handler() {
    return [this](TObject*) { times.push_back(GetTickCount64()); };
  }
};

TEST(Timer, TicksOnlyThroughTheMessageLoop) {
  TickLog log;
  TTimer timer(nullptr);
  timer.SetInterval(10);
  timer.SetOnTimer(log.Handler());
  Sleep(60);  // due several times over, but nobody takes messages
  EXPECT_TRUE(log.times.empty());
  EXPECT_TRUE(PumpUntil([&] { return !log.times.empty(); }, 1000));
  EXPECT_EQ(GetCurrentThreadId(), MainThreadID());
}

struct NotCountingCase {
  const char* what;
  bool enabled;
  UINT interval;
  bool handler;
};

TEST(Timer, CountsOnlyWhenEnabledWithHandlerAndInterval) {
  const NotCountingCase cases[] = {
      {"disabled", false, 10, true},
      {"interval 0", true, 0, true},
      {"no handler", true, 10, false},
  };
  for (const NotCountingCase& c : cases) {
    TickLog log;
    TTimer timer(nullptr);
    timer.SetEnabled(c.enabled);
    timer.SetInterval(c.interval);
    if (c.handler) timer.SetOnTimer(log.Handler());
    PumpMessages(80);
    EXPECT_TRUE(log.times.empty()) << c.what;
  }
}

TEST(Timer, NoTickAfterDisarmNotEvenOneAlreadyDue) {
  TickLog log;
  TTimer timer(nullptr);
  timer.SetInterval(10);
  timer.SetOnTimer(log.Handler());
  Sleep(50);  // a tick is due and waiting
  timer.SetEnabled(false);
  PumpMessages(80);
  EXPECT_TRUE(log.times.empty());

  // Re-armed with a long interval: the tick due from the earlier arming must not come early.
  timer.SetInterval(1000);
  timer.SetEnabled(true);
  PumpMessages(150);
  EXPECT_TRUE(log.times.empty());
}

TEST(Timer, DisarmingFromItsOwnHandlerStopsIt) {
  int ticks = 0;
  TTimer timer(nullptr);
  timer.SetInterval(10);
  timer.SetOnTimer([&](TObject*) {
    ++ticks;
    timer.SetEnabled(false);
  });
  PumpMessages(150);
  EXPECT_EQ(ticks, 1);
}

TEST(Timer, EnablingARunningTimerNeitherRestartsNorDelaysIt) {
  TickLog log;
  TTimer timer(nullptr);
  timer.SetEnabled(false);
  timer.SetInterval(300);
  timer.SetOnTimer(log.Handler());
  const ULONGLONG start = GetTickCount64();
  timer.SetEnabled(true);
  PumpMessages(150);
  timer.SetEnabled(true);  // already running
  ASSERT_TRUE(PumpUntil([&] { return !log.times.empty(); }, 2000));
  // A restart here would put the tick at about 450 ms.
  EXPECT_LT(log.times.front() - start, 420u);
  EXPECT_GE(log.times.front() - start, 250u);
}

UINT_PTR WINAPI NoTimersLeft(HWND, UINT_PTR, UINT, TIMERPROC) {
  SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return 0;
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

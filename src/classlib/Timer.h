// Timers whose ticks arrive through the main thread's message loop.
#pragma once
#include "Classes.h"

namespace ClassLib {

class TTimerWindow;

// Counts while it is enabled, has an OnTimer handler and a non-zero interval.
// Disabling it stops it: no tick of that arming is delivered afterwards, not even one
// already waiting in the queue; enabling it again starts a fresh interval. Enabling a
// running timer changes nothing.
// Timers belong to the main thread: their ticks come through its message loop.
class TTimer : public TComponent {
 public:
  explicit TTimer(TComponent* AOwner);
  ~TTimer() override;

  bool Enabled() const { return enabled_; }
  void SetEnabled(bool Value);
  UINT Interval() const { return interval_; }
  void SetInterval(UINT Value);
  void SetOnTimer(TNotifyEvent Value);

 private:
  friend class TTimerWindow;  // delivers the ticks
  void UpdateTimer();  // raises EOutOfResources when the system has no timer, or no window for its ticks, left
  void Disarm();
  void Tick();

  bool enabled_ = true;
  UINT interval_ = 1000;
  TNotifyEvent onTimer_;
  UINT_PTR armedId_ = 0;  // 0: not counting; changes with every arming
  bool due_ = false;      // a tick came while ticks were held
};

// The timers' hidden window also wakes the main thread's loop for other threads'
// hand-overs (CheckSynchronize): one window does both. CreateTimerWindow makes it now, on the
// main thread, and raises EOutOfResources when it cannot be made; WakeMainThreadLoop, from any
// thread, posts the wake-up and says whether it could (never before the window is made).
void CreateTimerWindow();
bool WakeMainThreadLoop();

// While the session may be ending (the application has agreed, and Windows has not yet said
// whether it does), no tick is delivered: a tick could start work in a session that is going
// away. The timers go on counting; a tick that came meanwhile is delivered once, when the end
// is cancelled. Confirmed, the loop ends and nothing ticks again.
void HoldTimerTicks();
void ReleaseTimerTicks();
// Ends a hold without delivering what came due (the forms and their timers are going).
void EndTimerTicksHold();

}  // namespace ClassLib

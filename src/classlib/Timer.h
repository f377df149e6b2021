// Timers whose ticks arrive through the main thread's message loop.
#pragma once
#include "Classes.h"

namespace ClassLib {

class TMainThreadWindow;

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
  friend class TMainThreadWindow;  // delivers the ticks
  void UpdateTimer();  // raises EOutOfResources when the system has no timer, or no window for its ticks, left
  void Disarm();
  void Tick();

  bool enabled_ = true;
  UINT interval_ = 1000;
  TNotifyEvent onTimer_;
  UINT_PTR armedId_ = 0;  // 0: not counting; changes with every arming
};

// The main thread's hidden window takes the timers' ticks and wakes the main thread's loop for
// other threads' hand-overs (CheckSynchronize): one window does both. CreateMainThreadWindow
// makes it now, on the main thread, and raises EOutOfResources when it cannot be made;
// WakeMainThreadLoop, from any thread, posts the wake-up and says whether it could (never
// before the window is made).
void CreateMainThreadWindow();
bool WakeMainThreadLoop();

}  // namespace ClassLib

// Timers whose ticks arrive through the main thread's message loop.
#pragma once
#include "Classes.h"
#include "MessageWindow.h"

namespace ClassLib {

// Counts while it is enabled, has an OnTimer handler and a non-zero interval.
// Disabling it stops it for good: no tick is delivered afterwards, not even one
// already waiting in the queue. Enabling a running timer changes nothing.
class TTimer : public TComponent, private TMessageHandler {
 public:
  explicit TTimer(TComponent* AOwner);
  ~TTimer() override;

  bool Enabled() const { return enabled_; }
  void SetEnabled(bool Value);
  UINT Interval() const { return interval_; }
  void SetInterval(UINT Value);
  void SetOnTimer(TNotifyEvent Value);

 private:
  LRESULT HandleMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) override;
  void UpdateTimer();  // raises EOutOfResources when the system has no timer left
  void Disarm();

  bool enabled_ = true;
  UINT interval_ = 1000;
  TNotifyEvent onTimer_;
  ScopedWindow window_;
  UINT_PTR armedId_ = 0;  // 0: not counting; changes with every arming
  UINT_PTR lastId_ = 0;
};

}  // namespace ClassLib

#include "Timer.h"

#include "SysUtils.h"
#include "SystemCalls.h"

namespace ClassLib {

TTimer::TTimer(TComponent* AOwner) : TComponent(AOwner), window_(CreateMessageOnlyWindow(this, L"TTimerWindow")) {}

TTimer::~TTimer() { Disarm(); }

void TTimer::SetEnabled(bool Value) {
  if (Value == enabled_) return;
  enabled_ = Value;
  UpdateTimer();
}

void TTimer::SetInterval(UINT Value) {
  if (Value == interval_) return;
  interval_ = Value;
  UpdateTimer();
}

void TTimer::SetOnTimer(TNotifyEvent Value) {
  onTimer_ = std::move(Value);
  UpdateTimer();
}

void TTimer::Disarm() {
  if (armedId_) KillTimer(window_.get(), armedId_);
  armedId_ = 0;
}

void TTimer::UpdateTimer() {
  Disarm();
  if (!enabled_ || interval_ == 0 || !onTimer_) return;
  // A fresh id per arming: a WM_TIMER of an earlier arming still in the queue is
  // recognised as stale and dropped.
  const UINT_PTR id = ++lastId_;
  if (!SystemCalls().SetTimer(window_.get(), id, interval_, nullptr)) throw EOutOfResources(SNoTimers);
  armedId_ = id;
}

LRESULT TTimer::HandleMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_TIMER) {
    if (armedId_ != 0 && wParam == armedId_) {
      const TNotifyEvent handler = onTimer_;  // the handler may replace itself
      handler(this);
    }
    return 0;
  }
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

}  // namespace ClassLib

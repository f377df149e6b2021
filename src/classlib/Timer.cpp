#include "Timer.h"

#include <algorithm>
#include <atomic>
#include <vector>

#include "MessageWindow.h"
#include "SysUtils.h"
#include "SystemCalls.h"

namespace ClassLib {

namespace {
TMainThreadWindow* mainThreadWindow = nullptr;  // made at the first arming; never destroyed (see below)
// The window, for other threads' wake-ups: set once it is made, before any worker exists.
std::atomic<HWND> wakeWindow{nullptr};
constexpr UINT WM_WAKE = WM_APP + 1;
}  // namespace

// One hidden window takes the ticks of every timer: a window of its own per timer would
// cost each timer a window's creation and destruction, and the window's messages, for
// nothing. For the same reason it also wakes the loop for other threads' hand-overs. Each
// arming gets an id that is never used again, so a WM_TIMER of an earlier arming still in
// the queue finds no timer under its id and is dropped.
class TMainThreadWindow final : private TMessageHandler {
 public:
  // Raises EOutOfResources when the window cannot be made: a timer set for no window would
  // tick for nobody (a thread timer under an id of the system's choosing), and a hand-over
  // would wait for ever. A window that could not be made is tried again the next time.
  void Create() {
    if (window_) return;
    window_ = CreateMessageOnlyWindow(this, L"TMainThreadWindow");
    if (!window_) throw EOutOfResources(L"Error creating window: " + SysErrorMessage(GetLastError()));
    wakeWindow = window_.get();
  }
  // A window left by an earlier run in this process (the tests'), whose timers went with their
  // forms, is made again, as the run's first window.
  void Renew() {
    if (armed_.empty()) {
      wakeWindow = nullptr;
      window_.reset();
    }
    Create();
  }
  // The id the timer counts under, or 0 when the system has no timer left.
  UINT_PTR Arm(TTimer* timer, UINT interval) {
    Create();
    // Recorded first: once the system's timer counts, nothing may fail before it is known.
    armed_.push_back(timer);
    const UINT_PTR id = ++lastId_;
    if (!SystemCalls().SetTimer(window_.get(), id, interval, nullptr)) {
      armed_.pop_back();
      return 0;
    }
    return id;
  }
  void Disarm(TTimer* timer) {
    SystemCalls().KillTimer(window_.get(), timer->armedId_);
    std::erase(armed_, timer);
  }

 private:
  LRESULT HandleMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) override {
    if (message == WM_TIMER) {
      const auto found = std::find_if(armed_.begin(), armed_.end(),
                                      [wParam](const TTimer* timer) { return timer->armedId_ == wParam; });
      if (found != armed_.end()) (*found)->Tick();
      return 0;
    }
    if (message == WM_WAKE) {
      CheckSynchronize();
      return 0;
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
  }

  ScopedWindow window_;
  std::vector<TTimer*> armed_;  // the timers counting now: a handful
  UINT_PTR lastId_ = 0;
};

namespace {
// Never destroyed: the forms, with their timers, go at the very end of the process.
TMainThreadWindow& MainThreadWindow() {
  if (!mainThreadWindow) mainThreadWindow = new TMainThreadWindow;
  return *mainThreadWindow;
}
}  // namespace

void CreateMainThreadWindow() { MainThreadWindow().Renew(); }

bool WakeMainThreadLoop() {
  const HWND window = wakeWindow;
  return window && SystemCalls().PostMessageW(window, WM_WAKE, 0, 0);
}

TTimer::TTimer(TComponent* AOwner) : TComponent(AOwner) {}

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
  if (armedId_) MainThreadWindow().Disarm(this);
  armedId_ = 0;
}

void TTimer::UpdateTimer() {
  Disarm();
  if (!enabled_ || interval_ == 0 || !onTimer_) return;
  armedId_ = MainThreadWindow().Arm(this, interval_);
  if (!armedId_) throw EOutOfResources(SNoTimers);
}

void TTimer::Tick() {
  const TNotifyEvent handler = onTimer_;  // the handler may replace itself
  handler(this);
}

}  // namespace ClassLib

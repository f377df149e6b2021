// GoogleTest's Notification (gtest/internal/custom/gtest-port.h), on a manual-reset event.
#include <windows.h>

#include <cstdlib>

#include "gtest/internal/custom/gtest-port.h"

namespace testing {
namespace internal {

// Without its event a Notification could never release anyone: the test program stops at once,
// as GoogleTest does when its own Mutex cannot be made.
Notification::Notification() : event_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
  if (!event_) std::abort();
}

Notification::~Notification() { CloseHandle(event_); }

void Notification::Notify() { SetEvent(event_); }

void Notification::WaitForNotification() { WaitForSingleObject(event_, INFINITE); }

bool Notification::WaitForNotificationWithTimeout(unsigned long milliseconds) {
  return WaitForSingleObject(event_, milliseconds) == WAIT_OBJECT_0;
}

}  // namespace internal
}  // namespace testing

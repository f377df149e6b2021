// GoogleTest's Notification as this project builds it (gtest/internal/custom/gtest-port.h):
// it holds threads back until notified, releases them all at once, and stays notified.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>

namespace {

using testing::internal::Notification;

struct Waiter {
  Notification* notification;
  std::atomic<bool> released{false};
};

DWORD WINAPI WaitThenSayReleased(LPVOID parameter) {
  auto* waiter = static_cast<Waiter*>(parameter);
  waiter->notification->WaitForNotification();
  waiter->released = true;
  return 0;
}

TEST(Notification, HoldsThreadsBackUntilNotifiedFromAnotherThreadThenReleasesThemAll) {
  Notification notification;
  Waiter waiters[2] = {{&notification}, {&notification}};
  HANDLE threads[2];
  for (int i = 0; i < 2; ++i) {
    threads[i] = CreateThread(nullptr, 0, WaitThenSayReleased, &waiters[i], 0, nullptr);
    ASSERT_TRUE(threads[i]);
  }
  // Both are waiting: neither may pass before the notification.
  EXPECT_EQ(WaitForMultipleObjects(2, threads, FALSE, 200), static_cast<DWORD>(WAIT_TIMEOUT));
  EXPECT_FALSE(waiters[0].released || waiters[1].released);

  notification.Notify();
  const DWORD released = WaitForMultipleObjects(2, threads, TRUE, 5000);
  EXPECT_EQ(released, static_cast<DWORD>(WAIT_OBJECT_0)) << "a notified thread stayed held";
  EXPECT_TRUE(waiters[0].released && waiters[1].released);
  for (HANDLE thread : threads) {
    // One still held would wait on this notification once it is gone: it goes first.
    if (released != WAIT_OBJECT_0) TerminateThread(thread, 1);
    CloseHandle(thread);
  }
}

TEST(Notification, ATimedWaitTimesOutUntilNotifiedAndNeverAfter) {
  Notification notification;
  const ULONGLONG before = GetTickCount64();
  EXPECT_FALSE(notification.WaitForNotificationWithTimeout(100));
  // The system's tick is coarse (about 16 ms): the wait lasted its time, give or take one.
  EXPECT_GE(GetTickCount64() - before, 80u) << "the wait gave up before its time";

  notification.Notify();
  EXPECT_TRUE(notification.WaitForNotificationWithTimeout(0));
  EXPECT_TRUE(notification.WaitForNotificationWithTimeout(0)) << "a notification did not stay notified";
}

}  // namespace

// GoogleTest's hook for ports (gtest/internal/gtest-port.h includes this file first): the one
// part of GoogleTest that needs std::mutex, its Notification, made on a Windows event instead.
// MinGW-w64's compilers of Windows' thread model, which build every program of the project,
// have no std::mutex; GoogleTest's own Mutex and ThreadLocal use Windows' functions already.
#ifndef GTEST_INCLUDE_GTEST_INTERNAL_CUSTOM_GTEST_PORT_H_
#define GTEST_INCLUDE_GTEST_INTERNAL_CUSTOM_GTEST_PORT_H_

#define GTEST_HAS_NOTIFICATION_ 1

namespace testing {
namespace internal {

// Lets a controlling thread hold threads back until it notifies them; once notified, it stays
// notified. Made and destroyed on the controlling thread (as GoogleTest's own).
class Notification {
 public:
  Notification();
  ~Notification();
  Notification(const Notification&) = delete;
  Notification& operator=(const Notification&) = delete;

  // Releases every thread that waits, and every later wait at once.
  void Notify();
  // Returns once notified.
  void WaitForNotification();
  // Returns true once notified, false when `milliseconds` have passed without it.
  bool WaitForNotificationWithTimeout(unsigned long milliseconds);

 private:
  void* event_;  // a manual-reset event: stays set once set
};

}  // namespace internal
}  // namespace testing

#endif  // GTEST_INCLUDE_GTEST_INTERNAL_CUSTOM_GTEST_PORT_H_

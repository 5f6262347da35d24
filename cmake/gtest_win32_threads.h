// GoogleTest expects std::mutex and std::condition_variable on Windows, which
// MinGW-w64 with the Win32 thread model does not have. GoogleTest needs them
// only for its Notification class; this gives it one built on a Win32 event.
#ifndef VAMU_TESTS_GTEST_WIN32_THREADS_H
#define VAMU_TESTS_GTEST_WIN32_THREADS_H

#ifdef __cplusplus
#include <windows.h>

#define GTEST_HAS_NOTIFICATION_ 1

namespace testing {
namespace internal {

class Notification {
 public:
  Notification() : event_(CreateEventA(nullptr, TRUE, FALSE, nullptr)) {}
  ~Notification() { CloseHandle(event_); }
  Notification(const Notification&) = delete;
  Notification& operator=(const Notification&) = delete;

  void Notify() { SetEvent(event_); }
  void WaitForNotification() { WaitForSingleObject(event_, INFINITE); }

 private:
  HANDLE event_;
};

}  // namespace internal
}  // namespace testing
#endif

#endif

/*
 * Puts locks and threads behind one interface, built on the Win32 calls or on the standard
 * library. RunOnThreads gives each thread the same work, so the work must share out its own jobs
 * and guard what it shares, for which Lock serves.
 */
#include "threads.h"

#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <mutex>
#include <system_error>
#include <thread>
#endif

#ifdef _WIN32

struct Lock::Impl {
  CRITICAL_SECTION section;
};

Lock::Lock() : impl_(std::make_unique<Impl>()) { InitializeCriticalSection(&impl_->section); }
Lock::~Lock() { DeleteCriticalSection(&impl_->section); }
void Lock::Acquire() { EnterCriticalSection(&impl_->section); }
void Lock::Release() { LeaveCriticalSection(&impl_->section); }

unsigned CoreCount() {
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  return info.dwNumberOfProcessors > 0 ? static_cast<unsigned>(info.dwNumberOfProcessors) : 1;
}

namespace {

DWORD WINAPI RunWork(LPVOID work) {
  (*static_cast<const std::function<void()>*>(work))();
  return 0;
}

}  // namespace

void RunOnThreads(unsigned threads, const std::function<void()>& work) {
  std::vector<HANDLE> started;
  // Counts from 1 because the calling thread is one of them; with 0 or 1, work still runs once,
  // here.
  for (unsigned k = 1; k < threads; ++k) {
    // Only a pointer to work is passed, which stays valid because the function waits for the
    // threads before it returns.
    HANDLE h = CreateThread(nullptr, 0, RunWork, const_cast<std::function<void()>*>(&work), 0, nullptr);
    if (h) started.push_back(h);
  }
  work();
  for (HANDLE h : started) {
    WaitForSingleObject(h, INFINITE);
    CloseHandle(h);
  }
}

#else

// Unlike a CRITICAL_SECTION, a std::mutex must not be taken again by the thread that holds it.
struct Lock::Impl {
  std::mutex mutex;
};

Lock::Lock() : impl_(std::make_unique<Impl>()) {}
Lock::~Lock() = default;
void Lock::Acquire() { impl_->mutex.lock(); }
void Lock::Release() { impl_->mutex.unlock(); }

unsigned CoreCount() {
  const unsigned cores = std::thread::hardware_concurrency();
  return cores > 0 ? cores : 1;
}

void RunOnThreads(unsigned threads, const std::function<void()>& work) {
  std::vector<std::thread> started;
  for (unsigned k = 1; k < threads; ++k) {
    try {
      started.emplace_back(work);
    } catch (const std::system_error&) {
      break;  // no more threads to be had: the ones there share the work
    }
  }
  work();
  for (std::thread& t : started) t.join();
}

#endif

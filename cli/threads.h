// What a run on several threads needs, the same on both systems: a lock, the
// number of cores, and a way to run one piece of work on N threads at once.
// (MinGW-w64's Win32 thread model has no std::thread or std::mutex, so
// Windows gets its own underneath.)
#ifndef VAMU_CLI_THREADS_H
#define VAMU_CLI_THREADS_H

#include <functional>
#include <memory>

class Lock {
 public:
  Lock();
  ~Lock();
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;

  void Acquire();
  void Release();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Holds a Lock for as long as it lives.
class Held {
 public:
  explicit Held(Lock& lock) : lock_(lock) { lock_.Acquire(); }
  ~Held() { lock_.Release(); }
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;

 private:
  Lock& lock_;
};

// The cores of the machine (at least 1).
unsigned CoreCount();

// Runs `work` on `threads` threads at once, this one among them, and returns
// once every one has returned. A thread that cannot be started leaves its
// share to the others.
void RunOnThreads(unsigned threads, const std::function<void()>& work);

#endif  // VAMU_CLI_THREADS_H

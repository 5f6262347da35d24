#include "tick_count_win32.h"

#include <windows.h>

#include <atomic>

namespace romtrim {

std::uint64_t WidenTickCount(std::uint64_t last, std::uint32_t now) {
  const std::uint32_t ahead = now - static_cast<std::uint32_t>(last);
  return ahead < 0x80000000u ? last + ahead : last;
}

namespace {

using TickCountFn = ULONGLONG(WINAPI*)();

// What the count answered last, when it is widened here (from the count
// when it was chosen).
std::atomic<std::uint64_t> g_lastCount{0};

ULONGLONG WINAPI WidenedTickCount() {
  const std::uint32_t now = GetTickCount();
  std::uint64_t last = g_lastCount.load();
  for (;;) {
    const std::uint64_t next = WidenTickCount(last, now);
    if (next == last || g_lastCount.compare_exchange_weak(last, next)) return next;
  }
}

// The function that answers, once looked up. No lock: a lookup made twice
// finds the same. (Nothing here may wait on winpthreads, which calls it.)
std::atomic<TickCountFn> g_tickCount{nullptr};

ULONGLONG WINAPI TickCount64() {
  TickCountFn fn = g_tickCount.load(std::memory_order_acquire);
  if (!fn) {
    if (HMODULE kernel = GetModuleHandleW(L"kernel32.dll")) {
      if (FARPROC found = GetProcAddress(kernel, "GetTickCount64"))
        fn = reinterpret_cast<TickCountFn>(reinterpret_cast<void*>(found));
    }
    if (!fn) {
      std::uint64_t unset = 0;
      g_lastCount.compare_exchange_strong(unset, GetTickCount());
      fn = WidenedTickCount;
    }
    g_tickCount.store(fn, std::memory_order_release);
  }
  return fn();
}

}  // namespace

}  // namespace romtrim

// The import slot that calls of GetTickCount64 go through. Linked into the
// program ahead of kernel32's import library, it stands in for that
// library's, so the program imports no GetTickCount64.
#if defined(__i386__)
#define VAMU_TICK_COUNT_SLOT "__imp__GetTickCount64@0"
#else
#define VAMU_TICK_COUNT_SLOT "__imp_GetTickCount64"
#endif
extern "C" const romtrim::TickCountFn vamu_tick_count_slot __asm__(VAMU_TICK_COUNT_SLOT) = &romtrim::TickCount64;

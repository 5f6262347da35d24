// romtrim.exe starts on Windows XP, although the winpthreads under its
// std::thread and std::mutex time every wait with GetTickCount64, which
// kernel32 has only from Vista on. tick_count_win32.cpp answers that import
// itself, so that the program names no function XP lacks: with the system's
// GetTickCount64 where there is one, else with GetTickCount carried past
// its wrap (every 49.7 days) into 64 bits.
#ifndef VAMU_CLI_TICK_COUNT_WIN32_H
#define VAMU_CLI_TICK_COUNT_WIN32_H

#include <cstdint>

namespace romtrim {

// The 64-bit count for GetTickCount's `now`, given the last one answered
// (`last`): `now` is taken as at most half the 32-bit range (24.8 days)
// ahead of `last`, so that it carries past the wrap; one behind `last` was
// read before another thread answered `last`, which stands. Never less
// than `last`. Right as long as the count is asked at least every 24 days.
std::uint64_t WidenTickCount(std::uint64_t last, std::uint32_t now);

}  // namespace romtrim

#endif  // VAMU_CLI_TICK_COUNT_WIN32_H

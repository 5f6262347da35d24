// A one-line progress display for a terminal: redrawn in place with a
// carriage return, shown only once the work has run for a while, and wiped
// before anything else is printed.
#ifndef VAMU_CLI_PROGRESS_LINE_H
#define VAMU_CLI_PROGRESS_LINE_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

class ProgressLine {
 public:
  using Clock = std::chrono::steady_clock;

  // Work shorter than this shows no progress at all.
  static constexpr std::chrono::milliseconds kShowAfter{500};
  // The shown line is redrawn at most this often (a new file redraws at once).
  static constexpr std::chrono::milliseconds kRedrawEvery{100};

  // `out` is the terminal stream; a disabled line never writes anything.
  // `start` is when the work began.
  ProgressLine(std::FILE* out, bool enabled, Clock::time_point start);

  // Reports `done` of `total` bytes of file `fileNumber` (from 1) of
  // `fileCount`, as of `now`.
  void Update(std::size_t fileNumber, std::size_t fileCount,
              std::uint64_t done, std::uint64_t total, Clock::time_point now);

  // Wipes the shown line, if any, and leaves the cursor at its start.
  void Clear();

  bool Showing() const { return shownWidth_ != 0; }

  // The text of one progress line (without carriage return).
  static std::string Format(std::size_t fileNumber, std::size_t fileCount,
                            std::uint64_t done, std::uint64_t total);

 private:
  std::FILE* out_;
  bool enabled_;
  Clock::time_point start_;
  Clock::time_point lastDrawn_{};
  std::size_t lastFile_ = 0;
  std::size_t shownWidth_ = 0;
};

#endif  // VAMU_CLI_PROGRESS_LINE_H

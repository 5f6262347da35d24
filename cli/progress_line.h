// A one-line progress display for a terminal, as pv and rsync show one:
// the file being worked on, how much of it is done, the rate and the time
// left ("'Game.nds' 52 MiB of 512 MiB, 10%, 85 MiB/s, 5 s left"). Redrawn
// in place with a carriage return, shown only once the work has run for a
// while, and wiped before anything else is printed and when the work ends.
// With several files at once it shows the whole run instead ("7 of 20 files,
// 1.2 GiB, 210 MiB/s"). Safe to use from several threads.
#ifndef VAMU_CLI_PROGRESS_LINE_H
#define VAMU_CLI_PROGRESS_LINE_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <string>

namespace romtrim {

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

  // Reports `done` of `total` bytes of file `fileNumber` (from 1), shown as
  // `label` (the quoted name), as of `now`. The rate is taken from the
  // file's first report on.
  void Update(std::size_t fileNumber, const std::string& label, std::uint64_t done,
              std::uint64_t total, Clock::time_point now);

  // From now on the line shows the run of `files` files as a whole: how
  // many are done, the bytes of all of them, and the rate since the start.
  void ShowRun(std::size_t files);
  // File `fileNumber` is done (whole-run line only).
  void FileDone(std::size_t fileNumber);

  // Wipes the shown line, if any, and leaves the cursor at its start.
  void Clear();
  // Wipes the shown line and runs `write`, with no redraw in between.
  void Interrupt(const std::function<void()>& write);

  bool Showing() const { return shownWidth_ != 0; }

  // The text of one progress line (without carriage return), `elapsed`
  // after `done` was 0; no rate while too little time has passed to tell.
  static std::string Format(const std::string& label, std::uint64_t done, std::uint64_t total,
                            std::chrono::nanoseconds elapsed);
  // The whole-run line: `done` of `files` files finished, `bytes` worked
  // through in all, `elapsed` since the run began.
  static std::string FormatRun(std::size_t done, std::size_t files, std::uint64_t bytes,
                               std::chrono::nanoseconds elapsed);
  // "512 bytes", "1.5 KiB", "52 MiB", "2.0 GiB".
  static std::string SizeText(std::uint64_t bytes);
  // "5 s", "3 min 20 s", "1 h 05 min".
  static std::string DurationText(std::uint64_t seconds);

 private:
  void ClearHeld();
  void Draw(std::string text, Clock::time_point now);

  std::mutex lock_;
  std::FILE* out_;
  bool enabled_;
  Clock::time_point start_;
  Clock::time_point lastDrawn_{};
  Clock::time_point fileStart_{};
  std::size_t lastFile_ = 0;
  std::size_t shownWidth_ = 0;
  // The whole-run line: files in all (0: the line shows one file), files
  // done, bytes of the files done and where each running one has got to.
  std::size_t runFiles_ = 0;
  std::size_t runDone_ = 0;
  std::uint64_t runBytes_ = 0;
  std::map<std::size_t, std::uint64_t> running_;
};

}  // namespace romtrim

#endif  // VAMU_CLI_PROGRESS_LINE_H

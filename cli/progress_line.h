// A one-line progress display for a terminal, as pv and rsync show one.
// For a run of one file: the file, how much of it is done, the rate and the
// time left ("'Game.nds' 52 MiB of 512 MiB, 10%, 85 MiB/s, 5 s left"). For
// a run of several, one at a time: the file beside the whole run ("'Game.nds'
// 52 of 512 MiB · 12 of 27 files, 2.1 of 4.8 GiB, 85 MiB/s, 32 s left");
// with several at once, the whole run alone. Redrawn in place with a
// carriage return, kept within the terminal's width (a long name is cut in
// its middle), shown only once the work has run for a while, and wiped
// before anything else is printed and when the work ends. Safe to use from
// several threads.
//
// The whole run counts each job for the bytes the plan saw of its INPUT.
// What a job's own reports count differs (a trim scans the tail and copies
// the kept part, a restore writes the restored size, a dry run copies
// nothing), so a job counts the same share of its bytes as its reports have
// done of theirs, never less than it counted before, and all of them once it
// has ended, whether it was done, skipped or failed: the run reaches its
// byte total when its last job ends, and never passes it.
#ifndef VAMU_CLI_PROGRESS_LINE_H
#define VAMU_CLI_PROGRESS_LINE_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace romtrim {

class ProgressLine {
 public:
  using Clock = std::chrono::steady_clock;

  // Work shorter than this shows no progress at all.
  static constexpr std::chrono::milliseconds kShowAfter{500};
  // The shown line is redrawn at most this often (a new file, and the end
  // of the run's last job, redraw at once).
  static constexpr std::chrono::milliseconds kRedrawEvery{100};

  // `out` is the terminal stream; a disabled line never writes anything.
  // `start` is when the work began.
  ProgressLine(std::FILE* out, bool enabled, Clock::time_point start);

  // A run of jobs numbered from 1, job k counting for `bytes[k - 1]` bytes
  // (its INPUT's size as the plan saw it; 0 when it could not tell). Starts
  // the whole-run figures afresh.
  void StartRun(std::vector<std::uint64_t> bytes);
  // From now on the jobs run several at once: the line shows the run of
  // `files` files alone (a run not started has as many of unknown size).
  void ShowRun(std::size_t files);

  // Reports `done` of `total` bytes of job `fileNumber` (from 1), shown as
  // `label` (the quoted name), as of `now`. The file's rate is taken from
  // its first report on, the run's from the run's first report on.
  void Update(std::size_t fileNumber, const std::string& label, std::uint64_t done,
              std::uint64_t total, Clock::time_point now);
  // Job `fileNumber` has ended, however it did: it counts with all its bytes.
  void FileDone(std::size_t fileNumber, Clock::time_point now = Clock::now());

  // Wipes the shown line, if any, and leaves the cursor at its start.
  void Clear();
  // Wipes the shown line and runs `write`, with no redraw in between.
  void Interrupt(const std::function<void()>& write);

  bool Showing() const { return shownWidth_ != 0; }

  // Where a run has got to: files ended of all files, bytes counted of the
  // bytes of all of them, and the time since the first byte was reported.
  struct RunFigures {
    std::size_t done = 0;
    std::size_t files = 0;
    std::uint64_t bytes = 0;
    std::uint64_t totalBytes = 0;
    std::chrono::nanoseconds elapsed{0};
  };

  // The one-file line (without carriage return), `elapsed` after the
  // file's first report; no rate while too little time has passed to tell.
  // With `columns`, a label too wide for them is cut (0: no limit).
  static std::string Format(const std::string& label, std::uint64_t done, std::uint64_t total,
                            std::chrono::nanoseconds elapsed, std::size_t columns = 0);
  // The whole-run part: "12 of 27 files, 2.1 of 4.8 GiB, 85 MiB/s, 32 s
  // left", the rate and the time left from the bytes over the elapsed time.
  static std::string FormatRun(const RunFigures& run);
  // The file beside the whole run, within `columns` (0: no limit): the
  // label is cut to fit, and when too little of it would be left the line
  // is the whole-run part alone, which is never cut.
  static std::string FormatFileInRun(const std::string& label, std::uint64_t done, std::uint64_t total,
                                     const RunFigures& run, std::size_t columns = 0);
  // "512 bytes", "1.5 KiB", "52 MiB", "2.0 GiB".
  static std::string SizeText(std::uint64_t bytes);
  // Two sizes in the unit of the second: "52 of 512 MiB", "2.1 of 4.8 GiB";
  // the first rounded down, so that only the whole shows as the whole.
  static std::string SizesText(std::uint64_t done, std::uint64_t total);
  // "5 s", "3 min 20 s", "1 h 05 min".
  static std::string DurationText(std::uint64_t seconds);
  // `text` within `columns` display columns: as it is when it fits, else
  // its middle replaced with "…".
  static std::string Shortened(const std::string& text, std::size_t columns);

 private:
  // One job of the run: its bytes, how many of them it counts so far, and
  // whether it has ended.
  struct RunJob {
    std::uint64_t bytes = 0;
    std::uint64_t counted = 0;
    bool ended = false;
  };

  void ClearHeld();
  // Counts job `fileNumber` for `counted` bytes, unless it counts more.
  void Count(std::size_t fileNumber, std::uint64_t counted);
  void End(std::size_t fileNumber);
  // The line as it stands at `now`, within `columns` (0: no limit); empty
  // when there is nothing to show.
  std::string Text(Clock::time_point now, std::size_t columns) const;
  void Draw(std::string text, Clock::time_point now);

  std::mutex lock_;
  std::FILE* out_;
  bool enabled_;
  Clock::time_point start_;
  Clock::time_point lastDrawn_{};
  std::size_t shownWidth_ = 0;
  // The file last reported (0: none, or it has ended), from when, and
  // where it has got to.
  std::size_t lastFile_ = 0;
  bool fileShown_ = false;
  Clock::time_point fileStart_{};
  std::string label_;
  std::uint64_t fileDone_ = 0;
  std::uint64_t fileTotal_ = 0;
  // The whole run: its jobs, and with several at once only its own figures.
  std::vector<RunJob> run_;
  bool several_ = false;
  std::size_t runEnded_ = 0;
  std::uint64_t runBytes_ = 0;
  std::uint64_t runCounted_ = 0;
  bool anyByte_ = false;
  Clock::time_point firstByte_{};
};

}  // namespace romtrim

#endif  // VAMU_CLI_PROGRESS_LINE_H

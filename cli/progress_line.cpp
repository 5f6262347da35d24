#include "progress_line.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#ifdef _WIN32
#include <windows.h>
#include <io.h>
#else
#include <sys/ioctl.h>
#endif

#include "console.h"
#include "display_width.h"
#include "size_text.h"

namespace romtrim {

namespace {

// Less time than this since a file began gives no rate worth showing.
constexpr std::chrono::milliseconds kRateAfter{200};

// The columns a line may take on the terminal behind `out`: one less than
// its width, so that the cursor never wraps to the next line (a Windows
// console wraps as soon as the last column is written). 0 when it cannot
// be told (not a terminal): no limit.
std::size_t LineColumns(std::FILE* out) {
  std::size_t width = 0;
#ifdef _WIN32
  CONSOLE_SCREEN_BUFFER_INFO info;
  const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(out)));
  if (handle != INVALID_HANDLE_VALUE && GetConsoleScreenBufferInfo(handle, &info))
    width = static_cast<std::size_t>(info.srWindow.Right - info.srWindow.Left + 1);
#else
  struct winsize size {};
  if (ioctl(fileno(out), TIOCGWINSZ, &size) == 0) width = size.ws_col;
#endif
  return width > 1 ? width - 1 : 0;
}

// A label cut shorter than this tells too little: the line drops it.
constexpr std::size_t kLeastLabel = 10;
// Between the file and the whole run.
const char kRunSeparator[] = u8" \u00B7 ";

// `label` and `tail` within `columns` (0: no limit), the label cut to fit;
// empty when it would be cut below `least` columns.
std::string FitLabel(const std::string& label, const std::string& tail, std::size_t columns, std::size_t least) {
  const std::string whole = label + tail;
  if (columns == 0 || DisplayColumns(whole) <= columns) return whole;
  const std::size_t tailColumns = DisplayColumns(tail);
  const std::size_t room = columns > tailColumns ? columns - tailColumns : 0;
  if (room < least) return std::string();
  return ProgressLine::Shortened(label, room) + tail;
}

// ", 85 MiB/s, 32 s left": the rate of `done` bytes in `elapsed`, and the
// time the rest of `total` takes at that rate; nothing while too little
// time has passed to tell, or before the first byte.
std::string RateText(std::uint64_t done, std::uint64_t total, std::chrono::nanoseconds elapsed) {
  if (elapsed < kRateAfter || done == 0) return std::string();
  const double rate = static_cast<double>(done) / std::chrono::duration<double>(elapsed).count();
  std::string text = ", " + ProgressLine::SizeText(static_cast<std::uint64_t>(rate)) + "/s";
  if (done < total) {
    // At least a second is left until the last byte is done.
    const std::uint64_t rounded = static_cast<std::uint64_t>(static_cast<double>(total - done) / rate + 0.5);
    text += ", " + ProgressLine::DurationText(rounded == 0 ? 1 : rounded) + " left";
  }
  return text;
}

}  // namespace

ProgressLine::ProgressLine(std::FILE* out, bool enabled, Clock::time_point start)
    : out_(out), enabled_(enabled && out != nullptr), start_(start) {}

std::string ProgressLine::SizeText(std::uint64_t bytes) { return romtrim::SizeText(bytes, SizeForm::Short); }

std::string ProgressLine::DurationText(std::uint64_t seconds) {
  char text[48];
  if (seconds < 60) {
    std::snprintf(text, sizeof text, "%" PRIu64 " s", seconds);
  } else if (seconds < 3600) {
    std::snprintf(text, sizeof text, "%" PRIu64 " min %02" PRIu64 " s", seconds / 60, seconds % 60);
  } else {
    std::snprintf(text, sizeof text, "%" PRIu64 " h %02" PRIu64 " min", seconds / 3600, seconds / 60 % 60);
  }
  return text;
}

std::string ProgressLine::SizesText(std::uint64_t done, std::uint64_t total) {
  if (total == 0) return SizeText(done);
  const std::string whole = SizeText(total);
  const std::size_t space = whole.rfind(' ');
  const std::string number = whole.substr(0, space), unit = whole.substr(space + 1);
  if (done >= total) return number + " of " + whole;
  if (done == 0 || unit == "bytes") return std::to_string(done) + " of " + whole;
  const int shift = unit == "KiB" ? 10 : unit == "MiB" ? 20 : unit == "GiB" ? 30 : 40;
  const double value = std::ldexp(static_cast<double>(done), -shift);
  char text[48];
  if (value >= 10.0)
    std::snprintf(text, sizeof text, "%.0f", std::floor(value));
  else
    std::snprintf(text, sizeof text, "%.1f", std::floor(value * 10.0) / 10.0);
  return std::string(text) + " of " + whole;
}

std::string ProgressLine::Shortened(const std::string& text, std::size_t columns) {
  struct Piece {
    std::size_t at, length, columns;
  };
  std::vector<Piece> pieces;
  std::size_t all = 0;
  for (std::size_t at = 0, width = 0; at < text.size(); at += pieces.back().length, all += width)
    pieces.push_back({at, NextCharacter(text, at, width), width});
  if (all <= columns) return text;
  if (columns == 0) return std::string();
  // The ends, as much of each as fits beside the "…" (the start may take
  // one column more).
  const std::size_t headRoom = columns / 2, tailRoom = (columns - 1) / 2;
  std::size_t head = 0, headColumns = 0;
  while (head < pieces.size() && headColumns + pieces[head].columns <= headRoom) headColumns += pieces[head++].columns;
  std::size_t tail = pieces.size(), tailColumns = 0;
  while (tail > head && tailColumns + pieces[tail - 1].columns <= tailRoom) tailColumns += pieces[--tail].columns;
  const std::size_t headEnd = head == 0 ? 0 : pieces[head - 1].at + pieces[head - 1].length;
  const std::size_t tailStart = tail == pieces.size() ? text.size() : pieces[tail].at;
  return text.substr(0, headEnd) + u8"\u2026" + text.substr(tailStart);
}

std::string ProgressLine::Format(const std::string& label, std::uint64_t done, std::uint64_t total,
                                 std::chrono::nanoseconds elapsed, std::size_t columns) {
  std::string text = " " + SizeText(done) + " of " + SizeText(total);
  if (total != 0) {
    const unsigned percent =
        done >= total ? 100u
                      : static_cast<unsigned>(static_cast<double>(done) * 100.0 / static_cast<double>(total));
    text += ", " + std::to_string(percent) + "%";
  }
  text += RateText(done, total, elapsed);
  // Cut the label, but keep a little of it however narrow the terminal.
  const std::string fitted = FitLabel(label, text, columns, kLeastLabel);
  return fitted.empty() ? Shortened(label, kLeastLabel) + text : fitted;
}

std::string ProgressLine::FormatRun(const RunFigures& run) {
  std::string text = std::to_string(run.done) + " of " + std::to_string(run.files) + " files";
  if (run.totalBytes != 0) text += ", " + SizesText(run.bytes, run.totalBytes);
  return text + RateText(run.bytes, run.totalBytes, run.elapsed);
}

std::string ProgressLine::FormatFileInRun(const std::string& label, std::uint64_t done, std::uint64_t total,
                                          const RunFigures& run, std::size_t columns) {
  const std::string whole = FormatRun(run);
  const std::string fitted = FitLabel(label, " " + SizesText(done, total) + kRunSeparator + whole, columns, kLeastLabel);
  return fitted.empty() ? whole : fitted;
}

void ProgressLine::StartRun(std::vector<std::uint64_t> bytes) {
  const std::lock_guard<std::mutex> held(lock_);
  run_.assign(bytes.size(), RunJob{});
  runBytes_ = 0;
  for (std::size_t k = 0; k < bytes.size(); ++k) {
    run_[k].bytes = bytes[k];
    runBytes_ += bytes[k];
  }
  several_ = false;
  runEnded_ = 0;
  runCounted_ = 0;
  anyByte_ = false;
  lastFile_ = 0;
  fileShown_ = false;
}

void ProgressLine::ShowRun(std::size_t files) {
  const std::lock_guard<std::mutex> held(lock_);
  if (run_.size() != files) {
    run_.assign(files, RunJob{});
    runEnded_ = 0;
    runBytes_ = runCounted_ = 0;
  }
  several_ = true;
}

void ProgressLine::Count(std::size_t fileNumber, std::uint64_t counted) {
  if (fileNumber == 0 || fileNumber > run_.size()) return;
  RunJob& job = run_[fileNumber - 1];
  if (job.ended || counted <= job.counted) return;
  runCounted_ += counted - job.counted;
  job.counted = counted;
}

void ProgressLine::End(std::size_t fileNumber) {
  if (fileNumber == 0 || fileNumber > run_.size() || run_[fileNumber - 1].ended) return;
  Count(fileNumber, run_[fileNumber - 1].bytes);
  run_[fileNumber - 1].ended = true;
  ++runEnded_;
  if (fileNumber == lastFile_) fileShown_ = false;
}

void ProgressLine::FileDone(std::size_t fileNumber, Clock::time_point now) {
  if (!enabled_) return;
  const std::lock_guard<std::mutex> held(lock_);
  End(fileNumber);
  // Work that reports no progress (--info) shows none.
  if (!anyByte_ || now - start_ < kShowAfter) return;
  // The end of the last job is shown as it is; others wait their turn.
  const bool last = runEnded_ == run_.size();
  if (shownWidth_ != 0 && !last && now - lastDrawn_ < kRedrawEvery) return;
  Draw(Text(now, LineColumns(out_)), now);
}

void ProgressLine::Update(std::size_t fileNumber, const std::string& label, std::uint64_t done,
                          std::uint64_t total, Clock::time_point now) {
  if (!enabled_) return;
  const std::lock_guard<std::mutex> held(lock_);
  if (!anyByte_) {
    anyByte_ = true;
    firstByte_ = now;
  }
  if (fileNumber > 0 && fileNumber <= run_.size()) {
    // The job's share of its bytes: as much as its reports have done of
    // theirs (all of them only once it has ended).
    const std::uint64_t bytes = run_[fileNumber - 1].bytes;
    std::uint64_t share = 0;
    if (total == 0)
      share = std::min(done, bytes);
    else if (done < total)
      share = std::min<std::uint64_t>(
          bytes, static_cast<std::uint64_t>(static_cast<long double>(bytes) * done / total));
    else
      share = bytes;
    Count(fileNumber, share);
  }
  const bool newFile = !several_ && fileNumber != lastFile_;
  if (newFile) {
    lastFile_ = fileNumber;
    fileStart_ = now;
  }
  if (!several_) {
    fileShown_ = fileNumber == 0 || fileNumber > run_.size() || !run_[fileNumber - 1].ended;
    if (newFile) label_ = label;
    fileDone_ = done;
    fileTotal_ = total;
  }
  if (now - start_ < kShowAfter) return;
  if (shownWidth_ != 0 && !newFile && now - lastDrawn_ < kRedrawEvery) return;
  Draw(Text(now, LineColumns(out_)), now);
}

std::string ProgressLine::Text(Clock::time_point now, std::size_t columns) const {
  RunFigures run;
  run.done = runEnded_;
  run.files = run_.size();
  run.bytes = runCounted_;
  run.totalBytes = runBytes_;
  if (anyByte_) run.elapsed = now - firstByte_;
  if (several_) return FormatRun(run);
  if (run_.size() <= 1)
    return fileShown_ ? Format(label_, fileDone_, fileTotal_, now - fileStart_, columns) : std::string();
  return fileShown_ ? FormatFileInRun(label_, fileDone_, fileTotal_, run, columns) : FormatRun(run);
}

void ProgressLine::Draw(std::string text, Clock::time_point now) {
  if (text.empty()) return;
  // A shorter line must cover what is left of the longer one before it.
  const std::size_t width = DisplayColumns(text);
  if (width < shownWidth_) text.append(shownWidth_ - width, ' ');
  // The name reaches a Windows console as wide characters.
  WriteText(out_, "\r" + text);
  std::fflush(out_);
  shownWidth_ = width < shownWidth_ ? shownWidth_ : width;
  lastDrawn_ = now;
}

void ProgressLine::Clear() {
  const std::lock_guard<std::mutex> held(lock_);
  ClearHeld();
}

void ProgressLine::Interrupt(const std::function<void()>& write) {
  const std::lock_guard<std::mutex> held(lock_);
  ClearHeld();
  write();
}

void ProgressLine::ClearHeld() {
  if (shownWidth_ == 0) return;
  WriteText(out_, "\r" + std::string(shownWidth_, ' ') + "\r");
  std::fflush(out_);
  shownWidth_ = 0;
}

}  // namespace romtrim

#include "progress_line.h"

ProgressLine::ProgressLine(std::FILE* out, bool enabled, Clock::time_point start)
    : out_(out), enabled_(enabled && out != nullptr), start_(start) {}

std::string ProgressLine::Format(std::size_t fileNumber, std::size_t fileCount,
                                 std::uint64_t done, std::uint64_t total) {
  std::string text = "romtrim: file " + std::to_string(fileNumber) + " of " +
                     std::to_string(fileCount) + ": " + std::to_string(done) +
                     " of " + std::to_string(total) + " bytes";
  if (total != 0) {
    unsigned percent =
        done >= total ? 100u
                      : static_cast<unsigned>(static_cast<double>(done) * 100.0 /
                                              static_cast<double>(total));
    text += " (" + std::to_string(percent) + "%)";
  }
  return text;
}

void ProgressLine::Update(std::size_t fileNumber, std::size_t fileCount,
                          std::uint64_t done, std::uint64_t total,
                          Clock::time_point now) {
  if (!enabled_ || now - start_ < kShowAfter) return;
  if (shownWidth_ != 0 && fileNumber == lastFile_ &&
      now - lastDrawn_ < kRedrawEvery)
    return;

  std::string text = Format(fileNumber, fileCount, done, total);
  // A shorter line must cover what is left of the longer one before it.
  std::size_t width = text.size();
  if (width < shownWidth_) text.append(shownWidth_ - width, ' ');
  std::fputc('\r', out_);
  std::fputs(text.c_str(), out_);
  std::fflush(out_);
  shownWidth_ = text.size();
  lastFile_ = fileNumber;
  lastDrawn_ = now;
}

void ProgressLine::Clear() {
  if (shownWidth_ == 0) return;
  std::fputc('\r', out_);
  std::fputs(std::string(shownWidth_, ' ').c_str(), out_);
  std::fputc('\r', out_);
  std::fflush(out_);
  shownWidth_ = 0;
}

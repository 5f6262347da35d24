#include "progress_line.h"

#include <cinttypes>
#include <cwchar>
#ifndef _WIN32
#include <locale.h>
#include <wchar.h>
#endif

#include "console.h"
#include "size_text.h"

namespace romtrim {

namespace {

// Less time than this since a file began gives no rate worth showing.
constexpr std::chrono::milliseconds kRateAfter{200};

#ifdef _WIN32
// Windows has no wcwidth: the East Asian wide and full-width blocks take two
// columns, everything else one.
int CharColumns(char32_t c) {
  const bool wide = (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0x303E) || (c >= 0x3041 && c <= 0xA4CF) ||
                    (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F) ||
                    (c >= 0xFF00 && c <= 0xFF60) || (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x1F300 && c <= 0x1F64F) ||
                    (c >= 0x20000 && c <= 0x3FFFD);
  return wide ? 2 : 1;
}
#else
// The C library's width of a character, as a UTF-8 terminal shows it,
// whatever locale the program runs in.
int CharColumns(char32_t c) {
  static const locale_t utf8 = [] {
    locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    if (!l) l = newlocale(LC_CTYPE_MASK, "en_US.UTF-8", static_cast<locale_t>(0));
    return l;
  }();
  if (!utf8) return 1;
  const locale_t before = uselocale(utf8);
  const int width = wcwidth(static_cast<wchar_t>(c));
  uselocale(before);
  // A character the library cannot size counts one: too wide a count only
  // pads a little more.
  return width < 0 ? 1 : width;
}
#endif

// The display columns of UTF-8 `text`: East Asian wide characters take
// two, combining marks none. A byte that is no part of a whole UTF-8
// sequence counts one.
std::size_t Columns(const std::string& text) {
  std::size_t n = 0;
  for (std::size_t at = 0; at < text.size();) {
    const unsigned char lead = static_cast<unsigned char>(text[at]);
    const std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
    char32_t c = length == 1 ? lead : length == 2 ? lead & 0x1F : length == 3 ? lead & 0x0F : lead & 0x07;
    bool whole = length != 0 && at + length <= text.size();
    for (std::size_t k = 1; whole && k < length; ++k) {
      const unsigned char next = static_cast<unsigned char>(text[at + k]);
      whole = (next & 0xC0) == 0x80;
      c = (c << 6) | (next & 0x3F);
    }
    if (!whole) {
      ++n;
      ++at;
      continue;
    }
    n += lead < 0x80 ? 1 : static_cast<std::size_t>(CharColumns(c));
    at += length;
  }
  return n;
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

std::string ProgressLine::Format(const std::string& label, std::uint64_t done, std::uint64_t total,
                                 std::chrono::nanoseconds elapsed) {
  std::string text = label + " " + SizeText(done) + " of " + SizeText(total);
  if (total != 0) {
    const unsigned percent =
        done >= total ? 100u
                      : static_cast<unsigned>(static_cast<double>(done) * 100.0 / static_cast<double>(total));
    text += ", " + std::to_string(percent) + "%";
  }
  const double seconds = std::chrono::duration<double>(elapsed).count();
  if (elapsed >= kRateAfter && done != 0) {
    const double rate = static_cast<double>(done) / seconds;
    text += ", " + SizeText(static_cast<std::uint64_t>(rate)) + "/s";
    if (done < total) {
      const double left = static_cast<double>(total - done) / rate;
      // At least a second is left until the last byte is done.
      const std::uint64_t rounded = static_cast<std::uint64_t>(left + 0.5);
      text += ", " + DurationText(rounded == 0 ? 1 : rounded) + " left";
    }
  }
  return text;
}

std::string ProgressLine::FormatRun(std::size_t done, std::size_t files, std::uint64_t bytes,
                                    std::chrono::nanoseconds elapsed) {
  std::string text = std::to_string(done) + " of " + std::to_string(files) + " files, " + SizeText(bytes);
  const double seconds = std::chrono::duration<double>(elapsed).count();
  if (elapsed >= kRateAfter && bytes != 0)
    text += ", " + SizeText(static_cast<std::uint64_t>(static_cast<double>(bytes) / seconds)) + "/s";
  return text;
}

void ProgressLine::ShowRun(std::size_t files) {
  const std::lock_guard<std::mutex> held(lock_);
  runFiles_ = files;
}

void ProgressLine::FileDone(std::size_t fileNumber) {
  const std::lock_guard<std::mutex> held(lock_);
  if (runFiles_ == 0) return;
  ++runDone_;
  const auto at = running_.find(fileNumber);
  if (at == running_.end()) return;
  runBytes_ += at->second;
  running_.erase(at);
}

void ProgressLine::Update(std::size_t fileNumber, const std::string& label, std::uint64_t done,
                          std::uint64_t total, Clock::time_point now) {
  if (!enabled_) return;
  const std::lock_guard<std::mutex> held(lock_);
  if (runFiles_ != 0) {
    running_[fileNumber] = done;
    if (now - start_ < kShowAfter || (shownWidth_ != 0 && now - lastDrawn_ < kRedrawEvery)) return;
    std::uint64_t bytes = runBytes_;
    for (const auto& file : running_) bytes += file.second;
    Draw(FormatRun(runDone_, runFiles_, bytes, now - start_), now);
    return;
  }
  const bool newFile = fileNumber != lastFile_;
  if (newFile) {
    lastFile_ = fileNumber;
    fileStart_ = now;
  }
  if (now - start_ < kShowAfter) return;
  if (shownWidth_ != 0 && !newFile && now - lastDrawn_ < kRedrawEvery) return;

  Draw(Format(label, done, total, now - fileStart_), now);
}

void ProgressLine::Draw(std::string text, Clock::time_point now) {
  // A shorter line must cover what is left of the longer one before it.
  const std::size_t width = Columns(text);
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

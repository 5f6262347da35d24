// The listing of --list: one aligned line per image, and the words for the
// banner that --info and --list both show.
#ifndef VAMU_CLI_REPORT_LIST_H
#define VAMU_CLI_REPORT_LIST_H

#include <cstddef>
#include <memory>
#include <string>

#include "options.h"
#include "progress_line.h"
#include "report.h"
#include "vamu/banner.h"

namespace romtrim {

// The reporter of --list in words: what --info reads, a line an image, in
// columns as wide as the whole listing needs, once every image was read.
std::unique_ptr<Reporter> MakeListReporter(const Settings& settings, ProgressLine& progress);

// The name of a banner language in words ("English") and in JSON ("english").
const char* BannerLanguageName(vamu::BannerLanguage language);
const char* BannerLanguageKey(vamu::BannerLanguage language);
// A banner's state in words: "OK (version 0x0001)", "missing (...)", ...
std::string BannerStateText(const vamu::Banner& banner);
// ...and for --json: "ok", "missing", "short", "unknown-version".
const char* BannerStateKey(vamu::BannerState state);
// A title on one line: its lines parted by " / ", quoted as names are when
// it holds a byte that must not reach the terminal raw (`always`: quoted
// anyway).
std::string BannerTitleText(const std::string& title, bool always);

}  // namespace romtrim

#endif  // VAMU_CLI_REPORT_LIST_H

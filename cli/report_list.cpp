// The listing of --list, and the banner's words.
#include "report_list.h"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <utility>
#include <vector>

#include "display_width.h"

namespace romtrim {

using vamu::BannerLanguage;
using vamu::BannerState;

const char* BannerLanguageName(BannerLanguage language) {
  switch (language) {
    case BannerLanguage::Japanese: return "Japanese";
    case BannerLanguage::English: return "English";
    case BannerLanguage::French: return "French";
    case BannerLanguage::German: return "German";
    case BannerLanguage::Italian: return "Italian";
    case BannerLanguage::Spanish: return "Spanish";
    case BannerLanguage::Chinese: return "Chinese";
    case BannerLanguage::Korean: return "Korean";
  }
  return "";
}

const char* BannerLanguageKey(BannerLanguage language) {
  switch (language) {
    case BannerLanguage::Japanese: return "japanese";
    case BannerLanguage::English: return "english";
    case BannerLanguage::French: return "french";
    case BannerLanguage::German: return "german";
    case BannerLanguage::Italian: return "italian";
    case BannerLanguage::Spanish: return "spanish";
    case BannerLanguage::Chinese: return "chinese";
    case BannerLanguage::Korean: return "korean";
  }
  return "";
}

std::string BannerStateText(const vamu::Banner& banner) {
  switch (banner.state) {
    case BannerState::Ok: {
      char version[8];
      std::snprintf(version, sizeof version, "0x%04X", banner.version);
      return std::string("OK (version ") + version + ")";
    }
    case BannerState::Missing: return "missing (the header names none within the file)";
    case BannerState::Short: return "short (the file ends inside it)";
    case BannerState::UnknownVersion: {
      char version[8];
      std::snprintf(version, sizeof version, "0x%04X", banner.version);
      return std::string("unknown version ") + version;
    }
  }
  return "";
}

const char* BannerStateKey(BannerState state) {
  switch (state) {
    case BannerState::Ok: return "ok";
    case BannerState::Missing: return "missing";
    case BannerState::Short: return "short";
    case BannerState::UnknownVersion: return "unknown-version";
  }
  return "";
}

std::string BannerTitleText(const std::string& title, bool always) {
  std::string line;
  for (const char c : title) {
    if (c == '\n') line += " / ";
    else line += c;
  }
  const std::string quoted = Quoted(line);
  const bool plain = quoted.size() == line.size() + 2 && line.find('\'') == std::string::npos;
  return plain && !always ? line : quoted;
}

namespace {

// The unit in a word, for a column.
const char* UnitWord(unsigned unit) {
  switch (unit) {
    case vamu::kUnitDs: return "DS";
    case vamu::kUnitDsEnhanced: return "DSi-enhanced";
    case vamu::kUnitDsiOnly: return "DSi";
  }
  return "unknown";
}

// A short field in a column: as it is when nothing in it needs quoting,
// else quoted ('' for an empty one).
std::string Field(const std::string& text) {
  const std::string quoted = Quoted(text);
  const bool plain = !text.empty() && quoted.size() == text.size() + 2 &&
                     text.find_first_of(" '") == std::string::npos;
  return plain ? text : quoted;
}

// The English title, or what stands for it.
std::string TitleColumn(const vamu::Banner& banner) {
  switch (banner.state) {
    case BannerState::Ok: {
      const std::string& title = vamu::BannerTitle(banner, BannerLanguage::English);
      return title.empty() ? "(no English title)" : BannerTitleText(title, false);
    }
    case BannerState::Missing: return "(no banner)";
    case BannerState::Short: return "(banner cut short)";
    case BannerState::UnknownVersion: return "(banner of unknown version)";
  }
  return "";
}


// The columns of a line, in order: name, game code, unit, filler, state,
// size, kept size, with --dat the DAT's word, and the title. The sizes are
// aligned right.
using Row = std::vector<std::string>;
constexpr std::size_t kFirstRight = 5, kLastRight = 6;

// What the DATs say of an image, in a column: the entry's name, or why
// there is none.
std::string DatColumn(const DatFinding& dat) {
  if (dat.verify.match) return QuotedDatText(dat.verify.match->name);
  return dat.damagedOf ? "damaged" : "unknown";
}

class ListReporter : public Reporter {
 public:
  ListReporter(const Settings& settings, ProgressLine& progress)
      : Reporter(settings, progress), text_(MakeTextReporter(settings, progress)) {}

  void Written(const Job& job, const vamu::RestoreReport& report, const std::vector<std::string>& notes,
               const std::vector<std::string>& warnings) override {
    text_->Written(job, report, notes, warnings);
  }
  void Skipped(const Job& job) override { text_->Skipped(job); }
  void UpToDate(const Job& job, const vamu::RestoreReport& report) override { text_->UpToDate(job, report); }
  void Verified(const Job& job, const vamu::VerifyResult& result, bool checked, const Job* duplicateOf) override {
    text_->Verified(job, result, checked, duplicateOf);
  }

  // Held until the whole listing is known: the columns are as wide as
  // their widest field. The job runner reports the images in INPUT order.
  void Described(const Job& job, const vamu::RomInfo& info) override { Add(job, info, nullptr); }
  void Listed(const Job& job, const vamu::RomInfo& info, const DatFinding& dat) override { Add(job, info, &dat); }

  void Totals(const RunTotals& totals) override {
    PrintListing();
    text_->Totals(totals);
  }

 protected:
  void FailedRecord(const Job&, const std::string&, const std::string&, const std::error_code&) override {}

 private:
  void Add(const Job& job, const vamu::RomInfo& info, const DatFinding* dat) {
    if (settings_.quiet) return;
    Row row = {InputLabel(job),
               Field(info.gameCode),
               UnitWord(info.unitCode),
               FillText(info.restoreFill),
               InfoState(info),
               std::to_string(info.fileSize),
               std::to_string(info.resultSize)};
    if (dat) row.push_back(DatColumn(*dat));
    row.push_back(TitleColumn(info.banner));
    const std::lock_guard<std::mutex> lock(mutex_);
    rows_.push_back(std::move(row));
  }

  void PrintListing() {
    const std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::size_t> widths;
    for (const Row& row : rows_) {
      widths.resize(std::max(widths.size(), row.size()));
      for (std::size_t c = 0; c < row.size(); ++c) widths[c] = std::max(widths[c], DisplayColumns(row[c]));
    }
    for (const Row& row : rows_) {
      std::string line;
      for (std::size_t c = 0; c < row.size(); ++c) {
        const std::string pad(widths[c] - DisplayColumns(row[c]), ' ');
        if (c != 0) line += "  ";
        // The last column is never padded: no line ends in spaces.
        if (c >= kFirstRight && c <= kLastRight) line += pad + row[c];
        else line += c + 1 == row.size() ? row[c] : row[c] + pad;
      }
      Print(line);
    }
    rows_.clear();
  }

  std::unique_ptr<Reporter> text_;
  std::mutex mutex_;
  std::vector<Row> rows_;
};

}  // namespace

std::unique_ptr<Reporter> MakeListReporter(const Settings& settings, ProgressLine& progress) {
  return std::make_unique<ListReporter>(settings, progress);
}

}  // namespace romtrim

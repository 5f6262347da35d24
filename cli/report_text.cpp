// The reporter in words.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "archive_reader.h"
#include "console.h"
#include "parallel.h"
#include "report.h"
#include "report_list.h"
#include "size_text.h"

namespace romtrim {

using vamu::FileOutcome;

namespace {

// Tells a run's results as sentences on standard output. The methods build their text as a string
// and pass it to Print, after returning early under --quiet; Written hands its warnings to Warn
// before that test. Described gathers its whole block into one string and prints it in a single
// call, with BannerLines adding the banner's part. Totals comes last and splits into the run's own
// total and the counts of the DATs. Failures add nothing here, as FailedRecord is empty.
const char kDryRunNote[] = " (dry run, nothing written)";

// A count with its thousands grouped: 7,701.
std::string Grouped(std::size_t n) {
  std::string digits = std::to_string(n);
  // Works from the right, so the positions still to come do not shift: 1234567 becomes 1234,567
  // and then 1,234,567. Up to three digits stay as they are.
  for (std::size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, ",");
  return digits;
}

std::string Hex16(unsigned value) {
  char text[8];
  // The mask keeps it to four digits, so "0x", the digits and the ending null take 7 of the 8
  // bytes; 0x1ABCD gives 0xABCD.
  std::snprintf(text, sizeof text, "0x%04X", value & 0xFFFF);
  return text;
}

// ListReporter holds one of these for all but the image lines, so a change to the totals or the
// skipped line shows in --list too.
class TextReporter : public Reporter {
 public:
  using Reporter::Reporter;

  void Written(const Job& job, const vamu::RestoreReport& report, const std::vector<std::string>& notes,
               const std::vector<std::string>& warnings) override {
    // A member's warning names the member first, as its other lines do.
    const std::string member = job.archived ? "(" + job.member + ") " : "";
    for (const std::string& warning : warnings) Warn(job.input, member + warning);
    // Comes after the warnings, since Warn applies --quiet itself.
    if (settings_.quiet) return;
    std::string line = InputLabel(job) + " -> " + Quoted(job.output);
    if (report.inPlace) line += " in place";
    line += ": " + SizeChangeText(report.fileSize, report.resultSize, settings_.restore, settings_.bytes);
    for (const std::string& note : notes) line += " (" + note + ")";
    if (settings_.dryRun) line += kDryRunNote;
    Print(line);
  }

  void Skipped(const Job& job) override {
    if (!settings_.quiet) Print(InputLabel(job) + ": a trimmed copy already, skipped");
  }

  void UpToDate(const Job& job, const vamu::RestoreReport& report) override {
    if (settings_.quiet) return;
    std::string line = Quoted(job.output) + " is up to date";
    // A dry run tells the sizes of every INPUT, this one's too.
    if (settings_.dryRun)
      line += ": " + SizeChangeText(report.fileSize, report.resultSize, settings_.restore, settings_.bytes) +
              kDryRunNote;
    Print(line);
  }

  void Verified(const Job& job, const vamu::VerifyResult& v, bool checked,
                const Job* duplicateOf) override {
    if (settings_.quiet) return;
    // v.size is the size of the image as restored, which the checksums cover, not that of the
    // file.
    const std::string sizeAndFill = std::to_string(v.size) + " bytes, fill " + FillText(v.fill);
    Print(InputLabel(job) + ": crc32 " + vamu::ToHex(v.digests.crc32) + "  md5 " +
          vamu::ToHex(v.digests.md5) + "  sha1 " + vamu::ToHex(v.digests.sha1) + "  (" + sizeAndFill +
          (v.capacityUnknown && !v.match ? ", capacity byte unknown" : "") + ")");
    // The verdict is a second line. Without DATs there is neither a match nor `checked`, and the
    // checksums stand alone. The unknown capacity byte is mentioned above only when no entry
    // matched.
    if (v.match)
      Print(InputLabel(job) + ": matches " + QuotedDatText(v.match->name) + " (" + sizeAndFill + ")" +
            (duplicateOf ? ", a duplicate of " + InputLabel(*duplicateOf) : ""));
    else if (checked)
      Print(InputLabel(job) + ": unknown (no entry of the DATs matches it)");
  }

  void Described(const Job& job, const vamu::RomInfo& info) override {
    if (settings_.quiet) return;
    // Unsigned, so it relies on the kept length never exceeding the file size.
    const std::uint64_t saving = info.fileSize - info.resultSize;
    const bool crcOk = info.headerComplete && info.headerCrc == info.storedCrc;
    std::string block = InputLabel(job) + "\n";
    block += "  title:            " + Quoted(info.title) + "\n";
    block += "  game code:        " + Quoted(info.gameCode) + ", maker code " + Quoted(info.makerCode) + "\n";
    // The unit code is one byte, so the two upper digits are cut out: 0x0003 becomes 0x03.
    block += "  unit:             " + std::string(vamu::UnitName(info.unitCode)) + " (" +
             Hex16(info.unitCode).replace(2, 2, "") + ")\n";
    block += "  ROM version:      " + std::to_string(info.romVersion) + "\n";
    // A capacity of 0 stands for one that could not be worked out; the overdump line below reads
    // it the same way.
    block += "  capacity:         " +
             (info.capacity ? std::to_string(info.capacity) + " bytes" : std::string("unknown")) + "\n";
    block += "  used size:        " + std::to_string(info.usedSize) + " bytes\n";
    // Must be tested before IsDsiTitle, or a DSi title whose file ends too early would show a size
    // that the file does not hold.
    if (DsiUsedSizeMissing(info))
      block += "  DSi used size:    past the end of the file (at 0x210)\n";
    else if (IsDsiTitle(info))
      block += "  DSi used size:    " + std::to_string(info.dsiUsedSize) + " bytes\n";
    block += "  file size:        " + std::to_string(info.fileSize) + " bytes\n";
    block += "  kept length:      " + std::to_string(info.resultSize) + " bytes (a trim saves " +
             std::to_string(saving) + ")\n";
    // Completeness goes before the comparison: a header cut short is "missing", not "bad".
    block += "  header checksum:  " + std::string(!info.headerComplete ? "missing" : crcOk ? "OK" : "bad") +
             " (" + Hex16(info.headerCrc) + ", header says " + Hex16(info.storedCrc) + ")\n";
    block += "  logo checksum:    " + LogoCheckText(info);
    if (info.logoComplete) block += " (" + Hex16(info.logoCrc) + ", header says " + Hex16(info.storedLogoCrc) + ")";
    block += "\n  secure area:      " + std::string(SecureAreaName(info.secureArea)) + "\n";
    block += "  secure checksum:  " + SecureAreaCheckText(info);
    // The two values are shown only for an encrypted secure area; in the other states the check's
    // words stand alone.
    if (info.secureArea == vamu::SecureAreaState::Encrypted)
      block += " (" + Hex16(info.secureAreaCrc) + ", header says " + Hex16(info.storedSecureAreaCrc) + ")";
    block += "\n  overdump:         ";
    // The capacity is subtracted only when an overdump was found: 1200 bytes on a capacity of 1000
    // give 200 beyond the cartridge. Otherwise a known capacity means "no", and an unknown one
    // leaves it open.
    if (info.overdump)
      block += "yes, " + std::to_string(info.fileSize - info.capacity) + " bytes beyond the cartridge\n";
    else
      block += info.capacity ? "no\n" : "cannot tell (capacity unknown)\n";
    block += "  download play:    " +
             std::string(info.downloadPlaySignature ? "signature behind the used area" : "no signature") + "\n";
    block += "  restore filler:   " + FillText(info.restoreFill) + "\n";
    block += BannerLines(info.banner);
    // Ends without a line break, like the single lines that other methods pass to Print.
    block += "  state:            " + InfoState(info);
    // The order matters, as the first reason that fits is the only one shown: too short for a
    // header, then short of the used area, then short of the DSi field, and only then the savings.
    // A declared size of 1000 in a file of 900 "ends 100 bytes before its used area". Other states
    // get no addition.
    if (info.notImage)
      block += " (shorter than the " + std::to_string(vamu::kDsHeaderSize) + "-byte DS header)";
    else if (info.state == vamu::RomState::Short)
      block += " (ends " + std::to_string(info.declaredSize - info.fileSize) + " bytes before its used area)";
    else if (DsiUsedSizeMissing(info))
      block += " (ends before the DSi used size at 0x210)";
    else if (info.state == vamu::RomState::Trimmable)
      block += " (savings of " + std::to_string(saving) + " bytes)";
    Print(block);
  }

  // The banner's state, its checksum, and its titles: the English one
  // first, then every other it holds, each on one line.
  static std::string BannerLines(const vamu::Banner& banner) {
    std::string lines = "  banner:           " + BannerStateText(banner) + "\n";
    // Checksums and titles are shown only for a banner in state Ok.
    if (banner.state != vamu::BannerState::Ok) return lines;
    lines += "  banner checksum:  " + std::string(vamu::BannerChecksumsOk(banner) ? "OK" : "bad") + "\n";
    // Holds indexes into banner.titles; the loop below adds the other languages in their own order
    // and passes over English.
    std::vector<std::size_t> order = {static_cast<std::size_t>(vamu::BannerLanguage::English)};
    for (std::size_t k = 0; k < vamu::kBannerLanguages; ++k)
      if (k != order[0]) order.push_back(k);
    for (const std::size_t k : order) {
      if (banner.titles[k].empty()) continue;
      const std::string label = "title (" + std::string(BannerLanguageName(static_cast<vamu::BannerLanguage>(k))) + "):";
      // Pads the label to 18 characters to line up with the block's other values: "title
      // (Japanese):" has 17 and gets one space. A language name of more than 9 letters would make
      // the unsigned subtraction wrap.
      lines += "  " + label + std::string(18 - label.size(), ' ') + BannerTitleText(banner.titles[k], true) + "\n";
    }
    return lines;
  }

  void Totals(const RunTotals& t) override {
    if (settings_.quiet) return;
    // The two are independent: a run of one INPUT may print no total and still show its DAT
    // counts.
    WholeRunTotals(t);
    DatTotals(t);
  }

  void WholeRunTotals(const RunTotals& t) {
    // A lone INPUT has its own line already, so a total would repeat it, unless something was
    // skipped or not done.
    if (t.inputs <= 1 && t.skipped == 0 && t.notDone == 0) return;
    std::string line = "total: " + std::to_string(t.done) + " of " + std::to_string(t.inputs) +
                       (settings_.info      ? " read"
                        : settings_.verify  ? " verified"
                        : settings_.restore ? " restored"
                                            : " trimmed");
    if (t.skipped) line += ", " + std::to_string(t.skipped) + " skipped";
    if (t.failed) line += ", " + std::to_string(t.failed) + " failed";
    // A verify is worded as a restore, because its second size is the restored one.
    line += ": " + SizeChangeText(t.sizes.before, t.sizes.after, settings_.restore || settings_.verify, settings_.bytes);
    // --info writes nothing, so its sizes are those a trim would give.
    if (settings_.info) line += " (would be)";
    if (settings_.dryRun) line += kDryRunNote;
    Print(line);
    // INPUTs a stop left untouched are no failures: they were never tried.
    if (t.notDone) Print("interrupted: " + std::to_string(t.notDone) + " not done");
  }

  // Each DAT's have and miss, then the images that were unknown or
  // duplicates, and the fixdat written.
  void DatTotals(const RunTotals& t) {
    for (const DatTally& d : t.dats)
      Print(Quoted(d.name) + ": " + Grouped(d.found) + " of " + Grouped(d.entries) + " entries found, " +
            Grouped(d.missing()) + " missing");
    // One count above 0 brings out both, so a line may read "0 images unknown, 1 duplicate".
    if (t.unknown || t.duplicates)
      Print(Grouped(t.unknown) + (t.unknown == 1 ? " image" : " images") + " unknown, " + Grouped(t.duplicates) +
            (t.duplicates == 1 ? " duplicate" : " duplicates"));
    // An empty name means that no fixdat was written.
    if (!t.fixdat.empty())
      Print("fixdat " + Quoted(t.fixdat) + ": " + Grouped(t.fixdatEntries) +
            (t.fixdatEntries == 1 ? " missing entry" : " missing entries"));
  }

 protected:
  // In words a failure has only its line on standard error, so there is no record to add.
  void FailedRecord(const Job&, const std::string&, const std::string&, const std::error_code&) override {}
};

}  // namespace

// Also called by ListReporter for its inner reporter. Both arguments are kept by reference and
// must outlive the result.
std::unique_ptr<Reporter> MakeTextReporter(const Settings& settings, ProgressLine& progress) {
  return std::make_unique<TextReporter>(settings, progress);
}

}  // namespace romtrim

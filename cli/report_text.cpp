// The reporter in words, and the words both reporters share.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "archive_reader.h"
#include "console.h"
#include "parallel.h"
#include "report.h"

using vamu::FileOutcome;

namespace {

const char kDryRunNote[] = " (dry run, nothing written)";

// "B -> A bytes, N saved" for a trim, "B -> A bytes, N added" for a restore.
std::string SizesText(std::uint64_t before, std::uint64_t after, bool added) {
  return std::to_string(before) + " -> " + std::to_string(after) + " bytes, " +
         std::to_string(SizeChange(before, after)) + (added ? " added" : " saved");
}

// A count with its thousands grouped: 7,701.
std::string Grouped(std::size_t n) {
  std::string digits = std::to_string(n);
  for (std::size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, ",");
  return digits;
}

std::string Hex16(unsigned value) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%04X", value & 0xFFFF);
  return text;
}

std::string DuplicateLabel(const std::string& key) {
  std::string input, member;
  SplitImageKey(key, input, member);
  return InputLabel(input, member);
}

class TextReporter : public Reporter {
 public:
  using Reporter::Reporter;

  void Written(const Job& job, const vamu::FileReport& report, const std::vector<std::string>& notes,
               const std::vector<std::string>& warnings) override {
    // A member's warning names the member first, as its other lines do.
    const std::string member = job.archived ? "(" + job.member + ") " : "";
    for (const std::string& warning : warnings) Warn(job.input, member + warning);
    if (settings_.quiet) return;
    std::string line = InputLabel(job) + " -> " + Quoted(job.output);
    if (report.inPlace) line += " in place";
    line += ": " + SizesText(report.fileSize, report.resultSize, settings_.restore);
    for (const std::string& note : notes) line += " (" + note + ")";
    if (settings_.dryRun) line += kDryRunNote;
    Print(line);
  }

  void Skipped(const Job& job) override {
    if (!settings_.quiet) Print(InputLabel(job) + ": a trimmed copy already, skipped");
  }

  void UpToDate(const Job& job) override {
    if (!settings_.quiet) Print(Quoted(job.output) + " is up to date");
  }

  void Verified(const Job& job, const vamu::VerifyResult& v, bool checked,
                const std::string& duplicateOf) override {
    if (settings_.quiet) return;
    const std::string sizeAndFill = std::to_string(v.size) + " bytes, fill " + FillText(v.fill);
    Print(InputLabel(job) + ": crc32 " + vamu::ToHex(v.digests.crc32) + "  md5 " +
          vamu::ToHex(v.digests.md5) + "  sha1 " + vamu::ToHex(v.digests.sha1) + "  (" + sizeAndFill +
          (v.capacityUnknown && !v.match ? ", capacity byte unknown" : "") + ")");
    if (v.match)
      Print(InputLabel(job) + ": matches " + QuotedDatText(v.match->name) + " (" + sizeAndFill + ")" +
            (duplicateOf.empty() ? "" : ", a duplicate of " + DuplicateLabel(duplicateOf)));
    else if (checked)
      Print(InputLabel(job) + ": unknown (no entry of the DATs matches it)");
  }

  void Described(const Job& job, const vamu::RomInfo& info) override {
    if (settings_.quiet) return;
    const std::uint64_t saving = info.fileSize - info.resultSize;
    const bool crcOk = info.headerComplete && info.headerCrc == info.storedCrc;
    std::string block = InputLabel(job) + "\n";
    block += "  title:            " + Quoted(info.title) + "\n";
    block += "  game code:        " + Quoted(info.gameCode) + ", maker code " + Quoted(info.makerCode) + "\n";
    block += "  unit:             " + std::string(UnitName(info.unitCode)) + " (" +
             Hex16(info.unitCode).replace(2, 2, "") + ")\n";
    block += "  ROM version:      " + std::to_string(info.romVersion) + "\n";
    block += "  capacity:         " +
             (info.capacity ? std::to_string(info.capacity) + " bytes" : std::string("unknown")) + "\n";
    block += "  used size:        " + std::to_string(info.usedSize) + " bytes\n";
    if (DsiUsedSizeMissing(info))
      block += "  DSi used size:    past the end of the file (at 0x210)\n";
    else if (IsDsiTitle(info))
      block += "  DSi used size:    " + std::to_string(info.dsiUsedSize) + " bytes\n";
    block += "  file size:        " + std::to_string(info.fileSize) + " bytes\n";
    block += "  kept length:      " + std::to_string(info.resultSize) + " bytes (a trim saves " +
             std::to_string(saving) + ")\n";
    block += "  header checksum:  " + std::string(!info.headerComplete ? "missing" : crcOk ? "OK" : "bad") +
             " (" + Hex16(info.headerCrc) + ", header says " + Hex16(info.storedCrc) + ")\n";
    block += "  logo checksum:    " + LogoCheckText(info);
    if (info.logoComplete) block += " (" + Hex16(info.logoCrc) + ", header says " + Hex16(info.storedLogoCrc) + ")";
    block += "\n  secure area:      " + std::string(SecureAreaName(info.secureArea)) + "\n";
    block += "  secure checksum:  " + SecureAreaCheckText(info);
    if (info.secureArea == vamu::SecureAreaState::Encrypted)
      block += " (" + Hex16(info.secureAreaCrc) + ", header says " + Hex16(info.storedSecureAreaCrc) + ")";
    block += "\n  overdump:         ";
    if (info.overdump)
      block += "yes, " + std::to_string(info.fileSize - info.capacity) + " bytes beyond the cartridge\n";
    else
      block += info.capacity ? "no\n" : "cannot tell (capacity unknown)\n";
    block += "  download play:    " +
             std::string(info.downloadPlaySignature ? "signature behind the used area" : "no signature") + "\n";
    block += "  state:            " + InfoState(info);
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

  void Totals(const RunTotals& t) override {
    if (settings_.quiet) return;
    WholeRunTotals(t);
    DatTotals(t);
  }

  void WholeRunTotals(const RunTotals& t) {
    if (t.inputs <= 1 && t.skipped == 0) return;
    std::string line = "total: " + std::to_string(t.done) + " of " + std::to_string(t.inputs) +
                       (settings_.info      ? " read"
                        : settings_.verify  ? " verified"
                        : settings_.restore ? " restored"
                                            : " trimmed");
    if (t.skipped) line += ", " + std::to_string(t.skipped) + " skipped";
    if (t.failed) line += ", " + std::to_string(t.failed) + " failed";
    line += ": " + SizesText(t.sizes.before, t.sizes.after, settings_.restore || settings_.verify);
    if (settings_.info) line += " (would be)";
    if (settings_.dryRun) line += kDryRunNote;
    Print(line);
  }

  // Each DAT's have and miss, then the images that were unknown or
  // duplicates, and the fixdat written.
  void DatTotals(const RunTotals& t) {
    for (const DatTally& d : t.dats)
      Print(Quoted(d.name) + ": " + Grouped(d.found) + " of " + Grouped(d.entries) + " entries found, " +
            Grouped(d.missing()) + " missing");
    if (t.unknown || t.duplicates)
      Print(Grouped(t.unknown) + (t.unknown == 1 ? " image" : " images") + " unknown, " + Grouped(t.duplicates) +
            (t.duplicates == 1 ? " duplicate" : " duplicates"));
    if (!t.fixdat.empty())
      Print("fixdat " + Quoted(t.fixdat) + ": " + Grouped(t.fixdatEntries) +
            (t.fixdatEntries == 1 ? " missing entry" : " missing entries"));
  }

 protected:
  void FailedRecord(const Job&, const std::string&, const std::string&, int) override {}
};

}  // namespace

std::unique_ptr<Reporter> MakeTextReporter(const Settings& settings, ProgressLine& progress) {
  return std::make_unique<TextReporter>(settings, progress);
}

Reporter::Reporter(const Settings& settings, ProgressLine& progress)
    : settings_(settings), progress_(progress) {}

void Reporter::Failed(const Job& job, const std::string& path, const std::string& reason, int code) {
  // A member's output is named with the member it comes from.
  if (path == job.input)
    ErrorAt(InputLabel(job), reason);
  else
    ErrorAt(job.archived && path == job.output ? InputLabel(job) + " -> " + Quoted(path) : Quoted(path), reason);
  FailedRecord(job, path, reason, code);
}

void Reporter::FailedPlan(const Job& job) {
  Failed(job, job.input, PlanProblemText(job, settings_.restore), PlanProblemCode(job));
}

void Reporter::DatSkipped(const std::string& path, const vamu::DatWarning& warning) {
  Warn(path, "line " + std::to_string(warning.line) + ": " + vamu::DescribeDatWarning(warning, QuotedDatText));
}

void Reporter::DatFailed(const std::string& path, const std::string& reason, const char*) {
  Error(path, reason);
}

// Both streams go through the parallel run's gate, which keeps the lines of
// jobs run at once in INPUT order.
void Reporter::Print(const std::string& text) { EmitText(progress_, stdout, text + "\n"); }

void Reporter::Error(const std::string& path, const std::string& reason) { ErrorAt(Quoted(path), reason); }

void Reporter::ErrorAt(const std::string& label, const std::string& reason) {
  EmitText(progress_, stderr, "romtrim: " + label + ": " + reason + "\n");
}

void Reporter::Warn(const std::string& path, const std::string& text) {
  if (!settings_.quiet) Error(path, "warning: " + text);
}

namespace {

void AppendOctal(std::string& out, unsigned char c) {
  out += '\\';
  out += static_cast<char>('0' + (c >> 6));
  out += static_cast<char>('0' + ((c >> 3) & 7));
  out += static_cast<char>('0' + (c & 7));
}

}  // namespace

// A quote inside is written '\'' and a control character as $'\n' or
// $'\ooo' outside the quotes; so is a C1 control in UTF-8 (U+0080 to
// U+009F, which a terminal takes as ESC and its kin), as $'\302\ooo'.
std::string Quoted(const std::string& path) {
  std::string out = "'";
  for (std::size_t i = 0; i < path.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(path[i]);
    const bool c1 = c == 0xC2 && i + 1 < path.size() && (static_cast<unsigned char>(path[i + 1]) & 0xE0) == 0x80;
    if (c == '\'') {
      out += "'\\''";
    } else if (c < 0x20 || c == 0x7F) {
      static const char kNamed[] = "abtnvfr";
      out += "'$'";
      if (c >= '\a' && c <= '\r') {
        out += '\\';
        out += kNamed[c - '\a'];
      } else {
        AppendOctal(out, c);
      }
      out += "''";
    } else if (c1) {
      out += "'$'";
      AppendOctal(out, c);
      AppendOctal(out, static_cast<unsigned char>(path[++i]));
      out += "''";
    } else {
      out += static_cast<char>(c);
    }
  }
  out += "'";
  return out;
}

std::string InputLabel(const std::string& input, const std::string& member) {
  if (member.empty()) return Quoted(input);
  // Plain names go in as they are; one that needs quoting is quoted.
  const std::string quoted = Quoted(member);
  const bool plain = quoted.size() == member.size() + 2 && member.find('\'') == std::string::npos;
  return Quoted(input) + " (" + (plain ? member : quoted) + ")";
}

std::string InputLabel(const Job& job) { return InputLabel(job.input, job.archived ? job.member : ""); }

std::string ImageKey(const Job& job) {
  return job.archived ? job.input + '\0' + job.member : job.input;
}

void SplitImageKey(const std::string& key, std::string& input, std::string& member) {
  const std::size_t cut = key.find('\0');
  input = key.substr(0, cut);
  member = cut == std::string::npos ? "" : key.substr(cut + 1);
}

std::string ArchiveReason(int code, const std::string& member, const std::string& method) {
  using namespace archive_reader;
  switch (code) {
    case kErrNotArchive: return "not a .zip or .7z archive";
    case kErrCorrupt: return "corrupt or truncated archive";
    case kErrEncrypted: return "encrypted members are not supported";
    case kErrUnsupportedMethod:
      return method.empty() ? "unsupported compression method" : "unsupported method " + Quoted(method);
    case kErrCrcMismatch: return "CRC mismatch; not kept";
    case kErrTooLarge: return "unpacks to more than it declares; stopped, nothing kept";
    case kErrUnsafeName: return "unsafe member name";
    case kErrLink: return "a link, not an image";
    case kErrFolder: return "a folder, not an image";
    case kErrNotRegular: return "not a regular member";
    case kErrDuplicateName: return "two members named " + Quoted(member);
    case kErrNoSuchMember: return "no such member";
    case kErrSinkFailed: return "write failed";
    default: return "";
  }
}

std::string QuotedDatText(const std::string& text) {
  // Characters are counted by their first byte, so that no UTF-8 sequence is
  // cut in two.
  std::size_t chars = 0, cut = text.size();
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (++chars == kDatTextShown) cut = i;
    if (chars > kDatTextShown) return Quoted(text.substr(0, cut) + "\xE2\x80\xA6");  // U+2026
  }
  return Quoted(text);
}

std::string DamageWarning(const vamu::FileReport& report, bool restore) {
  if (report.notImage)
    return "not an image: shorter than the " + std::to_string(vamu::kDsHeaderSize) + "-byte DS header; " +
           (restore ? "padded all the same" : "kept whole");
  if (!restore && report.shortImage)
    return "ends " + std::to_string(report.declaredSize - report.fileSize) +
           " bytes before the used area its header declares (damaged, or cut by another tool); kept whole";
  return std::string();
}

bool IsDsiTitle(const vamu::RomInfo& info) {
  return info.unitCode == vamu::kUnitDsEnhanced || info.unitCode == vamu::kUnitDsiOnly;
}

bool DsiUsedSizeMissing(const vamu::RomInfo& info) {
  return IsDsiTitle(info) && info.fileSize < vamu::kDsiUsedSizeOffset + 4;
}

std::string InfoState(const vamu::RomInfo& info) {
  if (DsiUsedSizeMissing(info)) return StateName(vamu::RomState::Short);
  return StateName(info.state);
}

std::string FailureReason(FileOutcome outcome, int systemError, bool restore) {
  const std::string archive = ArchiveReason(systemError, "", "");
  if (!archive.empty()) return archive;
  if (systemError == vamu::kNotRegularFile) return "not a regular file";
  if (systemError == vamu::kFileChanged)
    return restore ? "changed while it was being restored" : "changed while it was being trimmed";
  if (systemError == vamu::kOutputExists) return "exists; use --force to replace it";
  if (systemError == vamu::kChangedSinceSeen) return "changed since the run began";
  if (systemError == vamu::kWriteProtected) return "write-protected; use --force to write it";
  if (systemError == EINTR) return "interrupted";
  if (systemError > 0) {
    const char* text = std::strerror(systemError);
    if (text && *text) return text;
  }
  switch (outcome) {
    case FileOutcome::InputOpenFailed: return "cannot open for reading";
    case FileOutcome::InputReadFailed: return "read came up short";
    case FileOutcome::OutputOpenFailed: return "cannot open for writing";
    case FileOutcome::OutputWriteFailed: return "write failed";
    case FileOutcome::Done: break;
  }
  return "failed";
}

std::string PlanProblemText(const Job& job, bool restore) {
  const char kNothingWritten[] = "; nothing written";
  switch (job.problem) {
    case PlanProblem::None: break;
    case PlanProblem::EmptyPath: return "empty path";
    case PlanProblem::IsFolder: return "Is a directory; give -R to go through folders";
    case PlanProblem::FolderUnreadable:
    case PlanProblem::InputUnreadable:
      return FailureReason(FileOutcome::InputOpenFailed, job.systemError, restore);
    case PlanProblem::NoOutputName:
      return restore ? "no output name for a file not ending in _trim.nds or _trim.ids; give -o PATH"
                     : "no output name for a file not ending in .nds or .ids; give -o PATH";
    case PlanProblem::SharedOutput:
      return Quoted(job.output) + " is also the output of " + InputLabel(job.other, job.otherMember) +
             kNothingWritten;
    case PlanProblem::OutputIsInput:
      if (job.archived && job.output.size() && job.other.empty())
        return "its output " + Quoted(job.output) + " is the archive itself" + kNothingWritten;
      return "its output " + Quoted(job.output) + " is another input of this run" + kNothingWritten;
    case PlanProblem::ArchiveUnreadable:
    case PlanProblem::MemberUnusable: {
      const std::string words = ArchiveReason(job.systemError, job.member, job.method);
      return words.empty() ? FailureReason(FileOutcome::InputOpenFailed, job.systemError, restore) : words;
    }
    case PlanProblem::NoImageMember: return "no .nds or .ids member";
    case PlanProblem::InsideArchive:
      return std::string("can't ") + (restore ? "restore" : "trim") + " inside an archive; use -o or --output-dir";
    case PlanProblem::OutputIsItself: return "would be the INPUT itself; use -i";
  }
  return "";
}

std::string FixdatProblemText() {
  return "the fixdat would be written over an input of this run or a DAT it reads; nothing done";
}

std::uint64_t SizeChange(std::uint64_t before, std::uint64_t after) {
  return before > after ? before - after : after - before;
}

const char* StateName(vamu::RomState state) {
  switch (state) {
    case vamu::RomState::Full: return "full";
    case vamu::RomState::Trimmed: return "trimmed";
    case vamu::RomState::Trimmable: return "trimmable";
    case vamu::RomState::Short: return "short";
    case vamu::RomState::NotImage: return "not an image";
  }
  return "";
}

const char* UnitName(unsigned unit) {
  switch (unit) {
    case vamu::kUnitDs: return "DS";
    case vamu::kUnitDsEnhanced: return "DS + DSi";
    case vamu::kUnitDsiOnly: return "DSi only";
  }
  return "unknown";
}

std::string FillText(unsigned char fill) { return fill == 0xFF ? "0xFF" : "0x00"; }

std::string LogoCheckText(const vamu::RomInfo& info) {
  if (!info.logoComplete) return "missing (header too short)";
  return vamu::LogoChecksumOk(info) ? "OK" : "bad";
}

const char* SecureAreaName(vamu::SecureAreaState state) {
  switch (state) {
    case vamu::SecureAreaState::Unknown: return "unknown (header too short)";
    case vamu::SecureAreaState::None: return "none";
    case vamu::SecureAreaState::Encrypted: return "encrypted";
    case vamu::SecureAreaState::Decrypted: return "decrypted";
  }
  return "";
}

std::string SecureAreaCheckText(const vamu::RomInfo& info) {
  switch (info.secureArea) {
    case vamu::SecureAreaState::Unknown: return "missing (header too short)";
    case vamu::SecureAreaState::None: return "none";
    case vamu::SecureAreaState::Encrypted: return vamu::SecureAreaChecksumOk(info) ? "OK" : "bad";
    case vamu::SecureAreaState::Decrypted: return "not checked (decrypted)";
  }
  return "";
}

// The words both reporters use: names quoted, the reasons of failures, and
// the errno names that --json gives every code, each in one place.
#include <cerrno>
#include <cstring>

#include "archive_reader.h"
#include "report.h"

namespace romtrim {

using vamu::FileOutcome;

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

int PlanProblemCode(const Job& job) {
  switch (job.problem) {
    case PlanProblem::None: break;
    case PlanProblem::EmptyPath: return ENOENT;  // as open("") says
    case PlanProblem::IsFolder:
    case PlanProblem::FolderUnreadable:
    case PlanProblem::InputUnreadable: return job.systemError;
    case PlanProblem::NoOutputName: return kNoOutputName;
    case PlanProblem::SharedOutput: return kSameOutput;
    case PlanProblem::OutputIsInput: return kOutputIsInput;
    case PlanProblem::OutputIsItself: return kOutputIsItself;
    case PlanProblem::ArchiveUnreadable:
    case PlanProblem::MemberUnusable: return job.systemError;
    case PlanProblem::NoImageMember: return kNoImageMember;
    case PlanProblem::InsideArchive: return kInsideArchive;
  }
  return 0;
}

std::string ErrnoName(int code) {
  static const std::pair<int, const char*> kNames[] = {
      {ENOENT, "ENOENT"}, {EACCES, "EACCES"}, {EPERM, "EPERM"},   {EEXIST, "EEXIST"},
      {EISDIR, "EISDIR"}, {ENOTDIR, "ENOTDIR"}, {ENOSPC, "ENOSPC"}, {EIO, "EIO"},
      {EROFS, "EROFS"},   {ELOOP, "ELOOP"},   {ENAMETOOLONG, "ENAMETOOLONG"},
      {EINVAL, "EINVAL"}, {EINTR, "EINTR"},   {ENOMEM, "ENOMEM"}, {EFBIG, "EFBIG"},
      {EBUSY, "EBUSY"},   {EXDEV, "EXDEV"},   {EMFILE, "EMFILE"}, {ENFILE, "ENFILE"},
#ifdef EDQUOT
      {EDQUOT, "EDQUOT"},
#endif
#ifdef ESTALE
      {ESTALE, "ESTALE"},
#endif
  };
  static const std::pair<int, const char*> kOwnNames[] = {
      {vamu::kNotRegularFile, "ENOTREG"}, {vamu::kFileChanged, "ECHANGED"},
      {vamu::kChangedSinceSeen, "ECHANGED"},
      {vamu::kOutputExists, "EEXIST"},    {vamu::kWriteProtected, "EACCES"},
      {kSameOutput, "ESAMEOUTPUT"},
      {kOutputIsInput, "EISINPUT"},       {kNoOutputName, "ENOOUTPUTNAME"},
      {kNoMatch, "ENOMATCH"},             {kDigestFailed, "EDIGEST"},
      {kOutputIsItself, "EISSELF"},
      {kNoImageMember, "ENOIMAGE"},       {kInsideArchive, "EINARCHIVE"},
      {archive_reader::kErrNotArchive, "ENOTARCHIVE"},
      {archive_reader::kErrCorrupt, "ECORRUPT"},
      {archive_reader::kErrEncrypted, "EENCRYPTED"},
      {archive_reader::kErrUnsupportedMethod, "EMETHOD"},
      {archive_reader::kErrCrcMismatch, "ECRC"},
      {archive_reader::kErrTooLarge, "ETOOLARGE"},
      {archive_reader::kErrUnsafeName, "EUNSAFENAME"},
      {archive_reader::kErrLink, "ELINK"},
      {archive_reader::kErrFolder, "EFOLDER"},
      {archive_reader::kErrNotRegular, "ENOTREG"},
      {archive_reader::kErrDuplicateName, "EDUPLICATE"},
      {archive_reader::kErrNoSuchMember, "ENOMEMBER"},
      // A read or write that came up short without a system error.
      {0, "EIO"},
  };
  for (const auto& [value, name] : kOwnNames)
    if (value == code) return name;
  for (const auto& [value, name] : kNames)
    if (value == code) return name;
  return "E" + std::to_string(code);
}

}  // namespace romtrim

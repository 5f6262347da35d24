// The words both reporters use: names quoted, the reasons of failures, and
// the errno names that --json gives every code, each in one place.
#include <cerrno>
#include <cstring>

#include "archive_reader.h"
#include "report.h"
#include "vamu/error.h"

namespace romtrim {

using vamu::FileOutcome;

namespace {

// Three digits with leading zeros, top two bits first: 0x1B becomes \033 and 0xC2 becomes \302.
// The parameter is unsigned so that c >> 6 stays within 0 to 3; a negative char would give
// characters that are no digits.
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
    // U+0080 to U+009F is 0xC2 followed by 0x80 to 0x9F. The mask 0xE0 keeps the top three bits,
    // so C2 A9 (U+00A9) fails the test and is copied as it is, and so is a 0xC2 that ends the
    // string.
    const bool c1 = c == 0xC2 && i + 1 < path.size() && (static_cast<unsigned char>(path[i + 1]) & 0xE0) == 0x80;
    if (c == '\'') {
      out += "'\\''";
    } else if (c < 0x20 || c == 0x7F) {
      // In code order from \a (7) to \r (13), since the character's distance from \a is the index:
      // a newline, 10, gives index 3, 'n'.
      static const char kNamed[] = "abtnvfr";
      // Ends the plain quotes and opens $'...'; the "''" further down ends that and opens plain
      // quotes again. A newline between a and b gives 'a'$'\n''b'.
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
      // The second byte is taken here, so the loop doesn't meet it again; c1 has already checked
      // that it is there.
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
  // Quoted adds only its two outer quotes when nothing is escaped, and an escape makes the result
  // longer. So game.nds goes in bare, while a name with a newline keeps its quotes.
  const bool plain = quoted.size() == member.size() + 2 && member.find('\'') == std::string::npos;
  return Quoted(input) + " (" + (plain ? member : quoted) + ")";
}

// The member counts only for an archived job; otherwise the label is the input alone, even if
// member is set.
std::string InputLabel(const Job& job) { return InputLabel(job.input, job.archived ? job.member : ""); }

// An empty result means that the code isn't the archive reader's. PlanProblemText relies on this
// to fall back on FailureReason.
std::string ArchiveReason(const std::error_code& code, const std::string& member, const std::string& method) {
  if (code.category() != archive_reader::ArchiveCategory()) return "";
  // The reader's words, with the member or method named where the job knows it.
  if (code == archive_reader::Errc::unsupported_method && !method.empty())
    return "unsupported method " + Quoted(method);
  if (code == archive_reader::Errc::duplicate_name && !member.empty()) return "two members named " + Quoted(member);
  return code.message();
}

std::string QuotedDatText(const std::string& text) {
  // Characters are counted by their first byte, so that no UTF-8 sequence is
  // cut in two.
  std::size_t chars = 0, cut = text.size();
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A byte of the form 10xxxxxx continues a character and isn't counted.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    // The cut is set at the start of the last character allowed, but made only when one more
    // follows, so the ellipsis fits within the limit. Were the limit 5, "abcdef" would show as
    // "abcd" and the ellipsis, and "abcde" whole.
    if (++chars == kDatTextShown) cut = i;
    if (chars > kDatTextShown) return Quoted(text.substr(0, cut) + "\xE2\x80\xA6");  // U+2026
  }
  return Quoted(text);
}

// An empty result means there is nothing to warn of. notImage is tested first and so wins over
// shortImage, which is told only when trimming.
std::string DamageWarning(const vamu::FileReport& report, bool restore) {
  if (report.notImage)
    return "not an image: shorter than the " + std::to_string(vamu::kDsHeaderSize) + "-byte DS header; " +
           (restore ? "padded all the same" : "kept whole");
  // The difference is taken without a check, so shortImage has to go with a declaredSize above
  // fileSize: 1000 declared and 900 there gives "ends 100 bytes before".
  if (!restore && report.shortImage)
    return "ends " + std::to_string(report.declaredSize - report.fileSize) +
           " bytes before the used area its header declares (damaged, or cut by another tool); kept whole";
  return std::string();
}

bool IsDsiTitle(const vamu::RomInfo& info) {
  return info.unitCode == vamu::kUnitDsEnhanced || info.unitCode == vamu::kUnitDsiOnly;
}

// The used size is a four-byte field and must lie wholly inside the file: one that ends three
// bytes into the field lacks it, one that ends right after it doesn't.
bool DsiUsedSizeMissing(const vamu::RomInfo& info) {
  return IsDsiTitle(info) && info.fileSize < vamu::kDsiUsedSizeOffset + 4;
}

// A DSi title too short to hold its used size is named Short, whatever info.state says.
std::string InfoState(const vamu::RomInfo& info) {
  if (DsiUsedSizeMissing(info)) return vamu::RomStateName(vamu::RomState::Short);
  return vamu::RomStateName(info.state);
}

// Goes from the most exact words to the least: the archive reader's, those for known codes, the
// error's own message, then the outcome's.
std::string FailureReason(FileOutcome outcome, const std::error_code& error, bool restore) {
  if (error.category() == archive_reader::ArchiveCategory()) return ArchiveReason(error, "", "");
  // The core's words, told with what the run was doing and what lets it on.
  if (error == vamu::Errc::file_changed)
    return restore ? "changed while it was being restored" : "changed while it was being trimmed";
  if (error == vamu::Errc::output_exists) return "exists; use --force to replace it";
  if (error == vamu::Errc::write_protected) return "write-protected; use --force to write it";
  // std::errc compares as a condition, so a code from another category that maps to interrupted
  // matches too.
  if (error == std::errc::interrupted) return "interrupted";
  // With no error, or one whose message is empty, the outcome gives the words.
  if (error) {
    const std::string text = error.message();
    if (!text.empty()) return text;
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

// Gives the words for a problem as PlanProblemCode gives its code; FailedPlan reports both
// together, so a new PlanProblem needs a case in each. None falls out of the switch to the empty
// string.
std::string PlanProblemText(const Job& job, bool restore) {
  const char kNothingWritten[] = "; nothing written";
  switch (job.problem) {
    case PlanProblem::None: break;
    case PlanProblem::EmptyPath: return "empty path";
    case PlanProblem::IsFolder: return "Is a directory; give -R to go through folders";
    case PlanProblem::FolderUnreadable:
    case PlanProblem::InputUnreadable:
      return FailureReason(FileOutcome::InputOpenFailed, job.error, restore);
    case PlanProblem::NoOutputName:
      return restore ? "no output name for a file not ending in _trim.nds or _trim.ids; give -o PATH"
                     : "no output name for a file not ending in .nds or .ids; give -o PATH";
    case PlanProblem::SharedOutput:
      return Quoted(job.output) + " is also the output of " + InputLabel(job.other, job.otherMember) +
             kNothingWritten;
    // Two cases share this problem: an archived job with an output and no other input named would
    // overwrite its own archive; the rest clash with another input.
    case PlanProblem::OutputIsInput:
      if (job.archived && job.output.size() && job.other.empty())
        return "its output " + Quoted(job.output) + " is the archive itself" + kNothingWritten;
      return "its output " + Quoted(job.output) + " is another input of this run" + kNothingWritten;
    case PlanProblem::ArchiveUnreadable:
    case PlanProblem::MemberUnusable: {
      // Empty when job.error came from elsewhere, such as the system; FailureReason then finds the
      // words.
      const std::string words = ArchiveReason(job.error, job.member, job.method);
      return words.empty() ? FailureReason(FileOutcome::InputOpenFailed, job.error, restore) : words;
    }
    case PlanProblem::NoImageMember: return "no .nds or .ids member";
    case PlanProblem::InsideArchive:
      // The first operand has to be a std::string, as + can't join two character pointers.
      return std::string("can't ") + (restore ? "restore" : "trim") + " inside an archive; use -o or --output-dir";
    case PlanProblem::OutputIsItself: return "would be the INPUT itself; use -i";
    case PlanProblem::NoFileMatches: return "no file matches";
  }
  return "";
}

std::string FixdatProblemText() {
  return "the fixdat would be written over an input of this run or a DAT it reads; nothing done";
}

// The smaller is taken from the larger because an unsigned difference would wrap below zero: 4096
// and 1512 give 2584 in either order.
std::uint64_t SizeChange(std::uint64_t before, std::uint64_t after) {
  return before > after ? before - after : after - before;
}

// Only 0xFF is told apart; a caller with some other fill byte would see it shown as 0x00.
std::string FillText(unsigned char fill) { return fill == 0xFF ? "0xFF" : "0x00"; }

// The checksum is asked for only when the logo is complete, so a short header reads as missing and
// not as bad.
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

// Only an encrypted area is held against its checksum; a decrypted one is told as not checked, not
// as bad.
std::string SecureAreaCheckText(const vamu::RomInfo& info) {
  switch (info.secureArea) {
    case vamu::SecureAreaState::Unknown: return "missing (header too short)";
    case vamu::SecureAreaState::None: return "none";
    case vamu::SecureAreaState::Encrypted: return vamu::SecureAreaChecksumOk(info) ? "OK" : "bad";
    case vamu::SecureAreaState::Decrypted: return "not checked (decrypted)";
  }
  return "";
}

// Problems met in reading hand on job.error, the others get a code of CliCategory. An empty code,
// as for None, is turned into "EIO" by ErrnoName.
std::error_code PlanProblemCode(const Job& job) {
  switch (job.problem) {
    case PlanProblem::None: break;
    case PlanProblem::EmptyPath: return std::make_error_code(std::errc::no_such_file_or_directory);  // as open("") says
    case PlanProblem::IsFolder:
    case PlanProblem::FolderUnreadable:
    case PlanProblem::InputUnreadable: return job.error;
    case PlanProblem::NoOutputName: return Errc::no_output_name;
    case PlanProblem::SharedOutput: return Errc::same_output;
    case PlanProblem::OutputIsInput: return Errc::output_is_input;
    case PlanProblem::OutputIsItself: return Errc::output_is_itself;
    case PlanProblem::ArchiveUnreadable:
    case PlanProblem::MemberUnusable: return job.error;
    case PlanProblem::NoImageMember: return Errc::no_image_member;
    case PlanProblem::InsideArchive: return Errc::inside_archive;
    case PlanProblem::NoFileMatches: return job.error;
  }
  return {};
}

namespace {

class Category : public std::error_category {
 public:
  const char* name() const noexcept override { return "romtrim"; }
  std::string message(int code) const override {
    switch (static_cast<Errc>(code)) {
      case Errc::same_output: return "another INPUT writes the same output";
      case Errc::output_is_input: return "the output is an input of this run";
      case Errc::no_output_name: return "no output name";
      case Errc::no_match: return "no match in the DAT";
      case Errc::digest_failed: return "the checksums could not be worked out";
      case Errc::output_is_itself: return "would be the INPUT itself; use -i";
      case Errc::no_image_member: return "no .nds or .ids member";
      case Errc::inside_archive: return "nothing in an archive is changed";
      case Errc::bad_dat: return "not a DAT";
    }
    // Reached by a number that is no Errc value, as an error_code can be built from any int.
    return "unknown error " + std::to_string(code);
  }
};

}  // namespace

// Error categories are compared by address, so there must be one object only. The local static is
// built once, on first use, even with several threads calling.
const std::error_category& CliCategory() {
  static const Category category;
  return category;
}

// Found through the namespace of Errc when an Errc is turned into a std::error_code, which is what
// lets PlanProblemCode return the bare enumerators.
std::error_code make_error_code(Errc code) { return {static_cast<int>(code), CliCategory()}; }

// The errno name of every code, in one table: the system's by their C
// names, the others by names of the same kind.
std::string ErrnoName(const std::error_code& code) {
  // A read or write that came up short without a system error.
  if (!code) return "EIO";
  struct Named {
    std::error_code code;
    const char* name;
  };
  // Codes match by value and category both, so the system's EEXIST and output_exists need an entry
  // each though they share a name. Built on the first call and kept.
  static const Named kNames[] = {
      {vamu::ErrnoError(ENOENT), "ENOENT"}, {vamu::ErrnoError(EACCES), "EACCES"},
      {vamu::ErrnoError(EPERM), "EPERM"},   {vamu::ErrnoError(EEXIST), "EEXIST"},
      {vamu::ErrnoError(EISDIR), "EISDIR"}, {vamu::ErrnoError(ENOTDIR), "ENOTDIR"},
      {vamu::ErrnoError(ENOSPC), "ENOSPC"}, {vamu::ErrnoError(EIO), "EIO"},
      {vamu::ErrnoError(EROFS), "EROFS"},   {vamu::ErrnoError(ELOOP), "ELOOP"},
      {vamu::ErrnoError(ENAMETOOLONG), "ENAMETOOLONG"},
      {vamu::ErrnoError(EINVAL), "EINVAL"}, {vamu::ErrnoError(EINTR), "EINTR"},
      {vamu::ErrnoError(ENOMEM), "ENOMEM"}, {vamu::ErrnoError(EFBIG), "EFBIG"},
      {vamu::ErrnoError(EBUSY), "EBUSY"},   {vamu::ErrnoError(EXDEV), "EXDEV"},
      {vamu::ErrnoError(EMFILE), "EMFILE"}, {vamu::ErrnoError(ENFILE), "ENFILE"},
#ifdef EDQUOT
      {vamu::ErrnoError(EDQUOT), "EDQUOT"},
#endif
#ifdef ESTALE
      {vamu::ErrnoError(ESTALE), "ESTALE"},
#endif
      {vamu::Errc::not_regular_file, "ENOTREG"},
      {vamu::Errc::file_changed, "ECHANGED"},
      {vamu::Errc::changed_since_seen, "ECHANGED"},
      {vamu::Errc::output_exists, "EEXIST"},
      {vamu::Errc::write_protected, "EACCES"},
      {vamu::Errc::not_settled, "ENOTSETTLED"},
      {Errc::same_output, "ESAMEOUTPUT"},
      {Errc::output_is_input, "EISINPUT"},
      {Errc::no_output_name, "ENOOUTPUTNAME"},
      {Errc::no_match, "ENOMATCH"},
      {Errc::digest_failed, "EDIGEST"},
      {Errc::output_is_itself, "EISSELF"},
      {Errc::no_image_member, "ENOIMAGE"},
      {Errc::inside_archive, "EINARCHIVE"},
      {Errc::bad_dat, "EBADDAT"},
      {archive_reader::Errc::not_archive, "ENOTARCHIVE"},
      {archive_reader::Errc::corrupt, "ECORRUPT"},
      {archive_reader::Errc::encrypted, "EENCRYPTED"},
      {archive_reader::Errc::unsupported_method, "EMETHOD"},
      {archive_reader::Errc::crc_mismatch, "ECRC"},
      {archive_reader::Errc::too_large, "ETOOLARGE"},
      {archive_reader::Errc::unsafe_name, "EUNSAFENAME"},
      {archive_reader::Errc::link, "ELINK"},
      {archive_reader::Errc::folder, "EFOLDER"},
      {archive_reader::Errc::not_regular, "ENOTREG"},
      {archive_reader::Errc::duplicate_name, "EDUPLICATE"},
      {archive_reader::Errc::no_such_member, "ENOMEMBER"},
      {archive_reader::Errc::sink_failed, "EIO"},
  };
  for (const Named& named : kNames)
    if (named.code == code) return named.name;
  // A code outside the table shows its number alone, without its category: value 71 gives "E71".
  return "E" + std::to_string(code.value());
}

}  // namespace romtrim

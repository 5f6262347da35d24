// What romtrim tells its user: one reporter for words (report_text.cpp) and
// one for JSON Lines (report_json.cpp), behind one interface, and the words
// both use. Errors and warnings always go to standard error as
// "romtrim: 'PATH': reason"; what was done goes to standard output.
#ifndef VAMU_CLI_REPORT_H
#define VAMU_CLI_REPORT_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "options.h"
#include "plan.h"
#include "progress_line.h"
#include "vamu/dat.h"
#include "vamu/verify.h"
#include "vamu/rom_trim.h"

namespace romtrim {

// An INPUT's size before and after (trimmed, restored, or as it would be).
struct JobSizes {
  std::uint64_t before = 0;
  std::uint64_t after = 0;
};

// With --verify and --dat: of one DAT, how many entries the run found.
struct DatTally {
  std::string name;  // the DAT as given
  std::size_t entries = 0;
  std::size_t found = 0;
  std::size_t missing() const { return entries - found; }
};

struct RunTotals {
  std::size_t inputs = 0;
  std::size_t done = 0;
  std::size_t skipped = 0;
  // The failures of the run: the INPUTs that failed, and a DAT or the
  // fixdat that did, each told once (with --json, an object each).
  std::size_t failed = 0;
  std::size_t notDone = 0;  // INPUTs never started: the run was stopped, or could not start
  JobSizes sizes;
  // With --verify and --dat: each DAT's have and miss, the images that
  // matched no entry and those that matched an entry found before.
  std::vector<DatTally> dats;
  std::size_t unknown = 0;
  std::size_t duplicates = 0;
  // With --fixdat, once written: the file and the entries it lists.
  std::string fixdat;
  std::size_t fixdatEntries = 0;
};

// The front end's own failures, beside the system's (errno values), the
// core's (vamu::Errc) and the archive reader's (archive_reader::Errc), in a
// category of their own; --json names each (ErrnoName).
enum class Errc {
  same_output = 1,   // ESAMEOUTPUT: another INPUT writes the same output
  output_is_input,   // EISINPUT: the output is another INPUT of the run
  no_output_name,    // ENOOUTPUTNAME: no default name for the output
  no_match,          // ENOMATCH: no entry of the DATs matches
  digest_failed,     // EDIGEST: the checksums could not be worked out
  output_is_itself,  // EISSELF: --output-dir would write the INPUT itself
  no_image_member,   // ENOIMAGE: an archive without a .nds or .ids member
  inside_archive,    // EINARCHIVE: -i on an archive
  bad_dat,           // EBADDAT: a DAT that reads but is no DAT, or lists no usable entry
};
const std::error_category& CliCategory();
std::error_code make_error_code(Errc code);

// With --list and --dat: what the DATs say of an image, from its
// checksums as --verify takes them.
struct DatFinding {
  vamu::VerifyResult verify;  // the checksums, and the entry matched (if any)
  // With no match: the entry of the image's serial whose size it could be
  // restored to, of which it is a damaged dump; null when there is none
  // (the image is unknown).
  const vamu::DatEntry* damagedOf = nullptr;
};

class Reporter {
 public:
  Reporter(const Settings& settings, ProgressLine& progress);
  virtual ~Reporter() = default;

  // A trim or a restore that was done (or, with -n, would be), with notes
  // shown in parentheses and warnings (a short image, a file too small to be
  // one) on standard error; --json carries both in its notes.
  virtual void Written(const Job& job, const vamu::RestoreReport& report,
                       const std::vector<std::string>& notes,
                       const std::vector<std::string>& warnings) = 0;
  // A _trim copy met by the default naming.
  virtual void Skipped(const Job& job) = 0;
  // An existing output that holds what this job would write; `report`
  // the sizes of that write (a dry run shows them).
  virtual void UpToDate(const Job& job, const vamu::RestoreReport& report) = 0;
  // The checksums of an image as restored; `checked`: DATs were given.
  // `duplicateOf`: the job of the image that matched the same entry
  // before, if any.
  virtual void Verified(const Job& job, const vamu::VerifyResult& result, bool checked,
                        const Job* duplicateOf) = 0;
  // What --info read of an image.
  virtual void Described(const Job& job, const vamu::RomInfo& info) = 0;
  // ...with --list and --dat, and what the DATs say of it; a reporter that
  // shows no match shows what --info read.
  virtual void Listed(const Job& job, const vamu::RomInfo& info, const DatFinding&) { Described(job, info); }
  virtual void Totals(const RunTotals& totals) = 0;

  // An entry that DAT `path` passes over: a warning, and with --json its record.
  virtual void DatSkipped(const std::string& path, const vamu::DatWarning& warning);
  // A DAT that does not read: its error, and with --json its record.
  virtual void DatFailed(const std::string& path, const std::string& reason, const std::error_code& code);
  // A fixdat that is not written: its error, and with --json its record.
  virtual void FixdatFailed(const std::string& path, const std::string& reason, const std::error_code& code);

  // A job that failed at `path`: its line on standard error, and its record.
  void Failed(const Job& job, const std::string& path, const std::string& reason, const std::error_code& code);
  // A job the plan forbids.
  void FailedPlan(const Job& job);
  // Lines on standard error; a warning not with --quiet.
  void Error(const std::string& path, const std::string& reason);
  // ...with the INPUT named by InputLabel.
  void ErrorAt(const std::string& label, const std::string& reason);
  void Warn(const std::string& path, const std::string& text);

 protected:
  virtual void FailedRecord(const Job& job, const std::string& path, const std::string& reason,
                            const std::error_code& code) = 0;
  // One line (or block) on standard output, below any progress line.
  void Print(const std::string& text);

  const Settings& settings_;
  ProgressLine& progress_;
};

// The reporter that --json asks for, or the one in words.
std::unique_ptr<Reporter> MakeReporter(const Settings& settings, ProgressLine& progress);
std::unique_ptr<Reporter> MakeTextReporter(const Settings& settings, ProgressLine& progress);
std::unique_ptr<Reporter> MakeJsonReporter(const Settings& settings, ProgressLine& progress);

// ---------------------------------------------------------------------------
// Words both reporters use (report_words.cpp).

// A name in single quotes, as coreutils shows names, with no byte reaching
// the terminal raw.
std::string Quoted(const std::string& path);
// The INPUT as messages name it: quoted, and for an archive's member with
// the member's name behind it in parentheses ('x.7z' (Game.nds)).
std::string InputLabel(const std::string& input, const std::string& member);
std::string InputLabel(const Job& job);
// The words for archive_reader's codes (`member` and `method` for those
// that name them); "" for any other code.
std::string ArchiveReason(const std::error_code& code, const std::string& member, const std::string& method);
// A name or value from a DAT in messages: quoted as Quoted does, and cut
// to kDatTextShown characters with "…" when longer.
constexpr std::size_t kDatTextShown = 200;
std::string QuotedDatText(const std::string& text);
// The warning for a file too short to hold a DS header (no image), or for an image that ends before its used
// area; empty for any other. `restore`: the words of a restore.
std::string DamageWarning(const vamu::FileReport& report, bool restore);
// The state --info gives: the core's, or "short" for a DSi title whose file ends before its
// DSi used size (0x210).
std::string InfoState(const vamu::RomInfo& info);
bool IsDsiTitle(const vamu::RomInfo& info);
// Whether the file ends before the DSi used size of its header.
bool DsiUsedSizeMissing(const vamu::RomInfo& info);
// The words for a failed trim, restore or read.
std::string FailureReason(vamu::FileOutcome outcome, const std::error_code& error, bool restore);
// The words for what the plan forbids, and its errno name for --json.
std::string PlanProblemText(const Job& job, bool restore);
// Why a fixdat the plan refused is not written.
std::string FixdatProblemText();
std::error_code PlanProblemCode(const Job& job);
// How far apart two sizes are, whichever is larger.
std::uint64_t SizeChange(std::uint64_t before, std::uint64_t after);
// The errno name of a code that the file operations report, for --json.
std::string ErrnoName(const std::error_code& code);
std::string FillText(unsigned char fill);
// What --info says of a dump's checks: "OK", "bad", or why it cannot say.
std::string LogoCheckText(const vamu::RomInfo& info);
const char* SecureAreaName(vamu::SecureAreaState state);
std::string SecureAreaCheckText(const vamu::RomInfo& info);

}  // namespace romtrim

namespace std {
template <>
struct is_error_code_enum<romtrim::Errc> : true_type {};
}  // namespace std

#endif  // VAMU_CLI_REPORT_H

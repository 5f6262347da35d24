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
#include <vector>

#include "options.h"
#include "plan.h"
#include "progress_line.h"
#include "vamu/verify.h"
#include "vamu/rom_trim.h"

// An INPUT's size before and after (trimmed, restored, or as it would be).
struct JobSizes {
  std::uint64_t before = 0;
  std::uint64_t after = 0;
};

struct RunTotals {
  std::size_t inputs = 0;
  std::size_t done = 0;
  std::size_t skipped = 0;
  std::size_t failed = 0;
  JobSizes sizes;
};

// Codes of the front end's own failures, beside errno codes and the core's
// (kNotRegularFile and the rest), with their names in --json.
constexpr int kSameOutput = -101;     // ESAMEOUTPUT: another INPUT writes the same output
constexpr int kOutputIsInput = -102;  // EISINPUT: the output is another INPUT of the run
constexpr int kNoOutputName = -103;   // ENOOUTPUTNAME: no default name for the output
constexpr int kNoMatch = -104;        // ENOMATCH: no entry of the DATs matches
constexpr int kDigestFailed = -105;   // EDIGEST: the checksums could not be worked out
constexpr int kNoImageMember = -106;  // ENOIMAGE: an archive without a .nds or .ids member
constexpr int kInsideArchive = -107;  // EINARCHIVE: -i on an archive

class Reporter {
 public:
  Reporter(const Settings& settings, ProgressLine& progress);
  virtual ~Reporter() = default;

  // A trim or a restore that was done (or, with -n, would be), with notes
  // shown in parentheses.
  virtual void Written(const Job& job, const vamu::FileReport& report,
                       const std::vector<std::string>& notes) = 0;
  // A _trim copy met by the default naming.
  virtual void Skipped(const Job& job) = 0;
  // An existing output that holds what this job would write.
  virtual void UpToDate(const Job& job) = 0;
  // The checksums of an image as restored; `checked`: DATs were given.
  virtual void Verified(const Job& job, const vamu::VerifyResult& result, bool checked) = 0;
  // What --info read of an image.
  virtual void Described(const Job& job, const vamu::RomInfo& info) = 0;
  virtual void Totals(const RunTotals& totals) = 0;

  // A job that failed at `path`: its line on standard error, and its record.
  void Failed(const Job& job, const std::string& path, const std::string& reason, int code);
  // A job the plan forbids.
  void FailedPlan(const Job& job);
  // Lines on standard error; a warning not with --quiet.
  void Error(const std::string& path, const std::string& reason);
  // ...with the INPUT named by InputLabel.
  void ErrorAt(const std::string& label, const std::string& reason);
  void Warn(const std::string& path, const std::string& text);

 protected:
  virtual void FailedRecord(const Job& job, const std::string& path, const std::string& reason,
                            int code) = 0;
  // One line (or block) on standard output, below any progress line.
  void Print(const std::string& text);

  const Settings& settings_;
  ProgressLine& progress_;
};

// The reporter that --json asks for, or the one in words.
std::unique_ptr<Reporter> MakeReporter(const Settings& settings, ProgressLine& progress);
std::unique_ptr<Reporter> MakeTextReporter(const Settings& settings, ProgressLine& progress);

// ---------------------------------------------------------------------------
// Words both reporters use.

// A name in single quotes, as coreutils shows names, with no byte reaching
// the terminal raw.
std::string Quoted(const std::string& path);
// The INPUT as messages name it: quoted, and for an archive's member with
// the member's name behind it in parentheses ('x.7z' (Game.nds)).
std::string InputLabel(const std::string& input, const std::string& member);
std::string InputLabel(const Job& job);
// The words for archive_reader's codes (`member` and `method` for those
// that name them); "" for any other code.
std::string ArchiveReason(int code, const std::string& member, const std::string& method);
// The words for a failed trim, restore or read.
std::string FailureReason(vamu::FileOutcome outcome, int systemError, bool restore);
// The words for what the plan forbids, and its errno name for --json.
std::string PlanProblemText(const Job& job, bool restore);
int PlanProblemCode(const Job& job);
// How far apart two sizes are, whichever is larger.
std::uint64_t SizeChange(std::uint64_t before, std::uint64_t after);
// The errno name of a code that the file operations report, for --json.
std::string ErrnoName(int code);
const char* StateName(vamu::RomState state);
const char* UnitName(unsigned unit);
std::string FillText(unsigned char fill);

#endif  // VAMU_CLI_REPORT_H

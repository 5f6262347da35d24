// The work one job asks for: a trim or a restore (with -n, as it would be),
// the checksums of --verify, or what --info reads. Each reports through the
// reporter and returns the job's sizes when it was done. The DATs of the
// run are dat_run.h's.
#ifndef VAMU_CLI_JOB_RUNNER_H
#define VAMU_CLI_JOB_RUNNER_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dat_run.h"
#include "vamu/rom_stream.h"
#include "options.h"
#include "plan.h"
#include "progress_line.h"
#include "report.h"

namespace archive_reader {
class Archive;
}

namespace romtrim {

// How one job ended.
struct JobResult {
  // NotDone: never started (the run was stopped first).
  enum Outcome { Done, Skipped, Failed, NotDone } outcome = Failed;
  JobSizes sizes;  // when Done
};

class JobRunner {
 public:
  // What NameByDat found of each job's image, by its place in the plan.
  using Identified = std::vector<std::optional<vamu::VerifyResult>>;

  // For the jobs of a plan, with the run's DATs (read already) and what
  // NameByDat found of their images, if it was asked.
  JobRunner(const Settings& settings, Reporter& reporter, ProgressLine& progress, DatRun& dats,
            const std::vector<Job>& jobs, Identified identified = {});
  ~JobRunner();

  // Does job `number` (from 1) of the run, and sets `end` to how it ended:
  // with -j, maybe later, from another thread, once every earlier job has
  // ended (a --verify with DATs counts what it found in INPUT order). `end`
  // stays until RunJobsInOrder returns.
  void Run(const Job& job, std::size_t number, JobResult& end);

  // With --dat-names, before the output rule: reads each image that is to
  // be written once, looks it up in the DATs, and names the output of each
  // that matches an entry after the entry's ROM (output_naming.h). What was
  // found is kept for the jobs, which then read their image only to write
  // it. An image that does not read keeps its name; its job tells why.
  // `jobs` are this runner's own; what was found goes to the runner of the
  // plan's jobs.
  Identified NameByDat(std::vector<Job>& jobs);

  // Lets go of the archive of `job`, a member's job, once its last job is
  // over (done or not).
  void EndArchive(const Job& job);

 private:
  vamu::FileOptions CommonOptions(const Job& job, std::size_t number);
  std::function<void(std::uint64_t, std::uint64_t)> ProgressOf(const Job& job, std::size_t number);
  // Each takes where the job reads its image from (the INPUT, or its member).
  // `checked`: with DATs, what the image was found to be, to be counted.
  JobResult TrimOrRestore(const Job& job, std::size_t number, const vamu::ImageSource& source,
                          std::optional<vamu::VerifyResult>& checked);
  // The image of `job` read and looked up in the DATs, or what NameByDat
  // found of it; nothing (reported) when it was not read.
  std::optional<vamu::VerifyResult> Identify(const Job& job, std::size_t number, const vamu::ImageSource& source,
                                             bool report);
  // An image of no entry: "unknown", or damaged when an entry of its serial
  // is of a size it could be restored to.
  std::string Unmatched(const vamu::VerifyResult& v) const;
  // ...that entry of its serial, if any.
  const vamu::DatEntry* DamagedOf(const vamu::VerifyResult& v) const;
  // The trim or the restore the settings ask for, with `common` options,
  // of `source`; nothing when it failed
  // (reported). With --dat, `restore` takes the filler found and `datNote`
  // says how the size was found.
  std::optional<vamu::RestoreReport> WriteResult(const Job& job, const vamu::FileOptions& common,
                                           vamu::RestoreOptions& restore, std::string& datNote,
                                           const vamu::ImageSource& source,
                                           std::optional<vamu::VerifyResult>& checked);
  // --output-dir: makes the output's folder when missing; false (with the
  // failure reported at the folder that could not be made) when it cannot.
  bool MadeOutputFolder(const Job& job);
  // Makes `member` read the member of a member's job from its archive's one
  // reader, opened by the archive's first job (the method it finds goes
  // into `job`); false (reported) when the archive does not open, or is not
  // the one the plan listed.
  bool OpenMember(Job& job, vamu::ImageStream& member);
  // The words for a failure of the job: archive_reader's codes by name.
  std::string Reason(const Job& job, vamu::FileOutcome outcome, const std::error_code& error) const;
  void ReportFailure(const Job& job, const vamu::FileReport& report);
  bool RestoreByDat(const Job& job, vamu::RestoreOptions& options, vamu::RestoreReport& report,
                    std::string& note, const vamu::ImageSource& source, std::optional<vamu::VerifyResult>& checked);
  // With --dat: whether the trim of an image found to be `v` goes on (not
  // without a match with --only-matched: reported), and `note` its words.
  bool TrimAllowed(const Job& job, const vamu::VerifyResult& v, std::string& note);
  bool TrimByDat(const Job& job, const vamu::TrimOptions& options, const std::string& output,
                 vamu::RestoreReport& report, std::string& note, const vamu::ImageSource& source,
                 std::optional<vamu::VerifyResult>& checked);
  void Verify(const Job& job, std::size_t number, const vamu::ImageSource& source, JobResult& end);
  // What a verified image counts for: a DAT entry found (or a duplicate, or
  // none), its lines, and how its job ended.
  JobResult CountVerified(const Job& job, std::size_t number, const vamu::VerifyResult& v);
  JobResult Describe(const Job& job, std::size_t number, const vamu::ImageSource& source);
  // False (with the failure reported) when the image was not read.
  bool ImageRead(const Job& job, const vamu::VerifyResult& v);

  const Settings& settings_;
  Reporter& reporter_;
  ProgressLine& progress_;
  const std::vector<Job>& jobs_;
  DatRun& dats_;
  // The open archives, each at the place of its first job in the plan: the
  // jobs of one archive run one after another on one thread, so each is
  // only ever used by one.
  struct OpenArchive;
  std::vector<std::unique_ptr<OpenArchive>> archives_;
  Identified identified_;
};

}  // namespace romtrim

#endif  // VAMU_CLI_JOB_RUNNER_H

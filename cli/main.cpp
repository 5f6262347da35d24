// romtrim: trims Nintendo DS ROM images (.nds, .ids) from the command line.
//
//   romtrim [OPTIONS] INPUT...
//
// Each INPUT goes to its proposed name (Game.nds -> Game_trim.nds), to the
// path given with -o, or, with -i, back onto itself. With --restore, trimmed
// images are padded back to their cartridge size instead (Game_trim.nds ->
// Game.nds). Every INPUT is tried; the exit status tells whether all of them
// were done.
//
// The parts: options.cpp reads the command line, plan.cpp settles every
// job before anything is written (inputs.cpp, output_naming.cpp and
// output_rule.cpp), job_runner.cpp does one job,
// report_text.cpp and report_json.cpp tell the user (in the words of
// report_words.cpp), stop_signal.cpp notes
// Ctrl-C and its kin, parallel.cpp runs several jobs at once and keeps their
// lines in order. This file runs the jobs and adds up the totals.

#include <cstdio>
#include <filesystem>
#include <system_error>
#include <optional>
#include <string>
#include <vector>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include "console.h"
#include "dat_run.h"
#include "job_runner.h"
#include "parallel.h"
#include "options.h"
#include "plan.h"
#include "progress_line.h"
#include "report.h"
#include "stop_signal.h"
#include "vamu/rom_trim.h"

namespace romtrim {
namespace {

bool StderrIsTerminal() {
#ifdef _WIN32
  return _isatty(_fileno(stderr)) != 0;
#else
  return isatty(fileno(stderr)) != 0;
#endif
}

// Whether `path` is `folder` or lies below it, as the walk spells the
// files it finds (the folder as given, then "/" and the names).
bool IsUnder(const std::string& path, const std::string& folder) {
  if (path.compare(0, folder.size(), folder) != 0) return false;
  if (path.size() == folder.size()) return true;
  const bool slashed = !folder.empty() && (folder.back() == '/' || folder.back() == '\\');
  return slashed || path[folder.size()] == '/' || path[folder.size()] == '\\';
}

// With -R: a folder INPUT in which the walk found nothing to do (no image,
// and no folder that failed) is said so; it fails nothing.
void ReportEmptyFolders(const Settings& settings, const std::vector<Job>& jobs, Reporter& reporter) {
  if (!settings.recursive) return;
  for (const std::string& input : settings.inputs) {
    std::error_code ec;
    if (IsBlank(input) || !std::filesystem::is_directory(std::filesystem::u8path(input), ec)) continue;
    const std::string folder = std::filesystem::u8path(input).generic_u8string();
    bool any = false;
    for (const Job& job : jobs) any = any || IsUnder(job.input, input) || IsUnder(job.input, folder);
    if (!any)
      reporter.Error(input, settings.restore ? "no _trim.nds or _trim.ids files" : "no .nds or .ids files");
  }
}

// Runs every job of the plan, as many at once as the run takes, then
// reports the totals. Returns the exit status.
int RunJobs(const Settings& settings) {
  ProgressLine progress(stderr, !settings.quiet && StderrIsTerminal(), ProgressLine::Clock::now());
  const std::unique_ptr<Reporter> reporter = MakeReporter(settings, progress);
  DatRun dats(settings, *reporter);
  // With --dat-names the outputs are named by the entries the images
  // match: the DATs are read first, and the images read once before the
  // plan's output rule (a DAT that does not read leaves the plan as it is,
  // and nothing is done).
  const bool datsFirst = settings.datNames;
  const bool datsRead = datsFirst && dats.Load();
  JobRunner::Identified identified;
  const RunPlan plan = PlanRun(settings, !datsRead ? ContentNaming() : [&](std::vector<Job>& listed) {
    JobRunner naming(settings, *reporter, progress, dats, listed);
    identified = naming.NameByDat(listed);
  });
  const std::vector<Job>& jobs = plan.jobs;
  JobRunner runner(settings, *reporter, progress, dats, jobs, std::move(identified));
  RunTotals totals;
  totals.inputs = jobs.size();
  if (plan.fixdatProblem != PlanProblem::None)
    reporter->FixdatFailed(*settings.fixdat, FixdatProblemText(), Errc::output_is_input);
  if (plan.fixdatProblem != PlanProblem::None || (datsFirst ? !datsRead : !dats.Load())) {
    // Nothing is done without the DATs (or the fixdat): the one that failed
    // is the failure, and no INPUT was tried; --json still ends with its
    // totals.
    totals.failed = 1;
    totals.notDone = jobs.size();
    if (settings.json) reporter->Totals(totals);
    return kExitSomeFailed;
  }
  ReportEmptyFolders(settings, jobs, *reporter);

  // Each job's end, kept by its place; a job not started (after a stop)
  // stays not done, and says nothing.
  std::vector<JobResult> ends(jobs.size(), JobResult{JobResult::NotDone, {}});
  const auto doJob = [&](std::size_t k) {
    const Job& job = jobs[k];
    if (StopRequested()) return;
    if (job.problem != PlanProblem::None) {
      reporter->FailedPlan(job);
      ends[k].outcome = JobResult::Failed;
      return;
    }
    if (job.skipped) {
      reporter->Skipped(job);
      ends[k].outcome = JobResult::Skipped;
      return;
    }
    runner.Run(job, k + 1, ends[k]);
  };
  // The members of one archive are read by one reader, in one pass.
  const auto sameArchive = [&](std::size_t k) { return jobs[k].archived && jobs[k].archiveFirst != k; };
  RunJobsInOrder(
      jobs.size(), ChooseJobCount(settings, jobs), progress,
      [&](std::size_t k) {
        doJob(k);
        if (jobs[k].archived && jobs[k].archiveLast) runner.EndArchive(jobs[k]);
      },
      sameArchive);

  for (const JobResult& result : ends) {
    switch (result.outcome) {
      case JobResult::Failed: ++totals.failed; break;
      case JobResult::Skipped: ++totals.skipped; break;
      case JobResult::NotDone: ++totals.notDone; break;
      case JobResult::Done:
        ++totals.done;
        totals.sizes.before += result.sizes.before;
        totals.sizes.after += result.sizes.after;
        break;
    }
  }
  progress.Clear();
  const bool finished = dats.Finish(totals);
  reporter->Totals(totals);
  return totals.failed == 0 && totals.notDone == 0 && finished ? kExitAllDone : kExitSomeFailed;
}

// The status of a command line that stops before any INPUT is looked at.
int Stop(const ParsedCommandLine& parsed) {
  switch (parsed.stop) {
    case ParseStop::Help: std::fputs(HelpText(), stdout); return kExitAllDone;
    case ParseStop::Version: std::fputs(VersionText().c_str(), stdout); return kExitAllDone;
    case ParseStop::Usage: WriteText(stderr, UsageErrorText(parsed.problem)); return kExitUsage;
    case ParseStop::None: break;
  }
  return kExitAllDone;
}

}  // namespace
}  // namespace romtrim

int main(int argc, char** argv) {
  using namespace romtrim;
  // getopt_long reads the arguments as the console gave them (UTF-8 on
  // Windows), behind the program's own name.
  std::vector<std::string> args = CommandLineArguments(argc, argv);
  std::vector<char*> argp;
  std::string name = argc > 0 && argv[0] ? argv[0] : "romtrim";
  argp.push_back(name.data());
  for (std::string& a : args) argp.push_back(a.data());
  argp.push_back(nullptr);
  vamu::SetPathEncoding(vamu::PathEncoding::Utf8);

  const ParsedCommandLine parsed = ParseCommandLine(static_cast<int>(argp.size() - 1), argp.data());
  int status;
  if (parsed.stop != ParseStop::None) {
    status = Stop(parsed);
  } else {
    CatchStopSignals();
    status = RunJobs(parsed.settings);
    // A stop that came once every job was done (the last copy finished
    // anyway, and its output is in place) cut nothing short: the status is
    // what the lines say. Otherwise the run ends as the signal would end it.
    if (status != kExitAllDone) EndIfStopRequested();
  }
  // Lines lost on the way out (a full disk behind a redirection) are a failure.
  if ((std::fflush(stdout) != 0 || std::ferror(stdout)) && status == kExitAllDone) {
    std::fputs("romtrim: cannot write to standard output\n", stderr);
    status = kExitSomeFailed;
  }
  return status;
}

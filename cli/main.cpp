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
// job before anything is written, operations.cpp does one job,
// report_text.cpp and report_json.cpp tell the user, stop_signal.cpp notes
// Ctrl-C and its kin. This file runs the jobs in turn.

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include "console.h"
#include "operations.h"
#include "options.h"
#include "plan.h"
#include "progress_line.h"
#include "report.h"
#include "stop_signal.h"
#include "vamu/rom_trim.h"

namespace {

bool StderrIsTerminal() {
#ifdef _WIN32
  return _isatty(_fileno(stderr)) != 0;
#else
  return isatty(fileno(stderr)) != 0;
#endif
}

// Runs every job of the plan in turn, then reports the totals. Returns the
// exit status.
int RunJobs(const Settings& settings) {
  ProgressLine progress(stderr, !settings.quiet && StderrIsTerminal(), ProgressLine::Clock::now());
  const std::unique_ptr<Reporter> reporter = MakeReporter(settings, progress);
  Operations operations(settings, *reporter, progress);
  if (!operations.LoadDats()) return kExitSomeFailed;

  const std::vector<Job> jobs = PlanJobs(settings);
  RunTotals totals;
  totals.inputs = jobs.size();
  for (std::size_t k = 0; k < jobs.size(); ++k) {
    if (StopRequested()) {
      totals.failed += jobs.size() - k;
      break;
    }
    const Job& job = jobs[k];
    if (job.problem != PlanProblem::None) {
      reporter->FailedPlan(job);
      ++totals.failed;
      continue;
    }
    if (job.skipped) {
      reporter->Skipped(job);
      ++totals.skipped;
      continue;
    }
    const std::optional<JobSizes> sizes = operations.Perform(job, k + 1);
    if (!sizes) {
      ++totals.failed;
      continue;
    }
    ++totals.done;
    totals.sizes.before += sizes->before;
    totals.sizes.after += sizes->after;
  }
  progress.Clear();
  const bool finished = operations.Finish(totals);
  reporter->Totals(totals);
  return totals.failed == 0 && finished ? kExitAllDone : kExitSomeFailed;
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

int main(int argc, char** argv) {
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
    EndIfStopRequested();
  }
  // Lines lost on the way out (a full disk behind a redirection) are a failure.
  if ((std::fflush(stdout) != 0 || std::ferror(stdout)) && status == kExitAllDone) {
    std::fputs("romtrim: cannot write to standard output\n", stderr);
    status = kExitSomeFailed;
  }
  return status;
}

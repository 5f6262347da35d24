// What every reporter does alike: the lines on standard error, through the
// parallel run's gate, and the choice of reporter.
#include <cstdio>

#include "parallel.h"
#include "report_list.h"
#include "report.h"

namespace romtrim {

std::unique_ptr<Reporter> MakeReporter(const Settings& settings, ProgressLine& progress) {
  if (settings.json) return MakeJsonReporter(settings, progress);
  if (settings.list) return MakeListReporter(settings, progress);
  return MakeTextReporter(settings, progress);
}

Reporter::Reporter(const Settings& settings, ProgressLine& progress)
    : settings_(settings), progress_(progress) {}

void Reporter::Failed(const Job& job, const std::string& path, const std::string& reason,
                      const std::error_code& code) {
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

void Reporter::DatFailed(const std::string& path, const std::string& reason, const std::error_code&) {
  Error(path, reason);
}

void Reporter::FixdatFailed(const std::string& path, const std::string& reason, const std::error_code&) {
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

}  // namespace romtrim

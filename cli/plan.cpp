/*
 * Turns the settings into jobs with named, checked outputs, and sizes them for the progress line.
 */
#include "plan.h"

#include "inputs.h"
#include "output_naming.h"
#include "output_rule.h"

namespace romtrim {

RunPlan PlanRun(const Settings& settings, const ContentNaming& nameByContent) {
  RunPlan plan;
  plan.jobs = ListInputs(settings);
  // A job ListInputs already refused gets no output name here.
  for (Job& job : plan.jobs)
    if (job.problem == PlanProblem::None) NameJobOutput(settings, job);
  if (nameByContent) nameByContent(plan.jobs);
  plan.fixdatProblem = ApplyOutputRule(settings, plan.jobs);
  return plan;
}

std::vector<std::uint64_t> PlannedBytes(const std::vector<Job>& jobs) {
  std::vector<std::uint64_t> bytes;
  bytes.reserve(jobs.size());
  // An unknown size still pushes 0: StartRun takes job k's bytes from position k - 1.
  for (const Job& job : jobs)
    bytes.push_back(job.archived ? (job.memberSizeKnown ? job.memberSize : 0) : job.seen.exists ? job.seen.size : 0);
  return bytes;
}

}  // namespace romtrim

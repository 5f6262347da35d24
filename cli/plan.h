// The batch plan: every INPUT (folders walked with -R), where each one goes,
// and what forbids a job before anything is written. Its parts: inputs.h
// (what the INPUTs are), output_naming.h (what each output is called),
// output_rule.h (what may be written), entry_identity.h (which entry a path
// names).
#ifndef VAMU_CLI_PLAN_H
#define VAMU_CLI_PLAN_H

#include <cstdint>
#include <functional>
#include <vector>

#include "job.h"
#include "options.h"
#include "output_naming.h"

namespace romtrim {

struct RunPlan {
  // In the order of the INPUTs, those the plan forbids with their problem.
  std::vector<Job> jobs;
  // With --fixdat: OutputIsInput when the fixdat would be written over
  // something the run reads; the run then does nothing.
  PlanProblem fixdatProblem = PlanProblem::None;
};

// Names the outputs of jobs by what their images hold (--dat-names): given
// the jobs with their outputs named by their own names, it may rename any;
// it is called before the output rule, so that the rule sees the final
// names.
using ContentNaming = std::function<void(std::vector<Job>& jobs)>;

RunPlan PlanRun(const Settings& settings, const ContentNaming& nameByContent = nullptr);

// The bytes of each job's INPUT as the plan saw it (a member's from its
// archive's listing), in the order of `jobs`; 0 where the plan could not
// tell. The progress line counts the run by them.
std::vector<std::uint64_t> PlannedBytes(const std::vector<Job>& jobs);

}  // namespace romtrim

#endif  // VAMU_CLI_PLAN_H

#include "plan.h"

#include "inputs.h"
#include "output_naming.h"
#include "output_rule.h"

namespace romtrim {

RunPlan PlanRun(const Settings& settings) {
  RunPlan plan;
  plan.jobs = ListInputs(settings);
  for (Job& job : plan.jobs)
    if (job.problem == PlanProblem::None) NameJobOutput(settings, job);
  plan.fixdatProblem = ApplyOutputRule(settings, plan.jobs);
  return plan;
}

}  // namespace romtrim

#include "plan.h"

#include "inputs.h"
#include "output_naming.h"
#include "output_rule.h"

namespace romtrim {

RunPlan PlanRun(const Settings& settings, const ContentNaming& nameByContent) {
  RunPlan plan;
  plan.jobs = ListInputs(settings);
  for (Job& job : plan.jobs)
    if (job.problem == PlanProblem::None) NameJobOutput(settings, job);
  if (nameByContent) nameByContent(plan.jobs);
  plan.fixdatProblem = ApplyOutputRule(settings, plan.jobs);
  return plan;
}

}  // namespace romtrim

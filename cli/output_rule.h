// The one rule for every output of a run: a job's copy or restore (of a
// file or of an archive member), its --output-dir output, the fixdat, and
// whatever else a run comes to write.
//
//  - No output is an INPUT of the run: no file given or found (skipped or
//    not, done or refused), no archive read, no DAT read. The output and
//    the INPUTs are compared as directory entries (entry_identity.h), and
//    an existing output also by the identity of its file, so that another
//    name of an INPUT (a hard link) is never written either.
//  - No output is another output of the run: two jobs that would write one
//    file both write nothing.
//  - The one exception is a job's output that is its own INPUT's entry: a
//    trim or restore in place, which -i (or -o naming the INPUT) asks for.
//    Under --output-dir it is refused; a member is never worked on in place
//    (its output would be the archive).
// --force changes none of this: it only lets an existing output that is
// none of the above be replaced. An output that is a _trim copy the run
// skips as an INPUT may only be found up to date (a second run over a
// folder): its job compares, and writes nothing either way.
#ifndef VAMU_CLI_OUTPUT_RULE_H
#define VAMU_CLI_OUTPUT_RULE_H

#include <vector>

#include "job.h"
#include "options.h"

namespace romtrim {

// Applies the rule to the jobs whose outputs are named: a job that may not
// write gets its problem (SharedOutput, OutputIsInput, OutputIsItself), one
// that works in place is marked so. Returns the fixdat's problem
// (OutputIsInput, or None).
PlanProblem ApplyOutputRule(const Settings& settings, std::vector<Job>& jobs);

}  // namespace romtrim

#endif  // VAMU_CLI_OUTPUT_RULE_H

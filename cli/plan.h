// The batch plan: every INPUT (folders walked with -R), where each one goes,
// and what forbids a job before anything is written.
#ifndef VAMU_CLI_PLAN_H
#define VAMU_CLI_PLAN_H

#include <string>
#include <vector>

#include "options.h"

// Why the plan does not let a job run.
enum class PlanProblem {
  None,
  EmptyPath,        // the INPUT is empty or blank
  IsFolder,         // a folder given without -R
  FolderUnreadable, // a folder of the walk could not be read (systemError)
  NoOutputName,     // the name gives no default output
  SharedOutput,     // another INPUT (`other`) writes the same output
  OutputIsInput,    // the output is another INPUT of this run
};

// One INPUT and where it goes, settled for the whole run.
struct Job {
  std::string input;
  std::string output;  // empty for --info and --verify
  bool skipped = false;  // a _trim copy met by the default naming
  PlanProblem problem = PlanProblem::None;
  int systemError = 0;  // the errno code behind FolderUnreadable
  std::string other;    // with SharedOutput: the INPUT that writes the output too
  // The output is the INPUT's own directory entry (its folder, by identity,
  // and its name), so the work is done in place. Another name of the same
  // file (a hard link) is an existing output instead.
  bool inPlace = false;

  bool Planned() const { return problem == PlanProblem::None && !skipped; }
};

// The jobs of the run, in the order of the INPUTs (a folder's files and the
// folders in it that did not read, sorted), those the plan forbids among
// them with their problem. Outputs are compared by the identity of their
// folder and their name, not by spelling, so that two spellings of one
// folder (a link, a bind mount) are one; where the file system folds case
// (a FAT32 or exFAT card, Windows), so are names that differ only in ASCII
// case.
std::vector<Job> PlanJobs(const Settings& settings);

#endif  // VAMU_CLI_PLAN_H

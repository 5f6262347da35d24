// One job of a run: an INPUT (a file, or an image member of an archive),
// what the plan saw of it, where its output goes, and what forbids it.
#ifndef VAMU_CLI_JOB_H
#define VAMU_CLI_JOB_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <system_error>

#include "vamu/rom_trim.h"

namespace romtrim {

// Why the plan does not let a job run.
enum class PlanProblem {
  None,
  EmptyPath,        // the INPUT is empty or blank
  IsFolder,         // a folder given without -R
  FolderUnreadable, // a folder of the walk could not be read (error)
  InputUnreadable,  // a file whose first bytes could not be read to tell its kind (error)
  NoOutputName,     // the name gives no default output
  SharedOutput,     // another INPUT (`other`) writes the same output
  OutputIsInput,    // the output is an INPUT of this run (or a DAT it reads)
  OutputIsItself,   // with --output-dir: the output is the INPUT's own entry
  ArchiveUnreadable,  // a .zip or .7z INPUT that does not open or list (error)
  NoImageMember,    // an archive with no .nds or .ids member
  MemberUnusable,   // an image member that can't be read as one (error: archive_reader's)
  InsideArchive,    // -i on an archive: nothing in an archive is changed
  NoFileMatches,    // on Windows: a wildcard INPUT that matched no file
};

struct Job {
  std::string input;
  // With -R: the INPUT's folder below the folder INPUT that was walked,
  // ending in '/' ("a/b/"); empty for an INPUT given by name.
  std::string below;
  std::string output;  // empty for --info and --verify
  bool skipped = false;  // a _trim copy met by the default naming
  PlanProblem problem = PlanProblem::None;
  std::error_code error;  // why, for the problems that say so above
  std::string other;    // with SharedOutput: the INPUT that writes the output too
  std::string otherMember;  // ...and its member, when it is one
  // The INPUT file (for a member: its archive) as the plan saw it. Its job
  // works on it only while it is still that file.
  vamu::FileSeen seen;
  // A member of a .zip or .7z INPUT (`input` is the archive): its index, its
  // name (the last part of its path) and, once known, its method; its path
  // and size in the listing the plan saw.
  bool archived = false;
  std::size_t memberIndex = 0;
  std::string member;
  std::string method;
  std::string memberPath;
  bool memberSizeKnown = false;
  std::uint64_t memberSize = 0;
  // The jobs of one archive come one after another in the plan and are
  // done one after another by one reader, in one pass: the place in the
  // plan of the archive's first job, and whether this is its last.
  std::size_t archiveFirst = 0;
  bool archiveLast = false;
  // The output is the INPUT's own directory entry (its folder, by identity,
  // and its name), so the work is done in place. Another name of the same
  // file (a hard link) is an existing output instead.
  bool inPlace = false;
  // The output is a _trim copy that the run skips as an INPUT: the job only
  // tells whether it is up to date, and never writes it.
  bool outputIsSkippedCopy = false;

  bool Planned() const { return problem == PlanProblem::None && !skipped; }
};

}  // namespace romtrim

#endif  // VAMU_CLI_JOB_H

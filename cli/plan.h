// The batch plan: every INPUT (folders walked with -R), where each one goes,
// and what forbids a job before anything is written.
#ifndef VAMU_CLI_PLAN_H
#define VAMU_CLI_PLAN_H

#include <initializer_list>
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
  OutputIsItself,   // with --output-dir: the output is the INPUT's own entry
  ArchiveUnreadable,  // a .zip or .7z INPUT that does not open or list (systemError: its code)
  NoImageMember,    // an archive with no .nds or .ids member
  MemberUnusable,   // an image member that can't be read as one (systemError: archive_reader's code)
  InsideArchive,    // -i on an archive: nothing in an archive is changed
};

// One INPUT and where it goes, settled for the whole run.
struct Job {
  std::string input;
  // With -R: the INPUT's folder below the folder INPUT that was walked,
  // ending in '/' ("a/b/"); empty for an INPUT given by name.
  std::string below;
  std::string output;  // empty for --info and --verify
  bool skipped = false;  // a _trim copy met by the default naming
  PlanProblem problem = PlanProblem::None;
  int systemError = 0;  // the errno code behind FolderUnreadable
  std::string other;    // with SharedOutput: the INPUT that writes the output too
  std::string otherMember;  // ...and its member, when it is one
  // A member of a .zip or .7z INPUT (`input` is the archive): its index, its
  // name (the last part of its path) and, once known, its method.
  bool archived = false;
  std::size_t memberIndex = 0;
  std::string member;
  std::string method;
  // The output is the INPUT's own directory entry (its folder, by identity,
  // and its name), so the work is done in place. Another name of the same
  // file (a hard link) is an existing output instead.
  bool inPlace = false;

  bool Planned() const { return problem == PlanProblem::None && !skipped; }
};

// Where an image of the run sits.
struct ImageFolder {
  // The INPUT's folder as spelled, with its last separator ("roms/a/"), or
  // empty for the current folder.
  std::string folder;
  std::string below;  // as Job::below
};

// What a job does with its image.
enum class JobMode {
  Trim,
  Restore,
  Read,  // --info and --verify: nothing written
};
JobMode JobModeOf(const Settings& settings);

// Where an image's output goes, or why it has none.
struct OutputChoice {
  std::string output;  // empty for JobMode::Read
  bool skipped = false;  // a _trim copy met by the default naming
  PlanProblem problem = PlanProblem::None;  // NoOutputName, or None
};

// The output of the image `name` (its own file name, without folders) in
// `where`, by the mode and the options: -i writes the image itself, -o the
// PATH given, --output-dir DIR writes DIR/below/name (a restore drops the
// name's _trim), and the default naming writes a _trim copy beside it (a
// restore: the name without _trim). Every job of the run, a file or a
// member of an archive, is named here.
OutputChoice NameOutput(const ImageFolder& where, const std::string& name, JobMode mode,
                        const Settings& settings);

// The jobs of the run, in the order of the INPUTs (a folder's files and the
// folders in it that did not read, sorted; an archive's image members in
// its order), those the plan forbids among
// them with their problem. Outputs are compared by the identity of their
// folder and their name, not by spelling, so that two spellings of one
// folder (a link, a bind mount) are one; where the file system folds case
// (a FAT32 or exFAT card, Windows), so are names that differ only in ASCII
// case.
std::vector<Job> PlanJobs(const Settings& settings);

// Whether `name` ends in one of `endings` (given in lower case), in any
// ASCII case.
bool EndsWithAny(const std::string& name, std::initializer_list<const char*> endings);

#endif  // VAMU_CLI_PLAN_H

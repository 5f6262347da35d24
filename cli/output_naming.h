// What each job's output is called: -i writes the image itself, -o the PATH
// given, --output-dir DIR writes DIR/below/name, and the default naming a
// _trim copy beside the image (a restore: the name without _trim).
#ifndef VAMU_CLI_OUTPUT_NAMING_H
#define VAMU_CLI_OUTPUT_NAMING_H

#include <initializer_list>
#include <string>

#include "job.h"
#include "options.h"

namespace romtrim {

// A name with its ASCII letters in lower case. The file systems that fold
// case (FAT32 and exFAT on cards, APFS, NTFS through a driver) fold more
// than ASCII, but the names of ROM images seldom hold other letters; two
// names that differ in such a letter alone are taken as two files.
std::string FoldedCase(std::string name);

// Whether `name` ends in one of `endings` (given in lower case), in any
// ASCII case.
bool EndsWithAny(const std::string& name, std::initializer_list<const char*> endings);

// What a job does with its image.
enum class JobMode {
  Trim,
  Restore,
  Read,  // --info and --verify: nothing written
};
JobMode JobModeOf(const Settings& settings);

// Where an image of the run sits.
struct ImageFolder {
  // The INPUT's folder as spelled, with its last separator ("roms/a/"), or
  // empty for the current folder.
  std::string folder;
  std::string below;  // as Job::below
};

// Where an image's output goes, or why it has none.
struct OutputChoice {
  std::string output;  // empty for JobMode::Read
  bool skipped = false;  // a _trim copy met by the default naming
  PlanProblem problem = PlanProblem::None;  // NoOutputName, or None
};

// The output of the image `name` (its own file name, without folders) in
// `where`, by the mode and the options (a restore under --output-dir drops
// the name's _trim). Every job of the run, a file or a member of an
// archive, is named here.
OutputChoice NameOutput(const ImageFolder& where, const std::string& name, JobMode mode,
                        const Settings& settings);

// Names the output of `job` (an INPUT file, or a member, named as a file of
// its own name in the archive's folder), or sets its problem.
void NameJobOutput(const Settings& settings, Job& job);

}  // namespace romtrim

#endif  // VAMU_CLI_OUTPUT_NAMING_H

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

// A DAT entry's ROM name as a file name any card or Windows can hold: each
// of \ / : * ? " < > |, each control character, and a dot or space that
// ends the name become '_'; a name that ends in neither .nds nor .ids gets
// `extension` (the image's own, with its dot) behind it.
std::string DatSafeName(const std::string& romName, const std::string& extension);

// With --dat-names: names the output of `job` after `romName`, the ROM name
// of the DAT entry its image matches (made safe by DatSafeName), by the
// rule NameOutput gives an image of that name (a trim outside --output-dir
// gets its _trim; a restore takes the name as it is).
void NameJobOutputAfterEntry(const Settings& settings, Job& job, const std::string& romName);

// Names the output of `job` (an INPUT file, or a member, named as a file of
// its own name in the archive's folder), or sets its problem.
void NameJobOutput(const Settings& settings, Job& job);

}  // namespace romtrim

#endif  // VAMU_CLI_OUTPUT_NAMING_H

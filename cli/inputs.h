// What the INPUTs of a run are: files, image members of archives, and with
// -R the files of folders, each with what the plan saw of it.
#ifndef VAMU_CLI_INPUTS_H
#define VAMU_CLI_INPUTS_H

#include <string>
#include <system_error>
#include <vector>

#include "job.h"
#include "options.h"

namespace romtrim {

// What an INPUT file is, by one test for an INPUT given by name and for a
// file the walk finds: a regular file that starts with a zip's or a 7z's
// signature, or whose name says .zip or .7z, is an archive (one that is
// none by its bytes fails as such); any other file is an image.
// A file whose first bytes can't be read is Unreadable, with why in `error`.
enum class InputKind { Folder, Archive, Image, Unreadable };
InputKind KindOf(const std::string& path, std::error_code& error);

// The jobs of the run before their outputs are named, in the order of the
// INPUTs (a folder's files and the folders in it that did not read,
// sorted; an archive's image members in its order), those that can't be
// jobs with their problem. With --output-dir, the walk does not go into
// that folder: its copies are no INPUTs.
std::vector<Job> ListInputs(const Settings& settings);

}  // namespace romtrim

#endif  // VAMU_CLI_INPUTS_H

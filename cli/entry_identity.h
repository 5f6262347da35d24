// Which directory entry a path names, however it is spelled: by the
// identity of its folder (device and inode, or the volume and file id on
// Windows) and its name, so that two spellings of one folder (a link, a
// bind mount, "a/../b") are one, and where the file system folds case (a
// FAT32 or exFAT card, Windows) so are names that differ only in case.
#ifndef VAMU_CLI_ENTRY_IDENTITY_H
#define VAMU_CLI_ENTRY_IDENTITY_H

#include <string>
#include <vector>

namespace romtrim {

// The identity of an existing folder, or "" when it cannot be read.
std::string FolderIdentity(const std::string& folder);

// One key for each path, equal exactly where two of the paths name one
// directory entry ("" for an empty path). Folders that are not there yet
// are taken from their nearest existing folder, and whether that folds case
// is asked of the file system only where two of the paths differ in case
// alone; where nothing can tell, it is taken to fold, so that two names
// that may be one file are never written as two.
std::vector<std::string> EntryKeys(const std::vector<std::string>& paths);

}  // namespace romtrim

#endif  // VAMU_CLI_ENTRY_IDENTITY_H

// A DAT as it is downloaded: a plain file, a .zip or .7z holding one DAT
// file, or a gzip-compressed one. DAT groups hand their DATs out zipped.
#ifndef VAMU_CLI_DAT_SOURCE_H
#define VAMU_CLI_DAT_SOURCE_H

#include <string>
#include <system_error>

#include "vamu/dat.h"

namespace romtrim {

struct DatSource {
  vamu::DatFile dat;
  // Why the file gave no DAT before its text was read (several DAT files
  // in an archive, none, an archive that does not read): words for the
  // reporter, and its error. Empty when `dat` tells.
  std::string problem;
  std::error_code problemCode;
};

// Reads the DAT at `path`, unpacking it first when it is an archive (by
// its signature) or gzip-compressed.
DatSource ReadDatSource(const std::string& path);

}  // namespace romtrim

#endif  // VAMU_CLI_DAT_SOURCE_H

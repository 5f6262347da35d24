// The names of the trim's temporary files: the output's folder holds one,
// named with this prefix, while a copy is written.
#ifndef VAMU_TEST_TEMP_FILES_H
#define VAMU_TEST_TEMP_FILES_H

namespace vamu::test {

constexpr const char kTempPrefix[] = ".romtrim-";

}  // namespace vamu::test

#endif  // VAMU_TEST_TEMP_FILES_H

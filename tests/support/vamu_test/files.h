// Whole files as the tests write and read them back: a file written in one
// go (replacing what was there), and a file's bytes or text, empty when it is
// missing. Paths are std::filesystem paths, so names beyond ASCII reach
// Windows as wide characters.
#ifndef VAMU_TEST_FILES_H
#define VAMU_TEST_FILES_H

#include <filesystem>
#include <string>

#include "vamu_test/image.h"

namespace vamu::test {

void WriteFile(const std::filesystem::path& path, const Bytes& bytes);
Bytes ReadFile(const std::filesystem::path& path);
std::string ReadText(const std::filesystem::path& path);  // the bytes as they are

}  // namespace vamu::test

#endif  // VAMU_TEST_FILES_H

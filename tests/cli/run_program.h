// romtrim started from outside in a given folder, with its exit status and
// what it wrote to stdout and stderr (POSIX and Win32).
#ifndef VAMU_TESTS_CLI_RUN_PROGRAM_H
#define VAMU_TESTS_CLI_RUN_PROGRAM_H

#include <filesystem>
#include <string>
#include <vector>

#include "vamu_test/process.h"

using ProgramResult = vamu::test::Ran;

// Runs `program` with `args` (UTF-8) in folder `cwd`. Its stdout and stderr
// go to files in `captureDir`, read back once it has ended.
ProgramResult RunProgram(const std::filesystem::path& program,
                         const std::vector<std::string>& args,
                         const std::filesystem::path& cwd,
                         const std::filesystem::path& captureDir);

// The romtrim binary under test.
std::filesystem::path RomtrimPath();

#endif  // VAMU_TESTS_CLI_RUN_PROGRAM_H

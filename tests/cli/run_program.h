// Starts a program with arguments in a given folder and collects its exit
// status and what it wrote to stdout and stderr (POSIX and Win32).
#ifndef VAMU_TESTS_CLI_RUN_PROGRAM_H
#define VAMU_TESTS_CLI_RUN_PROGRAM_H

#include <filesystem>
#include <string>
#include <vector>

struct ProgramResult {
  int status = -1;  // exit status; -1 when the program did not start or end normally
  std::string out;  // stdout (line ends as "\n" on every platform)
  std::string err;  // stderr (likewise)
};

// Runs `program` with `args` (UTF-8 on Windows) in folder `cwd`. Its stdout and stderr go to
// files in `captureDir`, read back once it has ended.
ProgramResult RunProgram(const std::filesystem::path& program,
                         const std::vector<std::string>& args,
                         const std::filesystem::path& cwd,
                         const std::filesystem::path& captureDir);

// The romtrim binary under test.
std::filesystem::path RomtrimPath();

#endif  // VAMU_TESTS_CLI_RUN_PROGRAM_H

// Starting a program as a test sees it from outside (POSIX and Win32): its
// arguments, extra environment, working folder and, on POSIX, the user it
// runs as; a guard that kills it when it hangs; its exit status or signal and
// what it wrote to stdout and stderr.
#ifndef VAMU_TEST_PROCESS_H
#define VAMU_TEST_PROCESS_H

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#ifndef _WIN32
#include <sys/types.h>
#endif

namespace vamu::test {

using Env = std::vector<std::pair<std::string, std::string>>;

struct Launch {
  std::filesystem::path program;
  std::vector<std::string> args;  // UTF-8; on Windows they reach the program as wide characters
  Env env;                        // added to the test's own environment (a name given replaces it)
  std::filesystem::path cwd;      // empty: the test's own
  bool asNobody = false;          // POSIX: drop to nobody:nogroup with no extra groups
  int asUser = -1;                // POSIX: or to this user id (its own group id too), when >= 0
  int guardSeconds = 60;          // killed after this long (a hang guard)
};

struct Ran {
  int status = -1;    // exit status; -1 when it did not start or was ended by a signal
  int signal = 0;     // POSIX: the signal that ended it, or 0
  bool hung = false;  // ended by the guard
  std::string out;    // stdout (line ends as "\n" on every platform)
  std::string err;    // stderr (likewise)
};

// A program started and not yet collected.
struct Started {
#ifdef _WIN32
  void* process = nullptr;  // the process handle, closed by Finish
  unsigned long pid = 0;
#else
  pid_t pid = -1;
#endif
  std::filesystem::path outPath, errPath;
  bool started() const;
};

// Starts the program and returns at once; its stdout and stderr go to files
// in `captureDir` (by default a folder of the test process's own, never one
// that a test watches).
Started Start(const Launch& launch, const std::filesystem::path& captureDir = {});
// Waits for it to end (killing it after `guardSeconds`) and reads back its
// output.
Ran Finish(const Started& started, int guardSeconds = 60);
// Start and Finish in one.
Ran Run(const Launch& launch, const std::filesystem::path& captureDir = {});

#ifndef _WIN32
// Waits until a started program has stopped itself (SIGSTOP); false when it
// ended or did not stop in time.
bool WaitStopped(const Started& started, int guardSeconds = 30);
#endif

}  // namespace vamu::test

#endif  // VAMU_TEST_PROCESS_H

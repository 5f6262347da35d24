#include "run_program.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace fs = std::filesystem;

ProgramResult RunProgram(const fs::path& program, const std::vector<std::string>& args,
                         const fs::path& cwd, const fs::path& captureDir) {
  vamu::test::Launch launch;
  launch.program = program;
  launch.args = args;
  launch.cwd = cwd;
  // Under Wine a start alone may take seconds: the guard only ends a hang.
  launch.guardSeconds = 300;
  return vamu::test::Run(launch, captureDir);
}

fs::path RomtrimPath() {
#ifdef _WIN32
  // The build puts romtrim.exe beside this test program; the build's own
  // path for it is a host path that Windows (Wine) does not know.
  char self[MAX_PATH * 2] = {};
  DWORD length = GetModuleFileNameA(nullptr, self, sizeof(self));
  return fs::path(std::string(self, length)).parent_path() / ROMTRIM_EXE_NAME;
#else
  return fs::path(ROMTRIM_EXE);
#endif
}

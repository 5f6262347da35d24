// DeSmuME on a private X server: boots an image and captures its window.
#ifndef VAMU_TESTS_EMULATOR_EMULATOR_H
#define VAMU_TESTS_EMULATOR_EMULATOR_H

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "ds_image.h"

namespace emu {

// Starts `program` with `args`, environment `env` (NAME=VALUE entries, the
// whole environment), stdout and stderr to `log`. Returns its process id,
// or -1.
pid_t Start(const std::string& program, const std::vector<std::string>& args,
            const std::vector<std::string>& env, const std::string& log);
// Stops the process `pid` (SIGTERM, then SIGKILL after a second) and
// collects it.
void Stop(pid_t pid);
// Runs a program to its end; its exit status, or -1.
int Run(const std::string& program, const std::vector<std::string>& args, const std::string& log);

// An Xvfb of its own, on a display number it picks itself, just the size
// of the emulator's window (the two screens, one above the other), so the
// window fills it.
class PrivateDisplay {
 public:
  PrivateDisplay();
  ~PrivateDisplay();
  PrivateDisplay(const PrivateDisplay&) = delete;
  PrivateDisplay& operator=(const PrivateDisplay&) = delete;
  bool Ok() const { return pid_ > 0 && !name_.empty(); }
  const std::string& Name() const { return name_; }  // ":N"
  // The whole screen, or an empty picture when the capture failed.
  ds::Picture Capture(const std::string& ppm_path) const;

 private:
  pid_t pid_ = -1;
  std::string name_;
};

struct BootResult {
  bool started = false;     // the emulator came up
  bool matched = false;     // a capture satisfied the wish within the time
  ds::Picture last;         // the last capture
  double seconds = 0;       // from start to the match, or to giving up
  std::string log;          // what the emulator printed
};

using ScreenTest = std::function<bool(const ds::Picture&)>;

// Boots `rom` in desmume-cli with HOME=`home` on `display` and captures the
// screen every 100 ms, until `wanted` accepts a capture, or two captures in
// a row are the same and `final` says that it will not change any more, or
// `limit` runs out. Then stops the emulator. Captures go to
// `home`/screen.ppm.
BootResult Boot(const PrivateDisplay& display, const std::string& rom, const std::string& home,
                const ScreenTest& wanted, const ScreenTest& final, std::chrono::milliseconds limit);

}  // namespace emu

#endif  // VAMU_TESTS_EMULATOR_EMULATOR_H

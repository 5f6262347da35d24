// What the reliability tests share: a scratch folder, image files, hashing,
// and romtrim started from outside with extra environment (the fault shim),
// optionally as an unprivileged user, under a time guard.
#ifndef VAMU_TESTS_RELIABILITY_HARNESS_H
#define VAMU_TESTS_RELIABILITY_HARNESS_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "vamu_test/files.h"
#include "vamu_test/image.h"
#include "vamu_test/process.h"
#include "vamu/rom_trim.h"

namespace rel {

using Bytes = vamu::test::Bytes;
using Env = vamu::test::Env;

// A folder of its own under /tmp that every user can reach, removed (with
// any mount inside it) when the object goes.
class Scratch {
 public:
  Scratch();
  ~Scratch();
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  const std::string& dir() const { return dir_; }
  std::string operator/(const std::string& name) const { return dir_ + "/" + name; }

 private:
  std::string dir_;
};

// An image of `size` bytes: a header naming `used` as the used ROM size,
// data bytes (never filler) up to `used`, `filler` behind it, and one data
// byte at each offset in `dataAt`.
Bytes MakeImage(std::size_t size, std::uint32_t used, std::vector<std::size_t> dataAt = {},
                unsigned char filler = 0xFF);
Bytes Prefix(const Bytes& bytes, std::uint64_t length);
using vamu::test::ReadFile;  // empty when missing
using vamu::test::WriteFile;
bool Exists(const std::string& path);     // without following a final link
std::uint64_t Hash(const Bytes& bytes);   // FNV-1a, 64 bits
std::uint64_t HashFile(const std::string& path);

// Names in `folder` that look like the trim's temporary files.
std::vector<std::string> TempLeftovers(const std::string& folder);

// A run of romtrim: its program left empty means the one under test.
using RunSpec = vamu::test::Launch;
using RunResult = vamu::test::Ran;
using Started = vamu::test::Started;

std::string RomtrimExe();  // $ROMTRIM_UNDER_TEST when set, else the built one
std::string FaultShim();

// Runs romtrim to its end.
RunResult Run(const RunSpec& spec);

// Starts romtrim and returns at once; Finish collects it, WaitStopped waits
// for the shim's stop-before.
Started Start(const RunSpec& spec, const std::string& captureDir);
using vamu::test::Finish;
using vamu::test::WaitStopped;

// Environment that preloads the fault shim, with a log.
Env ShimEnv(const std::string& logPath, Env more = {});

// What the shim logged: the acts ("pread #2 fail 5 PATH"), the call counts
// and the bytes moved by each kind of call.
struct ShimLog {
  std::vector<std::string> acts;
  std::map<std::string, long> calls;
  std::map<std::string, long long> bytes;
};
ShimLog ReadShimLog(const std::string& path);

// "romtrim: 'PATH': reason\n" for an error code.
std::string ErrorLine(const std::string& path, int error);

}  // namespace rel

#endif  // VAMU_TESTS_RELIABILITY_HARNESS_H

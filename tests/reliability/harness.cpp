#include "harness.h"

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

namespace fs = std::filesystem;

namespace rel {

Scratch::Scratch() {
  char name[] = "/tmp/romtrim-rel-XXXXXX";
  if (mkdtemp(name) != nullptr) {
    dir_ = name;
    chmod(name, 0755);
  }
}

Scratch::~Scratch() {
  if (dir_.empty()) return;
  // Mounts made inside go first, deepest first.
  std::vector<std::string> mounts;
  std::ifstream table("/proc/self/mounts");
  std::string device, point, rest;
  while (table >> device >> point && std::getline(table, rest)) {
    if (point.rfind(dir_ + "/", 0) == 0) mounts.push_back(point);
  }
  for (auto it = mounts.rbegin(); it != mounts.rend(); ++it) umount2(it->c_str(), MNT_DETACH);
  std::error_code ec;
  // Folders made read-only by a test must be writable again to be removed.
  for (auto it = fs::recursive_directory_iterator(dir_, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_directory(ec) && !it->is_symlink(ec)) chmod(it->path().c_str(), 0755);
  }
  fs::remove_all(dir_, ec);
}

Bytes MakeImage(std::size_t size, std::uint32_t used, std::vector<std::size_t> dataAt,
                unsigned char filler) {
  vamu::test::ImageSpec spec;
  spec.size = size;
  spec.used = used;
  spec.filler = filler;
  spec.dataAt.assign(dataAt.begin(), dataAt.end());
  return vamu::test::Build(spec);
}

Bytes Prefix(const Bytes& bytes, std::uint64_t length) {
  return Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(length));
}

bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

std::uint64_t Hash(const Bytes& bytes) {
  std::uint64_t h = 14695981039346656037ull;
  for (unsigned char b : bytes) {
    h ^= b;
    h *= 1099511628211ull;
  }
  return h;
}

std::uint64_t HashFile(const std::string& path) { return Hash(ReadFile(path)); }

std::vector<std::string> TempLeftovers(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec)) {
    const std::string n = e.path().filename().string();
    if (n.rfind(vamu::kTempFilePrefix, 0) == 0) names.push_back(n);
  }
  return names;
}

// ROMTRIM_UNDER_TEST runs the tests against another build of romtrim.
std::string RomtrimExe() {
  const char* other = std::getenv("ROMTRIM_UNDER_TEST");
  return other && *other ? other : ROMTRIM_EXE;
}
std::string FaultShim() { return FAULT_SHIM; }

namespace {

// The build tree may sit where an unprivileged user cannot reach it (under
// /root, say): runs as that user start a copy of romtrim, and preload a copy
// of the fault shim, from a folder of their own under /tmp that every user
// can read, made once per test process and removed at its end.
std::string g_sharedDir;

void RemoveSharedDir() {
  std::error_code ec;
  if (!g_sharedDir.empty()) fs::remove_all(g_sharedDir, ec);
}

const std::string& SharedDir() {
  static const std::string dir = [] {
    char pattern[] = "/tmp/romtrim-shared.XXXXXX";
    if (mkdtemp(pattern) == nullptr) return std::string();
    g_sharedDir = pattern;
    std::atexit(RemoveSharedDir);
    chmod(pattern, 0755);
    return g_sharedDir;
  }();
  return dir;
}

// `path` copied into the shared folder (once), readable and runnable by every
// user; `path` itself when the copy cannot be made.
std::string SharedCopy(const std::string& path) {
  static std::map<std::string, std::string> copies;
  const auto known = copies.find(path);
  if (known != copies.end()) return known->second;
  std::string shared = path;
  if (!SharedDir().empty()) {
    const std::string copy = SharedDir() + "/" + fs::path(path).filename().string();
    std::error_code ec;
    fs::copy_file(path, copy, fs::copy_options::overwrite_existing, ec);
    if (!ec && chmod(copy.c_str(), 0755) == 0) shared = copy;
  }
  copies.emplace(path, shared);
  return shared;
}

}  // namespace

Started Start(const RunSpec& spec, const std::string& captureDir) {
  RunSpec run = spec;
  const bool otherUser = spec.asNobody || spec.asUser >= 0;
  if (run.program.empty()) run.program = otherUser ? SharedCopy(RomtrimExe()) : RomtrimExe();
  if (otherUser) {
    for (auto& [name, value] : run.env) {
      if (name == "LD_PRELOAD" && value == FaultShim()) value = SharedCopy(FaultShim());
    }
  }
  return vamu::test::Start(run, captureDir);
}

// The captures never go into a folder the test watches for leftovers: the
// launcher's own.
RunResult Run(const RunSpec& spec) { return Finish(rel::Start(spec, std::string()), spec.guardSeconds); }

Env ShimEnv(const std::string& logPath, Env more) {
  Env env = {{"LD_PRELOAD", FaultShim()}, {"FAULT_LOG", logPath},
             {"ASAN_OPTIONS", "verify_asan_link_order=0"}};
  for (auto& kv : more) env.push_back(std::move(kv));
  return env;
}

ShimLog ReadShimLog(const std::string& path) {
  ShimLog log;
  std::istringstream lines(vamu::test::ReadText(path));
  std::string line;
  while (std::getline(lines, line)) {
    const bool calls = line.rfind("calls ", 0) == 0;
    if (calls || line.rfind("bytes ", 0) == 0) {
      std::istringstream words(line.substr(6));
      std::string word;
      while (words >> word) {
        const auto eq = word.find('=');
        if (eq == std::string::npos) continue;
        const std::string op = word.substr(0, eq);
        if (calls) {
          log.calls[op] = std::atol(word.c_str() + eq + 1);
        } else {
          log.bytes[op] = std::atoll(word.c_str() + eq + 1);
        }
      }
    } else if (!line.empty()) {
      log.acts.push_back(line);
    }
  }
  return log;
}

std::string ErrorLine(const std::string& path, int error) {
  return "romtrim: '" + path + "': " + std::strerror(error) + "\n";
}

}  // namespace rel

#include "harness.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

extern char** environ;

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
  Bytes image(size, filler);
  for (std::size_t i = 0; i < size && i < used; ++i) image[i] = static_cast<unsigned char>(1 + i % 254);
  if (size >= 0x84) {
    for (int i = 0; i < 4; ++i) image[0x80 + i] = static_cast<unsigned char>(used >> (8 * i));
  }
  for (std::size_t at : dataAt) {
    if (at < size) image[at] = 0x42;
  }
  return image;
}

Bytes Prefix(const Bytes& bytes, std::uint64_t length) {
  return Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(length));
}

void WriteFile(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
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
    if (n.rfind(".romtrim-", 0) == 0) names.push_back(n);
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
// /root, say): runs as that user start a copy of romtrim in a folder of its
// own under /tmp, made once per test process and removed at its end.
std::string g_sharedExeDir;

void RemoveSharedExe() {
  std::error_code ec;
  if (!g_sharedExeDir.empty()) fs::remove_all(g_sharedExeDir, ec);
}

std::string SharedRomtrimExe() {
  static const std::string path = [] {
    char pattern[] = "/tmp/romtrim-shared.XXXXXX";
    if (mkdtemp(pattern) == nullptr) return RomtrimExe();
    g_sharedExeDir = pattern;
    std::atexit(RemoveSharedExe);
    const std::string copy = g_sharedExeDir + "/romtrim";
    std::error_code ec;
    fs::copy_file(RomtrimExe(), copy, ec);
    if (ec) return RomtrimExe();
    chmod(g_sharedExeDir.c_str(), 0755);
    chmod(copy.c_str(), 0755);
    return copy;
  }();
  return path;
}

}  // namespace

namespace {

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

Started Start(const RunSpec& spec, const std::string& captureDir) {
  Started started;
  started.outPath = captureDir + "/.stdout";
  started.errPath = captureDir + "/.stderr";

  // Everything the child needs is made before the fork.
  std::vector<std::string> envText;
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    bool replaced = false;
    for (const auto& [k, v] : spec.env) {
      if (entry.rfind(k + "=", 0) == 0) replaced = true;
    }
    if (!replaced) envText.push_back(entry);
  }
  for (const auto& [k, v] : spec.env) envText.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (std::string& s : envText) envp.push_back(s.data());
  envp.push_back(nullptr);
  const bool dropped = spec.asNobody || spec.asUser >= 0;
  const std::string exe = dropped ? SharedRomtrimExe() : RomtrimExe();
  std::vector<std::string> argText;
  argText.push_back(exe);
  for (const std::string& a : spec.args) argText.push_back(a);
  std::vector<char*> argv;
  for (std::string& s : argText) argv.push_back(s.data());
  argv.push_back(nullptr);
  uid_t uid = 65534;
  gid_t gid = 65534;
  if (const passwd* pw = getpwnam("nobody")) uid = pw->pw_uid;
  if (const group* gr = getgrnam("nogroup")) gid = gr->gr_gid;
  if (spec.asUser >= 0) uid = gid = static_cast<uid_t>(spec.asUser);

  pid_t child = fork();
  if (child == 0) {
    int in = open("/dev/null", O_RDONLY);
    int out = open(started.outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    int err = open(started.errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (in < 0 || out < 0 || err < 0) _exit(126);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    close(in);
    close(out);
    close(err);
    if (!spec.cwd.empty() && chdir(spec.cwd.c_str()) != 0) _exit(126);
    // Signals as a shell would hand them to a program in the foreground,
    // whatever the test itself was started with.
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGQUIT}) signal(sig, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    if (dropped) {
      if (setgroups(0, nullptr) != 0 || setresgid(gid, gid, gid) != 0 || setresuid(uid, uid, uid) != 0) _exit(126);
    }
    execve(exe.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  started.pid = child;
  return started;
}

bool WaitStopped(const Started& started, int guardSeconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(guardSeconds);
  while (std::chrono::steady_clock::now() < deadline) {
    int wstatus = 0;
    const pid_t r = waitpid(started.pid, &wstatus, WNOHANG | WUNTRACED);
    if (r == started.pid && WIFSTOPPED(wstatus)) return true;
    if (r == started.pid || (r < 0 && errno != EINTR)) return false;  // it ended
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return false;
}

RunResult Finish(const Started& started, int guardSeconds) {
  RunResult result;
  if (started.pid <= 0) return result;
  int wstatus = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(guardSeconds);
  for (;;) {
    pid_t r = waitpid(started.pid, &wstatus, WNOHANG);
    if (r == started.pid) break;
    if (r < 0 && errno != EINTR) return result;
    if (std::chrono::steady_clock::now() > deadline) {
      kill(started.pid, SIGKILL);
      waitpid(started.pid, &wstatus, 0);
      result.hung = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  if (WIFEXITED(wstatus)) result.status = WEXITSTATUS(wstatus);
  if (WIFSIGNALED(wstatus)) result.signal = WTERMSIG(wstatus);
  result.out = ReadText(started.outPath);
  result.err = ReadText(started.errPath);
  unlink(started.outPath.c_str());
  unlink(started.errPath.c_str());
  return result;
}

RunResult Run(const RunSpec& spec) {
  // The captures go beside the test's files but never into a folder the
  // test watches for leftovers: a folder of their own.
  static Scratch captures;
  return Finish(Start(spec, captures.dir()), spec.guardSeconds);
}

Env ShimEnv(const std::string& logPath, Env more) {
  Env env = {{"LD_PRELOAD", FaultShim()}, {"FAULT_LOG", logPath},
             {"ASAN_OPTIONS", "verify_asan_link_order=0"}};
  for (auto& kv : more) env.push_back(std::move(kv));
  return env;
}

ShimLog ReadShimLog(const std::string& path) {
  ShimLog log;
  std::istringstream lines(ReadText(path));
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind("calls ", 0) == 0) {
      std::istringstream words(line.substr(6));
      std::string word;
      while (words >> word) {
        const auto eq = word.find('=');
        if (eq != std::string::npos) log.calls[word.substr(0, eq)] = std::atol(word.c_str() + eq + 1);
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

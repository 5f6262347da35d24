/*
 * Formats a sparse image file, attaches it to a loop device and mounts it through FUSE, then
 * unmounts and detaches it when the Card is destroyed. Mount records its progress in device_ and
 * mounted_, and Release reads them to know what to undo, so a setup that stopped halfway is
 * cleaned up too. A forked watcher does the cleanup if the test process dies first. ReadTree and
 * WriteTree carry whole folder trees between disk and memory for comparison.
 */
#include "card.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "vamu/rom_trim.h"

extern char** environ;

namespace fs = std::filesystem;

namespace card {

namespace {

constexpr unsigned long long kImageBytes = 64ull << 20;  // sparse: costs what the tests write

// Where a tool is: the PATH first, then the system folders that an
// unprivileged PATH often lacks (mkfs and losetup live there).
std::string FindTool(const std::string& name) {
  std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
  path += ":/usr/sbin:/sbin:/usr/bin:/bin";
  std::istringstream dirs(path);
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    // An unset PATH leaves a leading ':' and so an empty entry, which would give the candidate "/"
    // + name.
    if (dir.empty()) continue;
    const std::string candidate = dir + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

// Runs a tool to its end; `why` gets what it said when it fails.
bool RunTool(const std::string& tool, const std::vector<std::string>& args, std::string* out,
             std::string& why) {
  rel::RunSpec spec;
  spec.program = FindTool(tool);
  spec.args = args;
  spec.guardSeconds = 60;
  if (spec.program.empty()) {
    why = tool + " is not installed";
    return false;
  }
  const rel::RunResult r = rel::Run(spec);
  if (out) *out = r.out;
  if (r.status == 0) return true;
  std::string said = r.err.empty() ? r.out : r.err;
  while (!said.empty() && said.back() == '\n') said.pop_back();
  why = tool;
  for (const std::string& a : args) why += " " + a;
  why += r.hung ? ": hung" : r.signal ? ": ended by signal " + std::to_string(r.signal)
                                      : ": exit status " + std::to_string(r.status);
  if (!said.empty()) why += ": " + said;
  return false;
}

bool IsMountPoint(const std::string& dir) {
  std::ifstream table("/proc/self/mounts");
  std::string device, point, rest;
  // getline drops the remaining fields, so the next read starts on a new line. The match is on
  // text: dir must be spelled as the kernel lists it.
  while (table >> device >> point && std::getline(table, rest)) {
    if (point == dir) return true;
  }
  return false;
}

}  // namespace

const char* NameOf(CardFs fs) { return fs == CardFs::Fat32 ? "Fat32" : "ExFat"; }

Card::Card(CardFs fs) : fs_(fs) {
  if (scratch_.dir().empty()) {
    failure_ = "no scratch folder under /tmp";
    return;
  }
  image_ = scratch_ / "card.img";
  mountPoint_ = scratch_ / "card";
  Mount(fs);
}

void Card::Mount(CardFs fs) {
  const bool fat = fs == CardFs::Fat32;
  const std::vector<std::string> tools = {fat ? "mkfs.vfat" : "mkfs.exfat",
                                          fat ? "fusefat" : "mount.exfat-fuse", "losetup", "umount"};
  for (const std::string& tool : tools) {
    if (FindTool(tool).empty()) {
      unavailable_ = tool + " is not installed (tools/install-deps.sh test)";
      return;
    }
  }
  if (FindTool("fusermount").empty() && FindTool("fusermount3").empty()) {
    unavailable_ = "fusermount is not installed";
    return;
  }
  const int fuse = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
  if (fuse < 0) {
    unavailable_ = std::string("no FUSE: /dev/fuse: ") + std::strerror(errno);
    return;
  }
  ::close(fuse);
  if (::access("/dev/loop-control", R_OK | W_OK) != 0) {
    unavailable_ = std::string("no loop devices: /dev/loop-control: ") + std::strerror(errno);
    return;
  }

  {
    // truncate doesn't create a file, so an empty one is made and closed first.
    std::ofstream made(image_, std::ios::binary);
  }
  if (::truncate(image_.c_str(), static_cast<off_t>(kImageBytes)) != 0) {
    failure_ = image_ + ": " + std::strerror(errno);
    return;
  }
  std::string why;
  // Without -F 32, mkfs.vfat chooses the FAT width by size and could give a 64 MiB image a smaller
  // one.
  const bool formatted = fat ? RunTool("mkfs.vfat", {"-F", "32", image_}, nullptr, why)
                             : RunTool("mkfs.exfat", {image_}, nullptr, why);
  if (!formatted) {
    failure_ = why;
    return;
  }

  std::string shown;
  if (!RunTool("losetup", {"-f", "--show", image_}, &shown, why)) {
    unavailable_ = "no loop device could be attached: " + why;
    return;
  }
  while (!shown.empty() && (shown.back() == '\n' || shown.back() == ' ')) shown.pop_back();
  device_ = shown;
  if (device_.rfind("/dev/loop", 0) != 0) {
    failure_ = "losetup named no loop device: '" + shown + "'";
    // Cleared so that Release doesn't pass losetup -d something that is no loop device.
    device_.clear();
    return;
  }
  // The watcher copies the device name, so it can't start sooner; starting it before the mount
  // covers a crash during the mount as well.
  StartWatcher();

  fs::create_directory(mountPoint_);
  const bool mounted = fat ? RunTool("fusefat", {"-o", "rw+", device_, mountPoint_}, nullptr, why)
                           : RunTool("mount.exfat-fuse", {device_, mountPoint_}, nullptr, why);
  if (!mounted) {
    unavailable_ = "the card could not be mounted (no right to mount?): " + why;
    return;
  }
  // Set ahead of the check below, so that Release unmounts even when that check fails.
  mounted_ = true;
  struct stat inside, outside;
  // A mounted file system has a device number of its own. Equal numbers mean that files would land
  // in the scratch folder's file system, not on the card.
  if (::stat(mountPoint_.c_str(), &inside) != 0 || ::stat(scratch_.dir().c_str(), &outside) != 0 ||
      inside.st_dev == outside.st_dev) {
    failure_ = "the mount command succeeded but " + mountPoint_ + " is no mount point";
  }
}

// The watcher waits on a pipe that only this process writes. A word from
// Release ends it quietly; the pipe closing without one (this process died)
// has it unmount and detach the card and remove the scratch folder. It runs
// in a session of its own, so that a timeout that ends this process's group
// leaves it.
void Card::StartWatcher() {
  int fds[2];
  // Close-on-exec keeps the write end out of the tools run later; a copy held there would hide
  // this process's death from the watcher. Without a pipe the card goes on unwatched, with
  // watcher_ at -1.
  if (::pipe2(fds, O_CLOEXEC) != 0) return;
  const std::string script =
      "{ fusermount -u \"$1\" || fusermount3 -u \"$1\" || umount \"$1\" || umount -l \"$1\"; } "
      ">/dev/null 2>&1; losetup -d \"$2\" >/dev/null 2>&1; rm -rf \"$3\"";
  const std::string dir = scratch_.dir();
  std::vector<std::string> argText = {"sh", "-c", script, "sh", mountPoint_, device_, dir};
  std::vector<char*> argv;
  // Built before the fork, because allocating in the child could deadlock if another thread held
  // the heap lock. The pointers lead into argText, which must stay unchanged.
  for (std::string& s : argText) argv.push_back(s.data());
  argv.push_back(nullptr);
  const pid_t child = ::fork();
  if (child == 0) {
    ::setsid();
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(null, 2);
    // This also closes the child's own copy of the write end, without which its read would never
    // see the pipe close.
    for (int fd = 3; fd < 1024; ++fd) {
      if (fd != fds[0]) ::close(fd);
    }
    char word = 0;
    ssize_t n;
    do {
      n = ::read(fds[0], &word, 1);
    } while (n < 0 && errno == EINTR);
    // One byte is the word from Release, whatever its value; 0 means the pipe closed, and the
    // script runs.
    if (n == 1) _exit(0);
    ::execve("/bin/sh", argv.data(), environ);
    _exit(127);
  }
  ::close(fds[0]);
  if (child < 0) {
    ::close(fds[1]);
    return;
  }
  watcher_ = child;
  watcherPipe_ = fds[1];
}

// The watcher is dismissed last, so a crash partway through is still covered. Each step clears its
// own state, so a second call finds nothing to do and returns true.
bool Card::Release(std::string& why) {
  bool ok = true;
  if (mounted_) {
    std::string said;
    const std::string fusermount = FindTool("fusermount").empty() ? "fusermount3" : "fusermount";
    if (!RunTool(fusermount, {"-u", mountPoint_}, nullptr, said) &&
        !RunTool("umount", {mountPoint_}, nullptr, why)) {
      why = "the card stayed mounted: " + said + "; " + why;
      // The lazy unmount frees the name even while files are open, but the release still counts as
      // failed.
      RunTool("umount", {"-l", mountPoint_}, nullptr, said);
      ok = false;
    }
    if (ok && IsMountPoint(mountPoint_)) {
      why = "the card is still mounted after fusermount -u";
      ok = false;
    }
    mounted_ = false;
  }
  if (!device_.empty()) {
    std::string said;
    if (!RunTool("losetup", {"-d", device_}, nullptr, said)) {
      why += (why.empty() ? "" : "; ") + said;
      ok = false;
    }
    device_.clear();
  }
  if (watcher_ > 0) {
    const char word = 'd';
    // If the word can't be sent, the watcher is killed before the pipe closes, as the closing
    // would set off its script.
    if (::write(watcherPipe_, &word, 1) != 1) ::kill(watcher_, SIGKILL);
    ::close(watcherPipe_);
    int status;
    ::waitpid(watcher_, &status, 0);
    watcher_ = -1;
  }
  return ok;
}

Card::~Card() {
  std::string why;
  // Runs before the members are destroyed, while scratch_ still exists. ADD_FAILURE fails the test
  // without returning from it.
  if (!Release(why)) ADD_FAILURE() << NameOf(fs_) << " card not released: " << why;
}

Tree ReadTree(const std::string& root) {
  Tree tree;
  std::error_code ec;
  // An iterator error ends the walk and leaves the entries read so far; a missing root gives an
  // empty tree.
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    const std::string name = fs::relative(it->path(), root).generic_string();
    if (it->is_directory(ec)) {
      tree[name + "/"] = {};
    } else {
      tree[name] = rel::ReadFile(it->path().string());
    }
  }
  return tree;
}

void WriteTree(const std::string& root, const Tree& tree) {
  for (const auto& [name, bytes] : tree) {
    const fs::path path = fs::path(root) / name;
    if (!name.empty() && name.back() == '/') {
      fs::create_directories(path);
    } else {
      fs::create_directories(path.parent_path());
      std::ofstream out(path, std::ios::binary | std::ios::trunc);
      out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
      // Closing flushes the buffer, so a write that fails only then, as on a full card, still
      // shows in the check below.
      out.close();
      if (!out) ADD_FAILURE() << path.string() << ": the test could not write it";
    }
  }
}

std::vector<std::string> TempNames(const Tree& tree) {
  std::vector<std::string> names;
  for (const auto& entry : tree) {
    // Only the last part of a path counts. A folder's key ends in '/', so its filename is empty
    // and folders aren't matched by their names.
    const std::string base = fs::path(entry.first).filename().string();
    if (base.rfind(vamu::kTempFilePrefix, 0) == 0) names.push_back(entry.first);
  }
  return names;
}

}  // namespace card

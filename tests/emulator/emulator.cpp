/*
 * Runs external programs as child processes and uses them to boot a ROM in an emulator on a
 * virtual X display, polling screenshots. Start forks and execs, WaitFor polls and reaps, and Run
 * and Stop build on both. PrivateDisplay keeps its X server alive for the object's lifetime, and
 * each Capture is a separate Run of the import tool. Boot needs a display whose Ok() holds,
 * because the emulator and the captures both reach the server through Name().
 */
#include "emulator.h"

#include "vamu_test/files.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

extern char** environ;

namespace emu {
namespace {

using Clock = std::chrono::steady_clock;

// The result points into the strings' own buffers, so `strings` must outlive it and stay
// unmodified. The closing null pointer is the end mark that the exec calls require.
std::vector<char*> Pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (auto& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// Waits up to `limit` for `pid` to end; its wait status, or -1 if it is
// still running.
int WaitFor(pid_t pid, std::chrono::milliseconds limit) {
  auto until = Clock::now() + limit;
  for (;;) {
    int status = 0;
    pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) return status;
    if (r < 0 && errno != EINTR) return 0;
    // Tested after the poll, so a limit of zero still checks once, and reaps the child if it has
    // ended.
    if (Clock::now() >= until) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

std::vector<std::string> CurrentEnvironment() {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  return env;
}

}  // namespace

pid_t Start(const std::string& program, const std::vector<std::string>& args,
            const std::vector<std::string>& env, const std::string& log) {
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<std::string> envv = env;
  // Built before the fork, so the child needs no allocation between fork and exec.
  auto argp = Pointers(argv);
  auto envp = Pointers(envv);
  pid_t pid = fork();
  if (pid == 0) {
    int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int null = open("/dev/null", O_RDONLY);
    if (fd >= 0) {
      dup2(fd, 1);
      dup2(fd, 2);
    }
    if (null >= 0) dup2(null, 0);
    execve(program.c_str(), argp.data(), envp.data());
    // Reached only when exec fails: the caller still gets a valid pid and sees exit status 127
    // later. _exit skips the exit handlers and stdio buffers inherited from the parent.
    _exit(127);
  }
  return pid;
}

void Stop(pid_t pid) {
  // To kill(), 0 means the caller's process group and -1 every process it may signal, so neither
  // may get through.
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  if (WaitFor(pid, std::chrono::milliseconds(1000)) == -1) {
    kill(pid, SIGKILL);
    WaitFor(pid, std::chrono::milliseconds(5000));
  }
}

int Run(const std::string& program, const std::vector<std::string>& args, const std::string& log) {
  pid_t pid = Start(program, args, CurrentEnvironment(), log);
  if (pid < 0) return -1;
  int status = WaitFor(pid, std::chrono::milliseconds(60000));
  if (status == -1) {
    Stop(pid);
    return -1;
  }
  // Death by a signal has no exit status and gives -1, like a timeout.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

PrivateDisplay::PrivateDisplay() {
  int fds[2];
  if (pipe(fds) != 0) return;
  std::vector<std::string> argv{VAMU_XVFB, "-displayfd", std::to_string(fds[1]), "-screen", "0",
                                "256x384x24", "-nolisten", "tcp", "-nocursor", "-noreset"};
  auto argp = Pointers(argv);
  pid_ = fork();
  if (pid_ == 0) {
    close(fds[0]);
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    execv(VAMU_XVFB, argp.data());
    _exit(127);
  }
  // With the parent's copy of the write end closed, the read below meets end of file if the server
  // dies early, instead of blocking forever.
  close(fds[1]);
  // Xvfb writes the display number it took once it is ready for clients.
  std::string number;
  char c;
  while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
  close(fds[0]);
  if (!number.empty()) name_ = ":" + number;
}

PrivateDisplay::~PrivateDisplay() { Stop(pid_); }

ds::Picture PrivateDisplay::Capture(const std::string& ppm_path) const {
  ds::Picture picture;
  // Removes the previous capture, so a failed run cannot pass off an old picture as new.
  std::filesystem::remove(ppm_path);
  int status = Run(VAMU_IMPORT, {"-display", Name(), "-window", "root", "-depth", "8", "ppm:" + ppm_path},
                   ppm_path + ".log");
  if (status != 0 || !ds::ReadPpm(ppm_path, picture)) return ds::Picture{};
  return picture;
}

BootResult Boot(const PrivateDisplay& display, const std::string& rom, const std::string& home,
                const ScreenTest& wanted, const ScreenTest& final, std::chrono::milliseconds limit) {
  BootResult result;
  std::vector<std::string> env;
  for (const std::string& e : CurrentEnvironment()) {
    // The emulator's settings and save file go below HOME, nowhere else.
    if (e.rfind("HOME=", 0) == 0 || e.rfind("DISPLAY=", 0) == 0 || e.rfind("XDG_", 0) == 0 ||
        e.rfind("SDL_", 0) == 0)
      continue;
    env.push_back(e);
  }
  env.push_back("HOME=" + home);
  env.push_back("DISPLAY=" + display.Name());
  env.push_back("SDL_VIDEODRIVER=x11");  // no falling back to drawing in text on the terminal
  std::string log = home + "/emulator.log";
  auto start = Clock::now();
  pid_t pid = Start(VAMU_DESMUME, {"--disable-sound", "--num-cores=1", "--3d-engine=0", rom}, env, log);
  result.started = pid > 0;
  while (result.started) {
    if (WaitFor(pid, std::chrono::milliseconds(0)) != -1) {
      // WaitFor has already reaped it, so the pid may be reused; -1 turns the Stop below into a
      // no-op.
      pid = -1;  // it ended by itself
      break;
    }
    ds::Picture shot = display.Capture(home + "/screen.ppm");
    result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (!shot.rgb.empty() && wanted(shot)) {
      result.matched = true;
      result.last = shot;
      break;
    }
    // Compares with the previous capture, so it must come before `last` is overwritten. The first
    // capture can never settle, as `last` is still empty.
    bool settled = !shot.rgb.empty() && shot == result.last && final(shot);
    result.last = shot;
    if (settled) break;
    if (Clock::now() - start >= limit) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // Stopped before the log is read, so output written during shutdown is included.
  Stop(pid);
  // What the emulator said, less the sound system's complaints about the
  // missing sound card.
  std::istringstream lines(vamu::test::ReadText(log));
  for (std::string line; std::getline(lines, line);)
    if (line.rfind("ALSA lib ", 0) != 0) result.log += line + "\n";
  return result;
}

}  // namespace emu
